#pragma once

#include "Column.h"
#include "Value.h"

#include <QByteArrayView>
#include <QList>

#include <span>
#include <vector>

namespace kw::rpc {

/// A result table: typed columns, then rows of scalar values. A cell never set is null.
///
/// Kept compact because answers run to 100,000 rows and more: cells are 16-byte slots in one row-major
/// array, and every text, 8-bit string and byte string lives in one shared byte heap (text as UTF-8,
/// the wire's own form). A whole record set is a handful of allocations, however many rows it has;
/// value() builds a Value on demand.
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
    qsizetype rowCount() const { return m_rowCount; }
    /// Index of the column called \a name, ignoring letter case; -1 when there is none.
    int columnIndex(QStringView name) const;
    /// Changes the size of column \a column (sizes are often known only after the rows).
    void setColumnSize(int column, int size) { m_columns[column].size = size; }
    /// Changes the type code of column \a column (a type may be known only from the values).
    void setColumnType(int column, int type) { m_columns[column].type = type; }

    /// Bytes of text and bytes the cells hold.
    qsizetype heapSize() const { return m_heapUsed; }
    /// Reserves room for \a rows rows and \a heapBytes bytes of text and bytes.
    void reserve(qsizetype rows, qsizetype heapBytes = 0);
    /// Appends a row of nulls and returns its index.
    qsizetype appendRow();
    /// Appends a row from \a cells (one per column; a shorter span leaves the rest null).
    qsizetype appendRow(std::span<const Value> cells);
    /// Appends every row of \a other, which must have as many columns.
    void appendRows(const RecordSet &other);

    /// The cell at \a row, \a column, as a value.
    Value value(qsizetype row, int column) const;
    /// The kind of the cell at \a row, \a column.
    Value::Kind kind(qsizetype row, int column) const { return cell(row, column).kind; }
    /// True when the cell at \a row, \a column is null.
    bool isNull(qsizetype row, int column) const { return cell(row, column).kind == Value::Kind::Null; }
    /// The bytes of a text (UTF-8), 8-bit string or bytes cell, without a copy; empty for other kinds.
    QByteArrayView bytesAt(qsizetype row, int column) const;
    /// Sets the cell at \a row, \a column; \a value must be scalar.
    void setValue(qsizetype row, int column, const Value &value);
    /// Sets a text, 8-bit string or bytes cell from raw bytes (for text: valid UTF-8, checked by the caller).
    void setBytes(qsizetype row, int column, Value::Kind kind, QByteArrayView bytes);
    /// Appends \a size bytes to the heap for a text, 8-bit string or bytes cell and returns where to
    /// write them; the pointer holds until the next change of the record set.
    char *allocateBytes(qsizetype row, int column, Value::Kind kind, qsizetype size);

    /// Empty text when the columns and cells are consistent, else the broken invariant.
    QString checkSanity() const;

    /// Same columns and cells.
    friend bool operator==(const RecordSet &a, const RecordSet &b);

private:
    struct Cell
    {
        qint64 bits = 0;       // integer, ms, ten-thousandths, double bits, boolean, or heap offset
        quint32 length = 0;    // heap bytes of a text, string or bytes cell
        Value::Kind kind = Value::Kind::Null;
    };
    static_assert(sizeof(Cell) == 16);

    const Cell &cell(qsizetype row, int column) const { return m_cells[size_t(row) * size_t(m_columnCount) + size_t(column)]; }
    Cell &cell(qsizetype row, int column) { return m_cells[size_t(row) * size_t(m_columnCount) + size_t(column)]; }
    static bool isHeapKind(Value::Kind k) { return k == Value::Kind::Text || k == Value::Kind::String || k == Value::Kind::Bytes; }

    QList<Column> m_columns;
    int m_columnCount = 0;
    qsizetype m_rowCount = 0;
    std::vector<Cell> m_cells;
    QByteArray m_heap;       // sized ahead; only the first m_heapUsed bytes hold cells
    qsizetype m_heapUsed = 0;
};

} // namespace kw::rpc
