#pragma once

#include "Column.h"
#include "Value.h"

#include <QList>

#include <span>
#include <vector>

namespace kw::rpc {

/// A result table: typed columns, then rows of scalar values. A cell never set is null.
/// Cells live in one row-major array, so 100,000 rows cost one allocation, not 100,000.
class RecordSet
{
public:
    /// An empty record set without columns.
    RecordSet() = default;
    /// An empty record set with \a columns.
    explicit RecordSet(QList<Column> columns);

    /// The columns, in order.
    const QList<Column> &columns() const { return m_columns; }
    /// Number of columns.
    int columnCount() const { return int(m_columns.size()); }
    /// Number of rows.
    qsizetype rowCount() const { return m_columnCount == 0 ? m_rowsWithoutColumns : qsizetype(m_cells.size()) / m_columnCount; }
    /// Index of the column called \a name, ignoring letter case; -1 when there is none.
    int columnIndex(QStringView name) const;
    /// Changes the size of column \a column (sizes are often known only after the rows).
    void setColumnSize(int column, int size) { m_columns[column].size = size; }
    /// Changes the type code of column \a column (a type may be known only from the values).
    void setColumnType(int column, int type) { m_columns[column].type = type; }

    /// Reserves room for \a rows rows.
    void reserveRows(qsizetype rows);
    /// Appends a row of nulls and returns its index.
    qsizetype appendRow();
    /// Appends a row from \a cells (one per column; a shorter span leaves the rest null).
    qsizetype appendRow(std::span<const Value> cells);

    /// The cell at \a row, \a column.
    const Value &value(qsizetype row, int column) const { return m_cells[size_t(row * m_columnCount + column)]; }
    /// Sets the cell at \a row, \a column; \a value must be scalar.
    void setValue(qsizetype row, int column, Value value);
    /// The cells of \a row.
    std::span<const Value> row(qsizetype row) const;

    /// Empty text when the columns and cells are consistent, else the broken invariant.
    QString checkSanity() const;

    /// Same columns and cells.
    friend bool operator==(const RecordSet &a, const RecordSet &b);

private:
    QList<Column> m_columns;
    int m_columnCount = 0;
    qsizetype m_rowsWithoutColumns = 0;
    std::vector<Value> m_cells;
};

} // namespace kw::rpc
