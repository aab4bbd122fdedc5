/*
 * Stores a table's rows as packed byte records, each a null bitmap, then fixed 4- or 8-byte number
 * slots, then end offsets and the joined bytes of the text and bytes columns. Rows come from a
 * bump allocator over large blocks, or from heap blocks of their own when large, and are moved
 * into fresh blocks once freed holes dominate. A vector of row pointers is the row order; with
 * sort columns set, inserts and changes go to their ordered place unless a hold is open, and each
 * row caches its position lazily. Hash indexes over column lists are built by the first indexed
 * find and kept in step by insert, update, updateColumns and remove; compaction and clear() drop
 * them. checkSanity() checks these links.
 */
#include "RowStore.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include <QVarLengthArray>

namespace kw::data {

struct RowStore::Row
{
    // Cached index of the row in m_rows; only trusted below m_positionsValid, and refreshed by
    // ensurePositions().
    quint32 pos;
    // Byte count of the data after the header, header excluded; it alone decides the end offset
    // width and whether the row lives in a pooled block or its own heap block.
    quint32 size;

    // The row's `size` bytes follow the header in the same allocation. They are reached through a
    // pointer past the header rather than a declared array, whose bound an index past it would break.
    unsigned char *data() { return reinterpret_cast<unsigned char *>(this + 1); }
    const unsigned char *data() const { return reinterpret_cast<const unsigned char *>(this + 1); }

