#pragma once

#include "Cell.h"
#include "DataSet.h"
#include "FieldDefs.h"
#include "KeyIndex.h"
#include "MemTable.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kw::data {

/// The rows of a MemTable in compact form, in the table's order, with the order it keeps and the
/// hash indexes that answer locate.
///
/// Row layout (one allocation per row, after an 8-byte header of position and size):
///
/// | offset                       | size        | content                                        |
/// |------------------------------|-------------|------------------------------------------------|
/// | 0                            | ceil(n/8)   | null bits, bit c set = column c is null        |
/// | nullBytes                    | fixedBytes  | integer and float columns (see below)          |
/// | nullBytes + fixedBytes       | w × var     | end offset of each text/bytes column's data    |
/// | … + w × var                  | rest        | text (UTF-8) and bytes, one after another      |
///
/// A float column takes 8 bytes (double); an integer column 4 bytes (int32) when its type holds 32
/// bits at most (smallint, integer, word, autoinc, shortint, byte, boolean), else 8 (int64: dates,
/// currency, largeint, longword). w is 2 in a row under 64 KiB and 4 in a larger one (a row's size says which): nearly every row
/// keeps 2 bytes per text column.
class RowStore
{
public:
    /// Empty storage for \a defs.
    explicit RowStore(const FieldDefs &defs);
    ~RowStore();
    RowStore(const RowStore &) = delete;
    RowStore &operator=(const RowStore &) = delete;

    /// The field-definition version the storage was built from.
    quint64 defsVersion() const { return m_defsVersion; }
    /// Number of rows.
    qsizetype count() const { return qsizetype(m_rows.size()); }
    /// The value of \a column in row \a pos.
    Cell cell(qsizetype pos, int column) const;
    /// Stores a row at \a pos (or at its place in the kept order); returns its position.
    qsizetype insert(qsizetype pos, const std::vector<Cell> &values);
    /// Stores a row at \a pos whose text columns marked in \a utf8Set are the UTF-8 bytes in \a utf8
    /// (their cells are not read); returns its position.
    qsizetype insert(qsizetype pos, const std::vector<Cell> &values, const std::vector<quint8> *utf8Set,
                     const std::vector<std::string> *utf8);
    /// Replaces row \a pos; returns its position afterwards.
    qsizetype update(qsizetype pos, const std::vector<Cell> &values);
    /// Replaces only \a columns of row \a pos with their entries in \a values (one entry per column;
    /// the others are not read): numbers are written in place, and the row is re-packed in place
    /// when its size stays, so editing one field of a row neither decodes nor allocates. Returns the
    /// row's position afterwards, as update() does.
    qsizetype updateColumns(qsizetype pos, const std::vector<int> &columns, const std::vector<Cell> &values);
    /// The values of \a column, whose storage is integer or float, in rows \a positions (every row
    /// when null) as doubles, an integer as it stands; a null reads as 0 and, when \a nulls is given,
    /// is marked there with 1. Reads the rows' bytes without building cells.
    void numbers(int column, const std::vector<qsizetype> *positions, std::vector<double> &out,
                 std::vector<quint8> *nulls = nullptr) const;
    /// Removes row \a pos.
    void remove(qsizetype pos);
    /// Removes every row.
    void clear();
    /// Orders the rows on \a columns and keeps that order for rows stored later.
    void sortOn(std::vector<int> columns, SortOptions options);
    /// Stops keeping an order.
    void clearSort();
    /// Until the matching releaseOrder(), changed and new rows stay where they are put instead of
    /// moving to their place in the kept order, so positions stay the rows' identities.
    void holdOrder() { ++m_orderHolds; }
    /// Ends one holdOrder(); the last one puts the rows changed meanwhile in their places (stable, so
    /// equal rows keep the order they had). Returns true when rows may have moved.
    bool releaseOrder();
    /// True when the next releaseOrder() will put rows in new places.
    bool releaseMovesRows() const { return m_orderHolds == 1 && m_orderStale && !m_sortColumns.empty(); }
    /// Drops the hash indexes (they are rebuilt on the next search that needs one).
    void dropIndexes() { m_indexes.clear(); }
    /// An identity of row \a pos that survives re-ordering.
    const void *rowId(qsizetype pos) const { return m_rows[size_t(pos)]; }
    /// The position of the row with identity \a id.
    qsizetype positionOf(const void *id) const;
    /// First row (lowest position) whose \a columns equal \a keys and that \a accept allows, or -1.
    qsizetype find(const std::vector<int> &columns, const std::vector<Cell> &keys, LocateOptions options,
                   const std::function<bool(qsizetype)> &accept) const;
    /// What the hash indexes did since they were built, summed over them.
    KeyIndexStats indexStats() const;
    /// Bytes held by rows (the blocks they are cut from, and rows too large for one) and the row list.
    qsizetype bytes() const;
    /// Empty text, or the first broken invariant.
    QString checkSanity() const;

private:
    struct Row;
    struct Column
    {
        StorageClass storage;
        int offset;    // fixed columns: byte offset; var columns: index among var columns
        int width = 8; // fixed columns: 4 for integer types that hold 32 bits, else 8
        QString name;
    };
    static qint64 integerAt(const unsigned char *data, const Column &col);
    static void putInteger(unsigned char *data, const Column &col, qint64 value);
    void checkNarrowIntegers(const std::vector<Cell> &values, const std::vector<int> *columns) const;
    // A hash index over some columns (see KeyIndex), built on the first search that needs it.
    struct Index
    {
        std::vector<int> columns;
        bool caseInsensitive = false;
        KeyIndex keys;
        Index(std::vector<int> c, bool ci, size_t rows) : columns(std::move(c)), caseInsensitive(ci), keys(rows) {}
    };
    // A searched value encoded the way rows store it, so a candidate row is checked without decoding.
    struct EncodedKey
    {
        bool null = false;
        qint64 integer = 0;
        double number = 0.0;
        std::string bytes;
    };

