#include "RecordSet.h"

namespace kw::rpc {

RecordSet::RecordSet(QList<Column> columns)
    : m_columns(std::move(columns)), m_columnCount(int(m_columns.size()))
{
}

int RecordSet::columnIndex(QStringView name) const
{
    for (int i = 0; i < m_columnCount; ++i) {
        if (name.compare(m_columns.at(i).name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void RecordSet::reserveRows(qsizetype rows)
{
    m_cells.reserve(size_t(rows) * size_t(m_columnCount));
}

qsizetype RecordSet::appendRow()
{
    const qsizetype index = rowCount();
    if (m_columnCount == 0)
        ++m_rowsWithoutColumns;
    else
        m_cells.resize(m_cells.size() + size_t(m_columnCount));
    return index;
}

qsizetype RecordSet::appendRow(std::span<const Value> cells)
{
    Q_ASSERT(cells.size() <= size_t(m_columnCount));
    const qsizetype index = appendRow();
    const size_t base = size_t(index) * size_t(m_columnCount);
    for (size_t i = 0; i < cells.size(); ++i) {
        Q_ASSERT(cells[i].isScalar());
        m_cells[base + i] = cells[i];
    }
    return index;
}

void RecordSet::setValue(qsizetype row, int column, Value value)
{
    Q_ASSERT(value.isScalar());
    Q_ASSERT(row >= 0 && row < rowCount() && column >= 0 && column < m_columnCount);
    m_cells[size_t(row * m_columnCount + column)] = std::move(value);
}

std::span<const Value> RecordSet::row(qsizetype row) const
{
    if (m_columnCount == 0)
        return {};
    return std::span<const Value>(m_cells).subspan(size_t(row) * size_t(m_columnCount), size_t(m_columnCount));
}

QString RecordSet::checkSanity() const
{
    if (m_columnCount != m_columns.size())
        return QStringLiteral("column count %1 differs from %2 columns").arg(m_columnCount).arg(m_columns.size());
    if (m_columnCount > 0 && m_cells.size() % size_t(m_columnCount) != 0)
        return QStringLiteral("%1 cells do not fill whole rows of %2").arg(m_cells.size()).arg(m_columnCount);
    for (int c = 0; c < m_columnCount; ++c) {
        const Column &col = m_columns.at(c);
        if (col.type < 0 || col.type > Column::kMaxTypeCode)
            return QStringLiteral("column %1 has type code %2").arg(c).arg(col.type);
        if (col.size < 0)
            return QStringLiteral("column %1 has negative size").arg(c);
    }
    for (size_t i = 0; i < m_cells.size(); ++i) {
        if (!m_cells[i].isScalar())
            return QStringLiteral("cell %1 holds a %2").arg(i).arg(Value::kindName(m_cells[i].kind()));
    }
    return {};
}

bool operator==(const RecordSet &a, const RecordSet &b)
{
    return a.m_columns == b.m_columns && a.m_rowsWithoutColumns == b.m_rowsWithoutColumns
        && a.m_cells == b.m_cells;
}

} // namespace kw::rpc