    // Added to size in m_rowBytes, so that counter holds header plus data per row; checkSanity()
    // recounts the same sum.
    static constexpr size_t headerSize() { return sizeof(Row); }
};

namespace {

// Appends the UTF-8 form of \a text; most values are ASCII (codes, numbers), which skip the encoder.
void appendUtf8(std::string &out, const QString &text)
{
    const qsizetype n = text.size();
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
    qsizetype i = 0;
    const size_t start = out.size();
    // Grows by one byte per UTF-16 unit and copies ASCII straight in; at the first unit of 0x80 or
    // above it cuts back to the ASCII part and lets Qt encode the rest. For "AB" followed by an
    // accented letter, 'A' and 'B' are written, the loop stops at 2, the string is cut to start+2
    // and the letter's UTF-8 bytes are appended.
    out.resize(start + size_t(n));
    char *dst = out.data() + start;
    for (; i < n; ++i) {
        if (p[i] >= 0x80)
            break;
        dst[i] = char(p[i]);
    }
    if (i == n)
        return;
    out.resize(start + size_t(i));
    const QByteArray rest = QStringView(text).mid(i).toUtf8();
    out.append(rest.constData(), size_t(rest.size()));
}

// Compares the shared prefix bytewise, then puts the shorter first: "ab" against "abc" gives -1,
// equal texts give 0.
int compareText(std::string_view a, std::string_view b)
{
    // Byte order of UTF-8 is code point order.
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Case-insensitive ordering, hashing and key equality all go through this one folding, so they
// agree on which texts are equal.
QString foldedText(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toCaseFolded();
}

// Rows smaller than this give each text or bytes column a 2-byte end offset, larger ones 4 bytes; the
// row's size tells which, since a row with 4-byte offsets is never smaller.
constexpr size_t kShortRowLimit = 65536;

// Read back from the row's own size, so no width flag is stored; rowSize() guarantees a 4-byte row
// is never under the limit.
int endWidth(size_t rowSize)
{
    return rowSize < kShortRowLimit ? 2 : 4;
}

// Ends are cumulative offsets into the text and bytes area; narrowing to 16 bits loses nothing,
// since a 2-byte row is under 65536 bytes and so is every end in it.
void writeEnds(unsigned char *at, const quint32 *ends, int count, int width)
{
    for (int i = 0; i < count; ++i) {
        if (width == 2) {
            const quint16 e = quint16(ends[i]);
            std::memcpy(at + 2 * i, &e, 2);
        } else {
            std::memcpy(at + 4 * i, &ends[i], 4);
        }
    }
}

} // namespace

namespace {

// Integer types listed here get 4-byte slots; every other integer type gets 8 bytes.
bool holdsAtMost32Bits(FieldType type)
{
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
    case FieldType::ShortInt:
    case FieldType::Byte:
    case FieldType::Boolean:
        return true;
    default:
        return false;
    }
}

} // namespace

// Reads through memcpy because slots sit at unaligned offsets; a 4-byte slot is sign-extended to
// 64 bits.
qint64 RowStore::integerAt(const unsigned char *data, const Column &col)
{
    if (col.width == 4) {
        qint32 v;
        std::memcpy(&v, data + col.offset, 4);
        return v;
    }
    qint64 v;
    std::memcpy(&v, data + col.offset, 8);
    return v;
}

void RowStore::putInteger(unsigned char *data, const Column &col, qint64 value)
{
    if (col.width == 4) {
        const qint32 v = qint32(value); // checkNarrowIntegers() has seen it fits
        std::memcpy(data + col.offset, &v, 4);
    } else {
        std::memcpy(data + col.offset, &value, 8);
    }
}

// The field's own range check keeps these values within 32 bits; a value from anywhere else that
// does not fit is refused before anything is stored rather than cut.
void RowStore::checkNarrowIntegers(const std::vector<Cell> &values, const std::vector<int> *columns) const
{
    // Only qint64 cells in 4-byte columns are checked; nulls and other alternatives pass. A value
    // such as 3000000000 in an Integer column throws a Conversion error.
    auto check = [&](size_t c) {
        const Column &col = m_columns[c];
        const auto *i = std::get_if<qint64>(&values[c]);
        if (col.width == 4 && i && (*i < std::numeric_limits<qint32>::min() || *i > std::numeric_limits<qint32>::max()))
            throw DataError(DataError::Kind::Conversion,
                            QStringLiteral("%1 is out of range for field '%2'").arg(*i).arg(col.name));
    };
    // With a column list only those columns are checked (updateColumns()), otherwise every column
    // (pack()).
    if (columns) {
        for (int c : *columns)
            check(size_t(c));
    } else {
        for (size_t c = 0; c < m_columns.size(); ++c)
            check(c);
    }
}

// Tries 2-byte ends first and falls back to 4-byte ends when that reaches the limit. With 20 fixed
// bytes, 3 text columns and 65000 data bytes: 20+6+65000 = 65026 stays short; with 65520 data
// bytes 65546 is over, so 20+12+65520 = 65552, still over the limit, and endWidth() reads 4 back.
size_t RowStore::rowSize(size_t varData) const
{
    const size_t fixed = size_t(m_nullBytes) + size_t(m_fixedBytes);
    const size_t shortRow = fixed + 2 * size_t(m_varCount) + varData;
    return shortRow < kShortRowLimit ? shortRow : fixed + 4 * size_t(m_varCount) + varData;
}

RowStore::RowStore(const FieldDefs &defs) : m_defsVersion(defs.version())
{
    const int n = defs.count();
    // One null bit per field, rounded up: 10 fields take 2 bytes.
    m_nullBytes = (n + 7) / 8;
    for (const FieldDef &def : defs) {
        const StorageClass s = storageClassOf(def.type);
        if (s == StorageClass::Integer || s == StorageClass::Float) {
            const int width = s == StorageClass::Integer && holdsAtMost32Bits(def.type) ? 4 : 8;
            // Number columns keep their byte offset from the start of the row data, past the
            // bitmap.
            m_columns.push_back({s, m_nullBytes + m_fixedBytes, width, def.name});
            m_fixedBytes += width;
        } else {
            // Text and bytes columns keep their ordinal among such columns in offset, used to pick
            // their end offset; their width stays 0.
            m_columns.push_back({s, m_varCount++, 0, def.name});
        }
    }
}

RowStore::~RowStore()
{
    // Frees large rows and all blocks; the pointer vector goes with the object.
    releaseRows();
}

// --- row memory ---------------------------------------------------------------------------------
//
// Rows of up to kLargestPooledRow bytes are cut one after another from blocks of kRowBlockBytes, so a
// row costs its own bytes rounded up to 8 (a heap block of its own added 8 to 24 bytes to a typical
// 250-byte row of a million). A freed row leaves a hole that is counted; once holes make up half of
// the blocks, the rows move into fresh blocks. Larger rows (long memos) get heap blocks of their own,
// which a row's size tells apart.

namespace {

constexpr size_t kRowBlockBytes = size_t(256) << 10;
constexpr size_t kLargestPooledRow = 4096;

// An 8-byte header plus the data (at least 1 byte), rounded up to 8: size 250 gives 258, allocated
// as 264; size 0 gives 16. Rounding keeps every pooled row 8-byte aligned.
size_t rowAllocation(size_t size)
{
    return (sizeof(quint32) * 2 + std::max<size_t>(size, 1) + 7) & ~size_t(7);
}

} // namespace

RowStore::Row *RowStore::allocRow(size_t size)
{
    static_assert(sizeof(Row) == sizeof(quint32) * 2);
    const size_t bytes = rowAllocation(size);
    void *mem = nullptr;
    // Rows over the pooled limit get their own heap block; freeRow() and releaseRows() tell them
    // apart by the same rowAllocation() test.
    if (bytes > kLargestPooledRow) {
        mem = std::malloc(bytes);
    } else {
        // The current block cannot fit this row: a new block is taken and the old block's unused
        // tail is counted as hole, so compaction accounting covers it.
        if (bytes > m_blockLeft) {
            void *block = std::malloc(kRowBlockBytes);
            if (!block)
                throw std::bad_alloc();
            m_blocks.push_back(block);
            m_blockBytes += qsizetype(kRowBlockBytes);
            m_holeBytes += qsizetype(m_blockLeft); // the old block's unused end
            m_blockFree = static_cast<unsigned char *>(block);
            m_blockLeft = kRowBlockBytes;
        }
        mem = m_blockFree;
        m_blockFree += bytes;
        m_blockLeft -= bytes;
    }
    if (!mem)
        throw std::bad_alloc();
    Row *row = static_cast<Row *>(mem);
    // Only size is set; pos is left for the caller to write.
    row->size = quint32(size);
    return row;
}

void RowStore::freeRow(Row *row)
{
    const size_t bytes = rowAllocation(row->size);
    // Pooled rows are not given back one by one; their bytes count as holes until compaction or
    // releaseRows() drops the whole block.
    if (bytes > kLargestPooledRow)
        std::free(row);
    else
        m_holeBytes += qsizetype(bytes);
}

void RowStore::releaseRows()
{
    // Large rows are found through m_rows, so this must run while m_rows still holds them; m_rows
    // itself is left for clear() to empty.
    for (Row *r : m_rows) {
        if (rowAllocation(r->size) > kLargestPooledRow)
            std::free(r);
    }
    for (void *b : m_blocks)
        std::free(b);
    m_blocks.clear();
    m_blockFree = nullptr;
    m_blockLeft = 0;
    m_blockBytes = 0;
    m_holeBytes = 0;
}

// Called when no row pointer is held across it: moving rows drops the hash indexes (rebuilt on the
// next search that needs one).
void RowStore::compactIfWasteful()
{
    // Compacts only when holes are over half of the block bytes and at least one block's worth:
    // 600 KiB of holes in 1 MiB of blocks compacts, 200 KiB in one 256 KiB block does not.
    if (m_holeBytes * 2 <= m_blockBytes || m_holeBytes < qsizetype(kRowBlockBytes))
        return;
    // Old blocks stay allocated until every row has been copied out of them.
    std::vector<void *> oldBlocks = std::move(m_blocks);
    m_blocks.clear();
    m_blockFree = nullptr;
    m_blockLeft = 0;
    m_blockBytes = 0;
    m_holeBytes = 0;
    for (Row *&r : m_rows) {
        const size_t bytes = rowAllocation(r->size);
        // Large rows already have their own heap blocks and stay where they are.
        if (bytes > kLargestPooledRow)
            continue;
        Row *moved = allocRow(r->size);
        std::memcpy(static_cast<void *>(moved), r, bytes);
        r = moved;
    }
    for (void *b : oldBlocks)
        std::free(b);
    // Indexes hold row pointers, which the moves above made stale.
    m_indexes.clear();
}

RowStore::Row *RowStore::pack(const std::vector<Cell> &values, const std::vector<quint8> *utf8Set,
                              const std::vector<std::string> *utf8)
{
    Q_ASSERT(values.size() == m_columns.size());
    // Checked before any allocation, so a refused value leaves the store untouched.
    checkNarrowIntegers(values, nullptr);
    m_scratch.clear();
    // End offsets go on the stack for up to 64 text and bytes columns, on the heap beyond that.
    quint32 ends[64];
    std::vector<quint32> bigEnds;
    quint32 *end = ends;
    if (m_varCount > 64) {
        bigEnds.resize(size_t(m_varCount));
        end = bigEnds.data();
    }
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const Column &col = m_columns[c];
        if (col.storage == StorageClass::Text) {
            // A column marked in utf8Set takes its already encoded UTF-8 as is, without going
            // through a QString.
            if (utf8Set && (*utf8Set)[c])
                m_scratch.append((*utf8)[c]);
            else if (const auto *s = std::get_if<QString>(&values[c]))
                appendUtf8(m_scratch, *s);
            // A null text appends nothing, so its end equals the previous end and it reads back as
            // an empty slice; the null bit set below tells it apart.
            end[col.offset] = quint32(m_scratch.size());
        } else if (col.storage == StorageClass::Bytes) {
            if (const auto *b = std::get_if<QByteArray>(&values[c]))
                m_scratch.append(b->constData(), size_t(b->size()));
            end[col.offset] = quint32(m_scratch.size());
        }
    }
    const size_t size = rowSize(m_scratch.size());
    const int width = endWidth(size);
    const size_t varBase = size_t(m_nullBytes) + size_t(m_fixedBytes) + size_t(width) * size_t(m_varCount);
    Row *row = allocRow(size);
    row->pos = 0;
    unsigned char *d = row->data();
    // Zeroes the bitmap and number slots; a null number keeps an all-zero slot, which writeFixed()
    // copies.
    std::memset(d, 0, size_t(m_nullBytes) + size_t(m_fixedBytes));
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const Column &col = m_columns[c];
        const Cell &v = values[c];
        // A column given as pre-encoded UTF-8 is stored as non-null even when its Cell is null.
        if (isNullCell(v) && !(utf8Set && (*utf8Set)[c])) {
            d[c / 8] |= (unsigned char)(1u << (c % 8));
            continue;
        }
        if (col.storage == StorageClass::Integer) {
            Q_ASSERT(std::holds_alternative<qint64>(v));
            putInteger(d, col, std::get<qint64>(v));
        } else if (col.storage == StorageClass::Float) {
            Q_ASSERT(std::holds_alternative<double>(v));
            double f = std::get<double>(v);
            // -0.0 == 0.0 holds, so this assignment turns -0.0 into +0.0; sameKey() compares
            // stored bits and hashes use them, so both zeros must be stored alike.
            if (f == 0.0)
                f = 0.0; // one zero, so -0.0 and 0.0 find each other
            std::memcpy(d + col.offset, &f, 8);
        }
    }
    writeEnds(d + m_nullBytes + m_fixedBytes, end, m_varCount, width);
    if (!m_scratch.empty())
        std::memcpy(d + varBase, m_scratch.data(), m_scratch.size());
    m_rowBytes += qsizetype(Row::headerSize() + size);
    return row;
}