    size_t rowSize(size_t varData) const;
    Row *pack(const std::vector<Cell> &values, const std::vector<quint8> *utf8Set = nullptr,
              const std::vector<std::string> *utf8 = nullptr);
    void writeFixed(Row *row, int column, const Cell &value) const;
    qsizetype placeAfterChange(qsizetype pos, Row *row);
    Row *allocRow(size_t size);
    void freeRow(Row *row);
    void releaseRows();
    void compactIfWasteful();
    Cell cellOf(const Row *row, int column) const;
    bool isNull(const Row *row, int column) const;
    std::string_view varBytes(const Row *row, int column) const;
    int compareRows(const Row *a, const Row *b) const;
    qsizetype orderedPosition(const Row *row) const;
    void ensurePositions() const;
    void invalidatePositions(qsizetype from);
    quint64 rowHash(const Row *row, const std::vector<int> &columns, bool caseInsensitive) const;
    quint64 keyHash(const std::vector<Cell> &keys, const std::vector<int> &columns, bool caseInsensitive) const;
    bool sameKey(const Row *a, const Row *b, const std::vector<int> &columns, bool caseInsensitive) const;
    void indexAdd(Index &idx, Row *row) const;
    std::vector<EncodedKey> encodeKeys(const std::vector<Cell> &keys, const std::vector<int> &columns) const;
    bool rowMatchesEncoded(const Row *row, const std::vector<int> &columns, const std::vector<EncodedKey> &keys) const;
    void sortRows();
    Index *indexFor(const std::vector<int> &columns, bool caseInsensitive) const;
    void indexInsert(Row *row);
    void indexRemove(Row *row);

    quint64 m_defsVersion;
    std::vector<Column> m_columns;
    int m_nullBytes = 0;
    int m_fixedBytes = 0; // the number columns' bytes
    int m_varCount = 0;
    std::vector<Row *> m_rows;
    mutable qsizetype m_positionsValid = 0; // rows below this position know their position
    std::vector<int> m_sortColumns;
    SortOptions m_sortOptions;
    int m_orderHolds = 0;        // holdOrder() calls not yet released
    bool m_orderStale = false;   // a row changed while the order was held
    mutable std::vector<std::unique_ptr<Index>> m_indexes;
    std::string m_scratch;
    qsizetype m_rowBytes = 0;
    // Row memory (see allocRow): the blocks rows are cut from, the free end of the newest one, the
    // blocks' total bytes and the bytes of freed rows still inside them.
    std::vector<void *> m_blocks;
    unsigned char *m_blockFree = nullptr;
    size_t m_blockLeft = 0;
    qsizetype m_blockBytes = 0;
    qsizetype m_holeBytes = 0;
};

} // namespace kw::data
