/*
 * Stores a table as one row-major vector of fixed 16-byte cells plus one shared byte heap.
 * Integer, boolean, float, currency and date-time cells keep their number in the cell's bits,
 * while text, 8-bit string and bytes cells keep an offset and length into the heap. appendRow adds
 * a row of nulls, which setValue, setBytes or allocateBytes then fill; each heap write appends at
 * m_heapUsed, so earlier offsets stay valid. appendRows copies another set's used heap after this
 * one's and shifts the copied offsets. value() rebuilds a Value from a cell, and checkSanity and
 * operator== walk the cells against the heap.
 */
#include "RecordSet.h"

#include <cstring>

namespace kw::rpc {

// m_columnCount caches the number of columns for cell() indexing; setColumnSize and setColumnType
// change a column's fields but never the number of columns, so the cache stays right.
RecordSet::RecordSet(QList<Column> columns)
    : m_columns(std::move(columns)), m_columnCount(int(m_columns.size()))
{
}

int RecordSet::columnIndex(QStringView name) const
{
    // A linear scan; when two columns differ only in letter case, the first one wins.
    for (int i = 0; i < m_columnCount; ++i) {
        if (name.compare(m_columns.at(i).name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void RecordSet::reserve(qsizetype rows, qsizetype heapBytes)
{
    // Cells are only reserved, but the heap is resized, because m_heapUsed rather than the byte
    // array's size marks the bytes in use, so the extra bytes are spare room for allocateBytes.
    m_cells.reserve(size_t(rows) * size_t(m_columnCount));
    if (heapBytes > m_heap.size())
        m_heap.resize(heapBytes);
}

qsizetype RecordSet::appendRow()
{
    // The new cells take Cell's defaults: kind Null, bits 0, length 0.
    m_cells.resize(m_cells.size() + size_t(m_columnCount));
    return m_rowCount++;
}

qsizetype RecordSet::appendRow(std::span<const Value> cells)
{
    Q_ASSERT(cells.size() <= size_t(m_columnCount));
    const qsizetype index = appendRow();
    for (size_t i = 0; i < cells.size(); ++i)
        setValue(index, int(i), cells[i]);
    return index;
}

void RecordSet::appendRows(const RecordSet &other)
{
    Q_ASSERT(other.m_columnCount == m_columnCount);
    // The other set's heap bytes land right after this set's used bytes, so its offsets move by
    // this amount: with 100 bytes used here, a copied cell at offset 20 becomes 120.
    const qint64 shift = m_heapUsed;
    if (m_heapUsed + other.m_heapUsed > m_heap.size())
        m_heap.resize(m_heapUsed + other.m_heapUsed);
    if (other.m_heapUsed > 0)
        std::memcpy(m_heap.data() + m_heapUsed, other.m_heap.constData(), size_t(other.m_heapUsed));
    m_heapUsed += other.m_heapUsed;
    // Index of the first copied cell; only cells from here on have their heap offsets shifted.
    const size_t first = m_cells.size();
    m_cells.insert(m_cells.end(), other.m_cells.begin(), other.m_cells.end());
    for (size_t i = first; i < m_cells.size(); ++i) {
        if (isHeapKind(m_cells[i].kind))
            m_cells[i].bits += shift;
    }
    m_rowCount += other.m_rowCount;
}

Value RecordSet::value(qsizetype row, int column) const
{
    const Cell &c = cell(row, column);
    switch (c.kind) {
    case Value::Kind::Null: return {};
    // Text is kept as UTF-8, so it is decoded from the heap slice at offset bits with length bytes
    // on every call.
    case Value::Kind::Text: return Value::text(QString::fromUtf8(m_heap.constData() + c.bits, c.length));
    case Value::Kind::String: return Value::string(QByteArray(m_heap.constData() + c.bits, c.length));
    case Value::Kind::Bytes: return Value::bytes(QByteArray(m_heap.constData() + c.bits, c.length));
    case Value::Kind::Integer: return Value::integer(c.bits);
    case Value::Kind::Boolean: return Value::boolean(c.bits != 0);
    case Value::Kind::Currency: return Value::currency(c.bits);
    case Value::Kind::DateTime: return Value::dateTimeMs(c.bits);
    // The cell stores the double's bit pattern; memcpy turns it back without breaking aliasing
    // rules.
    case Value::Kind::Float: {
        double d;
        std::memcpy(&d, &c.bits, sizeof d);
        return Value::floating(d);
    }
    // setValue only stores scalar kinds, so any other kind reads back as null.
    default: return {};
    }
}

QByteArrayView RecordSet::bytesAt(qsizetype row, int column) const
{
    const Cell &c = cell(row, column);
    // Numbers and null give an empty view too, so an empty text cannot be told from an integer
    // here; use kind() for that.
    if (!isHeapKind(c.kind))
        return {};
    return QByteArrayView(m_heap.constData() + c.bits, c.length);
}

void RecordSet::setValue(qsizetype row, int column, const Value &value)
{
    Q_ASSERT(value.isScalar());
    Q_ASSERT(row >= 0 && row < m_rowCount && column >= 0 && column < m_columnCount);
    Cell &c = cell(row, column);
    switch (value.kind()) {
    case Value::Kind::Text:
        // Text is turned into UTF-8 and appended to the heap. Setting a heap cell again appends
        // new bytes and leaves the old ones unused in the heap.
        setBytes(row, column, Value::Kind::Text, value.asText().toUtf8());
        return;
    case Value::Kind::String:
    case Value::Kind::Bytes:
        setBytes(row, column, value.kind(), value.asBytes());
        return;
    case Value::Kind::Float: {
        const double d = value.asFloat();
        std::memcpy(&c.bits, &d, sizeof d);
        break;
    }
    case Value::Kind::Boolean:
        c.bits = value.asBoolean() ? 1 : 0;
        break;
    default:
        c.bits = value.asInteger();
        break;
    }
    // Clearing the length means a cell that held heap bytes before no longer reports any.
    c.length = 0;
    c.kind = value.kind();
}

char *RecordSet::allocateBytes(qsizetype row, int column, Value::Kind kind, qsizetype size)
{
    Q_ASSERT(isHeapKind(kind));
    Q_ASSERT(size >= 0 && quint64(size) <= std::numeric_limits<quint32>::max());
    Cell &c = cell(row, column);
    // New bytes always go at the end of the used part, so the offsets of other cells never change.
    const qsizetype offset = m_heapUsed;
    // Growth doubles the heap, with at least 4096 bytes: with 4000 bytes used, 200 more make 4200
    // > 4096, so the heap becomes max(4200, 8192) = 8192.
    if (offset + size > m_heap.size())
        m_heap.resize(qMax(offset + size, qMax<qsizetype>(m_heap.size() * 2, 4096)));
    m_heapUsed = offset + size;
    c.bits = offset;
    c.length = quint32(size);
    c.kind = kind;
    // This points into m_heap, and any later resize of the heap may move it.
    return m_heap.data() + offset;
}

void RecordSet::setBytes(qsizetype row, int column, Value::Kind kind, QByteArrayView bytes)
{
    char *target = allocateBytes(row, column, kind, bytes.size());
    // An empty value still gets a cell of length 0 at the current offset; the copy is skipped so
    // no empty source is handed to memcpy.
    if (!bytes.isEmpty())
        std::memcpy(target, bytes.data(), size_t(bytes.size()));
}

QString RecordSet::checkSanity() const
{
    // The checks run from the shape of the table to the columns to each cell, and the first broken
    // rule found is the one reported.
    if (m_columnCount != m_columns.size())
        return QStringLiteral("column count %1 differs from %2 columns").arg(m_columnCount).arg(m_columns.size());
    if (m_cells.size() != size_t(m_rowCount) * size_t(m_columnCount))
        return QStringLiteral("%1 cells for %2 rows of %3 columns").arg(m_cells.size()).arg(m_rowCount).arg(m_columnCount);
    for (int c = 0; c < m_columnCount; ++c) {
        const Column &col = m_columns.at(c);
        if (col.type < 0 || col.type > Column::kMaxTypeCode)
            return QStringLiteral("column %1 has type code %2").arg(c).arg(col.type);
        if (col.size < 0)
            return QStringLiteral("column %1 has negative size").arg(c);
    }
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const Cell &c = m_cells[i];
        if (c.kind > Value::Kind::Bytes)
            return QStringLiteral("cell %1 holds a %2").arg(i).arg(Value::kindName(c.kind));
        // A heap cell must lie wholly inside the used bytes, not merely inside the allocated heap.
        if (isHeapKind(c.kind) && (c.bits < 0 || c.bits + qint64(c.length) > m_heapUsed))
            return QStringLiteral("cell %1 points outside the text heap").arg(i);
    }
    return {};
}

bool operator==(const RecordSet &a, const RecordSet &b)
{
    // Equal columns and row counts mean equal cell counts, so b's cells can be indexed by a's.
    if (a.m_columns != b.m_columns || a.m_rowCount != b.m_rowCount)
        return false;
    for (size_t i = 0; i < a.m_cells.size(); ++i) {
        const RecordSet::Cell &x = a.m_cells[i], &y = b.m_cells[i];
        if (x.kind != y.kind)
            return false;
        if (RecordSet::isHeapKind(x.kind)) {
            // Heap cells are compared by their bytes, not their offsets, so sets filled in
            // different orders can still compare equal.
            if (QByteArrayView(a.m_heap.constData() + x.bits, x.length) != QByteArrayView(b.m_heap.constData() + y.bits, y.length))
                return false;
        } else if (x.bits != y.bits) {
            return false;
        }
    }
    return true;
}

} // namespace kw::rpc