bool RowStore::isNull(const Row *row, int column) const
{
    // Column c's null flag is bit c%8 of byte c/8: column 10 is bit 2 of byte 1.
    return (row->data()[column / 8] >> (column % 8)) & 1u;
}

// The slice runs from the previous column's end (0 for the first) to this column's end. With ends
// 3, 3, 10, ordinal 1 is empty and ordinal 2 is bytes 3 to 10 of the area.
std::string_view RowStore::varBytes(const Row *row, int column) const
{
    const int v = m_columns[size_t(column)].offset;
    const unsigned char *ends = row->data() + m_nullBytes + m_fixedBytes;
    quint32 e = 0;
    quint32 b = 0;
    if (endWidth(row->size) == 2) {
        quint16 e2 = 0, b2 = 0;
        std::memcpy(&e2, ends + 2 * v, 2);
        if (v > 0)
            std::memcpy(&b2, ends + 2 * (v - 1), 2);
        e = e2;
        b = b2;
    } else {
        std::memcpy(&e, ends + 4 * v, 4);
        if (v > 0)
            std::memcpy(&b, ends + 4 * (v - 1), 4);
    }
    const unsigned char *base = ends + endWidth(row->size) * m_varCount;
    return std::string_view(reinterpret_cast<const char *>(base) + b, e - b);
}

Cell RowStore::cellOf(const Row *row, int column) const
{
    // Null cells and columns of storage class None both come back as an empty Cell.
    if (isNull(row, column))
        return Cell();
    const Column &col = m_columns[size_t(column)];
    switch (col.storage) {
    case StorageClass::Integer:
        return Cell(integerAt(row->data(), col));
    case StorageClass::Float: {
        double f;
        std::memcpy(&f, row->data() + col.offset, 8);
        return Cell(f);
    }
    case StorageClass::Text: {
        const std::string_view s = varBytes(row, column);
        return Cell(QString::fromUtf8(s.data(), qsizetype(s.size())));
    }
    case StorageClass::Bytes: {
        const std::string_view s = varBytes(row, column);
        return Cell(QByteArray(s.data(), qsizetype(s.size())));
    }
    case StorageClass::None:
        break;
    }
    return Cell();
}

// Reads a whole column, or only the given positions, as doubles; a null gives 0.0 and, when nulls
// is given, a 1 at its index, so callers can tell it from a stored zero.
void RowStore::numbers(int column, const std::vector<qsizetype> *positions, std::vector<double> &out,
                       std::vector<quint8> *nulls) const
{
    const Column &col = m_columns[size_t(column)];
    Q_ASSERT(col.storage == StorageClass::Integer || col.storage == StorageClass::Float);
    const bool integer = col.storage == StorageClass::Integer;
    const size_t n = positions ? positions->size() : m_rows.size();
    out.resize(n);
    if (nulls)
        nulls->assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const Row *row = m_rows[positions ? size_t((*positions)[i]) : i];
        if (isNull(row, column)) {
            out[i] = 0.0;
            if (nulls)
                (*nulls)[i] = 1;
            continue;
        }
        if (integer) {
            out[i] = double(integerAt(row->data(), col));
        } else {
            std::memcpy(&out[i], row->data() + col.offset, 8);
        }
    }
}

Cell RowStore::cell(qsizetype pos, int column) const
{
    return cellOf(m_rows[size_t(pos)], column);
}

// --- order --------------------------------------------------------------------------------------

int RowStore::compareRows(const Row *a, const Row *b) const
{
    // Case-insensitive compare is used only for text; bytes and number columns compare the same
    // way either way.
    const bool ci = m_sortOptions.testFlag(SortOption::CaseInsensitive);
    for (int c : m_sortColumns) {
        const bool na = isNull(a, c);
        const bool nb = isNull(b, c);
        int r = 0;
        // Nulls order before values; the Descending flip below therefore puts them last.
        if (na || nb) {
            r = na == nb ? 0 : (na ? -1 : 1); // nulls first
        } else {
            const Column &col = m_columns[size_t(c)];
            if (col.storage == StorageClass::Integer) {
                const qint64 x = integerAt(a->data(), col);
                const qint64 y = integerAt(b->data(), col);
                r = x < y ? -1 : (x > y ? 1 : 0);
            } else if (col.storage == StorageClass::Float) {
                double x, y;
                std::memcpy(&x, a->data() + col.offset, 8);
                std::memcpy(&y, b->data() + col.offset, 8);
                r = x < y ? -1 : (x > y ? 1 : 0);
            } else if (ci && col.storage == StorageClass::Text) {
                r = foldedText(varBytes(a, c)).compare(foldedText(varBytes(b, c)));
                r = r < 0 ? -1 : (r > 0 ? 1 : 0);
            } else {
                // Bytes columns, and text without the case option, compare as raw bytes, which for
                // UTF-8 is code point order.
                r = compareText(varBytes(a, c), varBytes(b, c));
            }
        }
        // The first column that differs decides; later columns only break ties.
        if (r != 0)
            return m_sortOptions.testFlag(SortOption::Descending) ? -r : r;
    }
    return 0;
}

// Needs m_rows already in kept order. For keys 1, 2, 2, 3 a new 2 goes to position 3, after both
// equal rows.
qsizetype RowStore::orderedPosition(const Row *row) const
{
    // After the last row that does not order after it: equal rows keep their arrival order.
    const auto it = std::upper_bound(m_rows.begin(), m_rows.end(), row,
                                     [this](const Row *x, const Row *y) { return compareRows(x, y) < 0; });
    return qsizetype(it - m_rows.begin());
}

void RowStore::sortOn(std::vector<int> columns, SortOptions options)
{
    m_sortColumns = std::move(columns);
    m_sortOptions = options;
    sortRows();
    // Every row may have moved, so all cached positions are dropped.
    invalidatePositions(0);
    // A full sort clears any order left stale by a hold.
    m_orderStale = false;
}

void RowStore::sortRows()
{
    if (m_rows.size() < 2 || m_sortColumns.empty())
        return;
    // Case-insensitive sorts compare whole folded texts, so the byte-prefix keys below would not
    // match their order.
    if (m_sortOptions.testFlag(SortOption::CaseInsensitive)) {
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [this](const Row *x, const Row *y) { return compareRows(x, y) < 0; });
        return;
    }
    // Most comparisons are settled by the first column's leading bytes: copy them once into one
    // contiguous array of order-preserving keys, so the sort walks that array instead of chasing
    // every row; only ties on the prefix look at the rows. The arrival index keeps equal rows in order.
    struct SortKey
    {
        quint64 hi;
        quint64 lo;
        quint32 index;
        bool notNull;
        Row *row;
    };
    const int c = m_sortColumns.front();
    const Column &col = m_columns[size_t(c)];
    std::vector<SortKey> keys;
    keys.reserve(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row *r = m_rows[i];
        SortKey k{0, 0, quint32(i), !isNull(r, c), r};
        if (k.notNull) {
            if (col.storage == StorageClass::Integer) {
                // Flipping the sign bit makes unsigned order follow signed order: -1 becomes
                // 0x7FFF... and 0 becomes 0x8000..., so -1 sorts first.
                k.hi = quint64(integerAt(r->data(), col)) ^ (quint64(1) << 63);
            } else if (col.storage == StorageClass::Float) {
                quint64 bits;
                std::memcpy(&bits, r->data() + col.offset, 8);
                // Negative doubles have all bits inverted and others get the sign bit set, so
                // unsigned order follows numeric order: -2.0 maps below 0x8000..., 1.0 above it.
                k.hi = (bits >> 63) ? ~bits : (bits | (quint64(1) << 63));
            } else {
                // The first 16 bytes go big-endian into hi then lo, shorter values padded with
                // zeros; values equal in these bytes fall back to compareRows() below.
                unsigned char prefix[16] = {};
                const std::string_view v = varBytes(r, c);
                std::memcpy(prefix, v.data(), std::min<size_t>(16, v.size()));
                for (int b = 0; b < 8; ++b) {
                    k.hi = (k.hi << 8) | prefix[b];
                    k.lo = (k.lo << 8) | prefix[8 + b];
                }
            }
        }
        keys.push_back(k);
    }
    const bool descending = m_sortOptions.testFlag(SortOption::Descending);
    std::sort(keys.begin(), keys.end(), [this, descending](const SortKey &a, const SortKey &b) {
        int r = 0;
        // A null key orders before a non-null one, as in compareRows(); the descending flip then
        // puts nulls last.
        if (a.notNull != b.notNull)
            r = a.notNull ? 1 : -1;
        else if (a.hi != b.hi)
            r = a.hi < b.hi ? -1 : 1;
        else if (a.lo != b.lo)
            r = a.lo < b.lo ? -1 : 1;
        else
            r = compareRows(a.row, b.row) * (descending ? -1 : 1); // undo the flip compareRows applies
        if (r != 0)
            return descending ? r > 0 : r < 0;
        // Arrival index breaks full ties, making std::sort keep equal rows in their earlier order,
        // as std::stable_sort would.
        return a.index < b.index;
    });
    for (size_t i = 0; i < keys.size(); ++i)
        m_rows[i] = keys[i].row;
}

bool RowStore::releaseOrder()
{
    // Nested holds count down; only the last release re-sorts, and only if rows changed meanwhile.
    // A release with no hold open does nothing.
    if (m_orderHolds == 0 || --m_orderHolds > 0 || !m_orderStale)
        return false;
    m_orderStale = false;
    // A sort cleared during the hold leaves rows where they are.
    if (m_sortColumns.empty())
        return false;
    sortRows();
    invalidatePositions(0);
    return true;
}

void RowStore::clearSort()
{
    // Rows keep their places and cached positions; later inserts go at the position the caller
    // asks for.
    m_sortColumns.clear();
    m_sortOptions = {};
}

void RowStore::ensurePositions() const
{
    // Only positions from the watermark on are rewritten, so appends after a full pass cost
    // nothing here.
    for (qsizetype i = m_positionsValid; i < count(); ++i)
        m_rows[size_t(i)]->pos = quint32(i);
    m_positionsValid = count();
}

void RowStore::invalidatePositions(qsizetype from)
{
    // Only ever lowers the watermark; positions below it remain trusted.
    m_positionsValid = std::min(m_positionsValid, from);
}

qsizetype RowStore::positionOf(const void *id) const
{
    // id is a row pointer handed out earlier; its pos is brought up to date first.
    ensurePositions();
    return qsizetype(static_cast<const Row *>(id)->pos);
}

// --- changes ------------------------------------------------------------------------------------

qsizetype RowStore::insert(qsizetype pos, const std::vector<Cell> &values)
{
    return insert(pos, values, nullptr, nullptr);
}

qsizetype RowStore::insert(qsizetype pos, const std::vector<Cell> &values, const std::vector<quint8> *utf8Set,
                           const std::vector<std::string> *utf8)
{
    Row *row = pack(values, utf8Set, utf8);
    // With a sort kept, the caller's position is replaced by the ordered one, unless a hold is
    // open, which instead marks the order stale.
    if (!m_sortColumns.empty()) {
        if (m_orderHolds > 0)
            m_orderStale = true;
        else
            pos = orderedPosition(row);
    }
    // Positions beyond the ends are clamped: -5 becomes 0, and a position past the last row
    // appends.
    pos = std::clamp<qsizetype>(pos, 0, count());
    const bool atEnd = pos == count();
    m_rows.insert(m_rows.begin() + pos, row);
    // Appending when every earlier position is valid just extends the watermark, so bulk appends
    // never force a position pass.
    if (atEnd && m_positionsValid == pos) {
        row->pos = quint32(pos);
        m_positionsValid = pos + 1;
    } else {
        invalidatePositions(pos);
    }
    indexInsert(row);
    return pos;
}

qsizetype RowStore::update(qsizetype pos, const std::vector<Cell> &values)
{
    // The new row is packed first, so a refused value or failed allocation leaves the old row, its
    // indexes and the counters as they were.
    Row *row = pack(values);
    Row *old = m_rows[size_t(pos)];
    // Erasing uses the old row's hash, so it must come before the old row is freed.
    indexRemove(old);
    m_rowBytes -= qsizetype(Row::headerSize() + old->size);
    row->pos = old->pos;
    m_rows[size_t(pos)] = row;
    freeRow(old);
    indexInsert(row);
    const qsizetype at = placeAfterChange(pos, row);
    // Runs last, when no row pointer is held; moving rows does not change positions, so the
    // returned position stays right.
    compactIfWasteful();
    return at;
}

// Moves a changed row to its place in the kept order; returns where it is.
qsizetype RowStore::placeAfterChange(qsizetype pos, Row *row)
{
    // Without sort columns a changed row stays where it is.
    if (m_sortColumns.empty())
        return pos;
    if (m_orderHolds > 0) {
        m_orderStale = true;
        return pos;
    }
    // A row still ordered against both neighbours stays put. Rows 1, 5, 9 with 5 changed to 7
    // stay; changed to 10, the row is taken out and goes after 9, at position 2.
    const bool inOrder = (pos == 0 || compareRows(m_rows[size_t(pos - 1)], row) <= 0)
        && (pos + 1 == count() || compareRows(row, m_rows[size_t(pos + 1)]) <= 0);
    if (inOrder)
        return pos;
    m_rows.erase(m_rows.begin() + pos);
    const qsizetype to = orderedPosition(row);
    m_rows.insert(m_rows.begin() + to, row);
    // Rows between the old and new place shift by one, so positions are invalid from the lower of
    // the two.
    invalidatePositions(std::min(pos, to));
    return to;
}

void RowStore::writeFixed(Row *row, int column, const Cell &value) const
{
    const Column &col = m_columns[size_t(column)];
    unsigned char *d = row->data();
    const unsigned char bit = (unsigned char)(1u << (column % 8));
    if (isNullCell(value)) {
        d[column / 8] |= bit;
        // Clears the slot as well, so a null number has the same bytes as one packed by pack(),
        // which sameKey() and hashing rely on.
        std::memset(d + col.offset, 0, size_t(col.width)); // as pack() leaves a null number
        return;
    }
    d[column / 8] &= (unsigned char)~bit;
    if (col.storage == StorageClass::Integer) {
        Q_ASSERT(std::holds_alternative<qint64>(value));
        putInteger(d, col, std::get<qint64>(value));
    } else {
        Q_ASSERT(std::holds_alternative<double>(value));
        double f = std::get<double>(value);
        if (f == 0.0)
            f = 0.0; // one zero, as pack() stores it
        std::memcpy(d + col.offset, &f, 8);
    }
}

qsizetype RowStore::updateColumns(qsizetype pos, const std::vector<int> &columns, const std::vector<Cell> &values)
{
    // values is indexed by column over all columns; only the listed columns are read.
    Q_ASSERT(values.size() == m_columns.size());
    checkNarrowIntegers(values, &columns);
    Row *row = m_rows[size_t(pos)];
    bool anyVar = false;
    for (int c : columns) {
        const StorageClass s = m_columns[size_t(c)].storage;
        anyVar = anyVar || s == StorageClass::Text || s == StorageClass::Bytes;
    }
    // Only the indexes over a changed column hash differently afterwards; a row that moves to a new
    // allocation leaves every index.
    QVarLengthArray<Index *, 4> touched;
    // An index is touched only if one of its columns is among the changed ones.
    auto coversChange = [&columns](const Index &idx) {
        return std::any_of(idx.columns.begin(), idx.columns.end(), [&columns](int c) {
            return std::find(columns.begin(), columns.end(), c) != columns.end();
        });
    };

    // Numbers only: the row keeps its allocation and size. Covered indexes erase the row under its
    // old hash before the writes and take it back under the new one after.
    if (!anyVar) {
        for (const auto &idx : m_indexes) {
            if (coversChange(*idx)) {
                idx->keys.erase(rowHash(row, idx->columns, idx->caseInsensitive), row);
                touched.push_back(idx.get());
            }
        }
        for (int c : columns)
            writeFixed(row, c, values[size_t(c)]);
        for (Index *idx : touched)
            indexAdd(*idx, row);
        return placeAfterChange(pos, row);
    }

    // The text and bytes area again: changed columns from their new values, the others copied as
    // they stand, without decoding them.
    m_scratch.clear();
    // The text and bytes area is rebuilt in m_scratch before anything is written, so unchanged
    // bytes are read while still intact even when the row is rewritten in place.
    QVarLengthArray<quint32, 64> ends(m_varCount);
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const Column &col = m_columns[c];
        if (col.storage != StorageClass::Text && col.storage != StorageClass::Bytes)
            continue;
        if (std::find(columns.begin(), columns.end(), int(c)) == columns.end()) {
            const std::string_view old = varBytes(row, int(c));
            m_scratch.append(old.data(), old.size());
        } else if (const auto *s = std::get_if<QString>(&values[c])) {
            Q_ASSERT(col.storage == StorageClass::Text);
            appendUtf8(m_scratch, *s);
        } else if (const auto *b = std::get_if<QByteArray>(&values[c])) {
            Q_ASSERT(col.storage == StorageClass::Bytes);
            m_scratch.append(b->constData(), size_t(b->size()));
        } else {
            // A null text or bytes value appends nothing; its null bit is set further down.
            Q_ASSERT(isNullCell(values[c]));
        }
        ends[col.offset] = quint32(m_scratch.size());
    }
    const size_t fixedBytes = size_t(m_nullBytes) + size_t(m_fixedBytes);
    const size_t size = rowSize(m_scratch.size());
    const int width = endWidth(size);
    const size_t varBase = fixedBytes + size_t(width) * size_t(m_varCount);
    // Same total size means the same end width, so the new layout fits the old allocation exactly.
    const bool inPlace = size == row->size;
    for (const auto &idx : m_indexes) {
        // Moving to a new allocation changes the pointer every index holds, so then every index
        // erases it, not only those over changed columns.
        if (!inPlace || coversChange(*idx)) {
            idx->keys.erase(rowHash(row, idx->columns, idx->caseInsensitive), row);
            touched.push_back(idx.get());
        }
    }
    Row *target = row;
    if (!inPlace) {
        // If the new allocation fails, the erased entries are restored and the row is left
        // unchanged before the error goes on.
        try {
            target = allocRow(size);
        } catch (const std::bad_alloc &) {
            for (Index *idx : touched)
                indexAdd(*idx, row);
            throw;
        }
        target->pos = row->pos;
        // Bitmap and number slots come over unchanged; the changed columns are written over them
        // next.
        std::memcpy(target->data(), row->data(), fixedBytes);
    }
    for (int c : columns) {
        const StorageClass s = m_columns[size_t(c)].storage;
        if (s == StorageClass::Integer || s == StorageClass::Float) {
            writeFixed(target, c, values[size_t(c)]);
        } else {
            // Text and bytes columns only need their null bit here; their bytes come from
            // m_scratch.
            const unsigned char bit = (unsigned char)(1u << (c % 8));
            if (isNullCell(values[size_t(c)]))
                target->data()[c / 8] |= bit;
            else
                target->data()[c / 8] &= (unsigned char)~bit;
        }
    }
    writeEnds(target->data() + fixedBytes, ends.data(), m_varCount, width);
    if (!m_scratch.empty())
        std::memcpy(target->data() + varBase, m_scratch.data(), m_scratch.size());
    if (!inPlace) {
        // The header is the same for both rows, so only the data sizes differ in the counter.
        m_rowBytes += qsizetype(size) - qsizetype(row->size);
        m_rows[size_t(pos)] = target;
        freeRow(row);
    }
    for (Index *idx : touched)
        indexAdd(*idx, target);
    const qsizetype at = placeAfterChange(pos, target);
    compactIfWasteful();
    return at;
}

void RowStore::remove(qsizetype pos)
{
    Row *row = m_rows[size_t(pos)];
    // Index entries are erased while the row's bytes still give its hash.
    indexRemove(row);
    m_rowBytes -= qsizetype(Row::headerSize() + row->size);
    m_rows.erase(m_rows.begin() + pos);
    freeRow(row);
    // Rows after the removed one shift down, so positions from here on are invalid.
    invalidatePositions(pos);
    compactIfWasteful();
}

void RowStore::clear()
{
    releaseRows();
    m_rows.clear();
    // Gives back the pointer array's memory as well; indexes go too, since they point at freed
    // rows.
    m_rows.shrink_to_fit();
    m_indexes.clear();
    m_positionsValid = 0;
    m_rowBytes = 0;
}

// --- indexes ------------------------------------------------------------------------------------

quint64 RowStore::rowHash(const Row *row, const std::vector<int> &columns, bool caseInsensitive) const
{
    KeyHash h;
    for (int c : columns) {
        const Column &col = m_columns[size_t(c)];
        if (isNull(row, c)) {
            h.addNull();
        } else if (col.storage == StorageClass::Integer) {
            h.addInteger(integerAt(row->data(), col));
        } else if (col.storage == StorageClass::Float) {
            double v;
            std::memcpy(&v, row->data() + col.offset, 8);
            h.addFloat(v);
        } else if (caseInsensitive && col.storage == StorageClass::Text) {
            const QString folded = foldedText(varBytes(row, c));
            // Case-insensitive text hashes the folded UTF-16 units, as keyHash() does for a
            // QString key, so a stored row and a search key fold and hash alike.
            h.addBytes(std::string_view(reinterpret_cast<const char *>(folded.utf16()), size_t(folded.size()) * 2));
        } else {
            h.addBytes(varBytes(row, c));
        }
    }
    return h.value();
}

// Must give the same value as rowHash() for a row holding these keys, so each key type feeds the
// hash as its stored column would; case-sensitive text is hashed as UTF-8, as stored.
quint64 RowStore::keyHash(const std::vector<Cell> &keys, const std::vector<int> &columns, bool caseInsensitive) const
{
    KeyHash h;
    std::string utf8;
    for (size_t i = 0; i < columns.size(); ++i) {
        const Cell &k = keys[i];
        if (isNullCell(k)) {
            h.addNull();
        } else if (const auto *n = std::get_if<qint64>(&k)) {
            h.addInteger(*n);
        } else if (const auto *f = std::get_if<double>(&k)) {
            h.addFloat(*f);
        } else if (const auto *s = std::get_if<QString>(&k)) {
            if (caseInsensitive) {
                const QString folded = s->toCaseFolded();
                h.addBytes(std::string_view(reinterpret_cast<const char *>(folded.utf16()), size_t(folded.size()) * 2));
            } else {
                utf8.clear();
                appendUtf8(utf8, *s);
                h.addBytes(utf8);
            }
        } else if (const auto *b = std::get_if<QByteArray>(&k)) {
            h.addBytes(std::string_view(b->constData(), size_t(b->size())));
        }
    }
    return h.value();
}

// Whether two stored rows hold the same key: the same nulls, the same stored bits of numbers (one
// zero is stored, and a NaN key groups with its own kind though it matches no search), the same
// bytes of texts, or the same folded texts for a case-insensitive index.
bool RowStore::sameKey(const Row *a, const Row *b, const std::vector<int> &columns, bool caseInsensitive) const
{
    for (int c : columns) {
        const bool na = isNull(a, c);
        if (na != isNull(b, c))
            return false;
        if (na)
            continue;
        const Column &col = m_columns[size_t(c)];
        if (col.storage == StorageClass::Integer || col.storage == StorageClass::Float) {
            // Numbers compare as stored bytes over the slot width; stored zeros are all +0.0, so
            // equal values give equal bytes.
            if (std::memcmp(a->data() + col.offset, b->data() + col.offset, size_t(col.width)) != 0)
                return false;
        } else if (caseInsensitive && col.storage == StorageClass::Text) {
            if (foldedText(varBytes(a, c)) != foldedText(varBytes(b, c)))
                return false;
        } else if (varBytes(a, c) != varBytes(b, c)) {
            return false;
        }
    }
    return true;
}

void RowStore::indexAdd(Index &idx, Row *row) const
{
    // Hashes with the index's own columns and case mode and passes sameKey() as the test of equal
    // keys between stored rows.
    idx.keys.insert(rowHash(row, idx.columns, idx.caseInsensitive), row, [&](const void *a, const void *b) {
        return sameKey(static_cast<const Row *>(a), static_cast<const Row *>(b), idx.columns, idx.caseInsensitive);
    });
}

RowStore::Index *RowStore::indexFor(const std::vector<int> &columns, bool caseInsensitive) const
{
    for (const auto &idx : m_indexes) {
        // Reused only for the same columns in the same order and the same case mode: an index on A
        // then B is not used for B then A.
        if (idx->columns == columns && idx->caseInsensitive == caseInsensitive)
            return idx.get();
    }
    // A new index is filled from every current row; it is kept in m_indexes, which changes on a
    // const call.
    auto idx = std::make_unique<Index>(columns, caseInsensitive, m_rows.size());
    for (Row *r : m_rows)
        indexAdd(*idx, r);
    m_indexes.push_back(std::move(idx));
    return m_indexes.back().get();
}

void RowStore::indexInsert(Row *row)
{
    for (const auto &idx : m_indexes)
        indexAdd(*idx, row);
}

void RowStore::indexRemove(Row *row)
{
    for (const auto &idx : m_indexes)
        idx->keys.erase(rowHash(row, idx->columns, idx->caseInsensitive), row);
}

KeyIndexStats RowStore::indexStats() const
{
    KeyIndexStats total;
    for (const auto &idx : m_indexes)
        total += idx->keys.stats();
    return total;
}

std::vector<RowStore::EncodedKey> RowStore::encodeKeys(const std::vector<Cell> &keys,
                                                       const std::vector<int> &columns) const
{
    std::vector<EncodedKey> out(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const Cell &k = keys[i];
        EncodedKey &e = out[i];
        if (isNullCell(k)) {
            e.null = true;
        } else if (const auto *n = std::get_if<qint64>(&k)) {
            e.integer = *n;
        } else if (const auto *f = std::get_if<double>(&k)) {
            // Turns -0.0 into +0.0 to match how numbers are stored.
            e.number = *f == 0.0 ? 0.0 : *f;
        } else if (const auto *t = std::get_if<QString>(&k)) {
            // Text keys become UTF-8 once, so each row is checked by comparing bytes instead of
            // decoding its cell.
            appendUtf8(e.bytes, *t);
        } else if (const auto *b = std::get_if<QByteArray>(&k)) {
            e.bytes.assign(b->constData(), size_t(b->size()));
        }
        Q_UNUSED(columns);
    }
    return out;
}

bool RowStore::rowMatchesEncoded(const Row *row, const std::vector<int> &columns,
                                 const std::vector<EncodedKey> &keys) const
{
    for (size_t i = 0; i < columns.size(); ++i) {
        const int c = columns[i];
        const EncodedKey &k = keys[i];
        if (isNull(row, c) != k.null)
            return false;
        if (k.null)
            continue;
        const Column &col = m_columns[size_t(c)];
        if (col.storage == StorageClass::Integer) {
            if (integerAt(row->data(), col) != k.integer)
                return false;
        } else if (col.storage == StorageClass::Float) {
            double v;
            std::memcpy(&v, row->data() + col.offset, 8);
            // Compared as values, so a NaN key matches no row.
            if (v != k.number)
                return false;
        } else if (varBytes(row, c) != std::string_view(k.bytes)) {
            return false;
        }
    }
    return true;
}

qsizetype RowStore::find(const std::vector<int> &columns, const std::vector<Cell> &keys, LocateOptions options,
                         const std::function<bool(qsizetype)> &accept) const
{
    // Small tables and prefix searches are scanned; everything else goes through a hash index,
    // built on first use and kept up to date by every later change.
    constexpr qsizetype kIndexThreshold = 64;
    const bool ci = options.testFlag(LocateOption::CaseInsensitive);
    // Exact matching needs neither case folding nor a partial key; only then are keys pre-encoded
    // and rows compared as stored bytes.
    const bool exact = !ci && !options.testFlag(LocateOption::PartialKey);
    // Keys must be in each column's storage form; anything else can match no row.
    for (size_t i = 0; i < columns.size(); ++i) {
        if (isNullCell(keys[i]))
            continue;
        const StorageClass sc = m_columns[size_t(columns[i])].storage;
        const bool fits = (sc == StorageClass::Integer && std::holds_alternative<qint64>(keys[i]))
            || (sc == StorageClass::Float && std::holds_alternative<double>(keys[i]))
            || (sc == StorageClass::Text && std::holds_alternative<QString>(keys[i]))
            || (sc == StorageClass::Bytes && std::holds_alternative<QByteArray>(keys[i]));
        // A key whose type differs from its column's storage matches nothing, so the search ends
        // without reading rows.
        if (!fits)
            return -1;
    }
    const std::vector<EncodedKey> encoded = exact ? encodeKeys(keys, columns) : std::vector<EncodedKey>();
    // Inexact matches decode each cell and use locateMatch() with the caller's options.
    auto matches = [&](const Row *row) {
        if (exact)
            return rowMatchesEncoded(row, columns, encoded);
        for (size_t i = 0; i < columns.size(); ++i) {
            if (!locateMatch(cellOf(row, columns[i]), keys[i], options))
                return false;
        }
        return true;
    };
    // Partial keys cannot be hashed, and tables under 64 rows are scanned; scanning in position
    // order makes the first accepted hit the lowest position.
    if (options.testFlag(LocateOption::PartialKey) || count() < kIndexThreshold) {
        for (qsizetype pos = 0; pos < count(); ++pos) {
            if (matches(m_rows[size_t(pos)]) && (!accept || accept(pos)))
                return pos;
        }
        return -1;
    }
    const Index *idx = indexFor(columns, ci);
    // Rows in index groups report their place through pos, so positions must be current first.
    ensurePositions();
    qsizetype best = -1;
    idx->keys.forEachKey(keyHash(keys, columns, ci), [&](void *const *rows, size_t n) {
        // The rows of one group hold the same stored key: when the first does not match exactly,
        // none does. Case-insensitive matching is checked row by row.
        if (exact && !matches(static_cast<const Row *>(rows[0])))
            return;
        for (size_t i = 0; i < n; ++i) {
            const Row *row = static_cast<const Row *>(rows[i]);
            const qsizetype pos = qsizetype(row->pos);
            // Groups come in hash order, not position order, so the lowest accepted position is
            // kept over every group.
            if ((best < 0 || pos < best) && (exact || matches(row)) && (!accept || accept(pos)))
                best = pos;
        }
    });
    return best;
}

qsizetype RowStore::bytes() const
{
    qsizetype large = 0;
    for (const Row *r : m_rows) {
        const size_t bytes = rowAllocation(r->size);
        large += bytes > kLargestPooledRow ? qsizetype(bytes) : 0;
    }
    // Whole blocks count, holes included, plus large rows' own allocations and the pointer array's
    // capacity.
    return m_blockBytes + large + qsizetype(m_rows.capacity() * sizeof(Row *));
}

// Returns the first broken link found, or an empty string when none is found.
QString RowStore::checkSanity() const
{
    for (qsizetype i = 0; i < m_positionsValid; ++i) {
        if (qsizetype(m_rows[size_t(i)]->pos) != i)
            return QStringLiteral("row %1 believes it is at %2").arg(i).arg(m_rows[size_t(i)]->pos);
    }
    if (m_positionsValid > count())
        return QStringLiteral("positions claimed valid beyond the last row");
    for (const auto &idx : m_indexes) {
        // Every index must hold exactly one entry per row; a count mismatch means a change missed
        // an index.
        if (idx->keys.rows() != m_rows.size())
            return QStringLiteral("index holds %1 entries for %2 rows").arg(idx->keys.rows()).arg(m_rows.size());
        const QString keys = idx->keys.checkSanity();
        if (!keys.isEmpty())
            return keys;
        for (const Row *r : m_rows) {
            if (!idx->keys.contains(rowHash(r, idx->columns, idx->caseInsensitive), r))
                return QStringLiteral("a row is missing from its index");
        }
    }
    // The kept order is checked only when no hold has left it stale.
    if (!m_sortColumns.empty() && !m_orderStale) {
        for (size_t i = 1; i < m_rows.size(); ++i) {
            if (compareRows(m_rows[i - 1], m_rows[i]) > 0)
                return QStringLiteral("rows %1 and %2 are out of the kept order").arg(i - 1).arg(i);
        }
    }
    qsizetype bytes = 0;
    for (const Row *r : m_rows)
        bytes += qsizetype(Row::headerSize() + r->size);
    // The running counter must equal the sum of header plus data of every row.
    if (bytes != m_rowBytes)
        return QStringLiteral("row bytes counted %1, held %2").arg(m_rowBytes).arg(bytes);
    return QString();
}

} // namespace kw::data
