#include "CborDecoder.h"

#include "Delta.h"
#include "RecordSet.h"
#include "Utf8.h"
#include "WireTags.h"

#include <cstring>
#include <limits>

// The table-shaped values of the protocol: columns, record sets and change records. Their wire form
// is tabled at the top of CborDecoder.cpp; the same rules hold: check before allocating, stop at the
// first fault.

namespace kw::rpc {

namespace {

// A reader of raw CBOR heads, for the fast paths that look at the bytes before (or instead of) the
// checked reader. It never reads past the end and never allocates.
struct RawCursor
{
    const uchar *p;
    const uchar *end;

    // The head of the next item: its major type and its argument (count, length or value); false at the
    // end of the input, on a reserved additional-information value and on an indefinite length.
    bool head(int &major, quint64 &v)
    {
        if (p >= end)
            return false;
        const uchar b = *p++;
        major = b >> 5;
        const int info = b & 0x1F;
        if (info < 24) {
            v = quint64(info);
            return true;
        }
        const int n = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : info == 27 ? 8 : 0;
        if (n == 0 || end - p < n)
            return false;
        v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        p += n;
        return true;
    }

    // True when the next byte starts an indefinite-length array or map (and steps over it).
    bool indefinite(int major)
    {
        if (p < end && *p == uchar((major << 5) | 31)) {
            ++p;
            return true;
        }
        return false;
    }

    // True when the next byte is the break that closes an indefinite-length item (and steps over it).
    bool atBreak()
    {
        if (p < end && *p == 0xFF) {
            ++p;
            return true;
        }
        return false;
    }

    // Steps over one whole item; false when it is not well formed or nests deeper than \a depth.
    bool skip(int depth)
    {
        if (depth < 0 || p >= end)
            return false;
        const int major = *p >> 5;
        if ((major == 2 || major == 3) && indefinite(major)) {
            while (!atBreak()) {
                int m = 0;
                quint64 n = 0;
                if (!head(m, n) || m != major || n > quint64(end - p))
                    return false;
                p += n;
            }
            return true;
        }
        if ((major == 4 || major == 5) && indefinite(major)) {
            while (!atBreak()) {
                if (!skip(depth - 1) || (major == 5 && !skip(depth - 1)))
                    return false;
            }
            return true;
        }
        int m = 0;
        quint64 v = 0;
        if (!head(m, v))
            return false;
        switch (m) {
        case 2:
        case 3:
            if (v > quint64(end - p))
                return false;
            p += v;
            return true;
        case 4:
        case 5: {
            // Every item takes at least one byte: a count beyond the input is cut short here.
            const quint64 items = m == 5 ? v * 2 : v;
            if (v > quint64(end - p) || items > quint64(end - p))
                return false;
            for (quint64 i = 0; i < items; ++i) {
                if (!skip(depth - 1))
                    return false;
            }
            return true;
        }
        case 6:
            return skip(depth - 1);
        default:
            return true; // integers, simple values and floats: the head was the whole item
        }
    }
};

// How deep a cell of a change record may nest in the skim (a tag holding a pair of integers).
constexpr int kCellSkimDepth = 4;

} // namespace

bool CborDecoder::takeCells(qint64 cells, const char *what)
{
    if (cells > m_cellsLeft)
        return fail(DecodeError::TooLarge, QStringLiteral("%1 exceeds the limit of %2 cells")
                                               .arg(QLatin1StringView(what)).arg(m_limits.maxCells));
    m_cellsLeft -= cells;
    return true;
}

qint64 CborDecoder::skimChangeCells(int columnCount) const
{
    // The change list as it stands in the bytes, read ahead without building anything: the original
    // and new values of every change up to the end of the list or the first item the checked path
    // would refuse anyway. A change record of millions of nulls is refused before one is built.
    const auto *begin = reinterpret_cast<const uchar *>(m_data.constData());
    RawCursor c{begin + m_reader.currentOffset(), begin + m_data.size()};
    qint64 cells = 0;
    int major = 0;
    quint64 changes = 0;
    const bool open = c.indefinite(4);
    if (!open && (!c.head(major, changes) || major != 4))
        return cells;
    for (quint64 i = 0; open || i < changes; ++i) {
        if (open && c.atBreak())
            break;
        quint64 n = 0;
        if (!c.head(major, n) || major != 4 || n != 3 || !c.skip(0))
            break;
        // The original row: an array of at most one value per column.
        const bool openRow = c.indefinite(4);
        if (!openRow && (!c.head(major, n) || major != 4 || n > quint64(columnCount)))
            break;
        quint64 values = 0;
        bool ok = true;
        for (; openRow || values < n; ++values) {
            if (openRow && c.atBreak())
                break;
            if (!(ok = c.skip(kCellSkimDepth)))
                break;
        }
        cells += qint64(values);
        if (!ok)
            break;
        // The new values: a map of column index to value.
        const bool openMap = c.indefinite(5);
        if (!openMap && (!c.head(major, n) || major != 5 || n > quint64(columnCount)))
            break;
        for (values = 0; openMap || values < n; ++values) {
            if (openMap && c.atBreak())
                break;
            if (!(ok = c.skip(0) && c.skip(kCellSkimDepth)))
                break;
        }
        cells += qint64(values);
        if (!ok || cells > m_cellsLeft)
            break;
    }
    return cells;
}

bool CborDecoder::readColumns(QList<Column> &columns)
{
    qsizetype declared = 0;
    if (!enterArray(m_limits.maxColumns, "the column list", &declared))
        return false;
    // A column takes five bytes at least (an array head, a name, a type code, a size and a flag).
    if (declared > 0)
        columns.reserve(qsizetype(qMin<qint64>(declared, (m_data.size() - m_reader.currentOffset()) / 5)));
    while (m_reader.hasNext()) {
        if (!checkReader())
            return false;
        if (columns.size() >= m_limits.maxColumns)
            return fail(DecodeError::TooLarge, QStringLiteral("more than %1 columns").arg(m_limits.maxColumns));
        if (!enterTuple(4, "a column"))
            return false;
        Column c;
        if (!m_reader.isString())
            return fail(DecodeError::WrongType, QStringLiteral("a column name is text"));
        if (!readText(c.name))
            return false;
        qint64 type = 0, size = 0;
        if (!readUnsigned(Column::kMaxTypeCode, type, "a type code"))
            return false;
        if (!readUnsigned(std::numeric_limits<int>::max(), size, "a column size"))
            return false;
        if (!m_reader.isBool())
            return checkReader() && fail(DecodeError::WrongType, QStringLiteral("the required flag is a boolean"));
        c.required = m_reader.toBool();
        m_reader.next();
        if (!leave())
            return false;
        c.type = int(type);
        c.size = int(size);
        columns.append(std::move(c));
    }
    if (!checkReader())
        return false;
    m_reader.leaveContainer();
    return checkReader();
}

bool CborDecoder::readRecordSet(Value &out, int depth)
{
    if (depth + 1 > m_limits.maxDepth)
        return fail(DecodeError::TooDeep, QStringLiteral("nesting deeper than %1").arg(m_limits.maxDepth));
    if (!enterTuple(2, "a record set"))
        return false;
    QList<Column> columns;
    if (!readColumns(columns))
        return false;
    const int columnCount = int(columns.size());
    RecordSet rs(std::move(columns));
    if (m_reader.isArray() && m_reader.isLengthKnown() && m_reader.length() <= quint64(m_limits.maxRows)
        && qint64(m_reader.length()) * columnCount > m_cellsLeft)
        return fail(DecodeError::TooLarge, QStringLiteral("%1 rows of %2 columns exceed the limit of %3 cells")
                                               .arg(m_reader.length()).arg(columnCount).arg(m_limits.maxCells));
    // A record set that is the whole answer (a SELECT's) ends with its row list: read the rows straight
    // from the bytes. Anything out of the ordinary leaves the reader where it is, for the checked path.
    if (depth == 0 && readRowsDirect(rs)) {
        m_finished = true;
        out = Value::recordSet(std::move(rs));
        return true;
    }
    qsizetype declaredRows = 0;
    if (!enterArray(m_limits.maxRows, "the row list", &declaredRows))
        return false;
    // Reserve only the rows the bytes left can fill (a row takes a byte, and a cell a byte, at least);
    // the text heap grows as it is filled. Another record set may follow this one in the same input.
    const qint64 remaining = m_data.size() - m_reader.currentOffset();
    if (declaredRows > 0)
        rs.reserve(qsizetype(qMin<qint64>(declaredRows, remaining / (columnCount + 1))));
    qsizetype rows = 0;
    while (m_reader.hasNext()) {
        if (!checkReader())
            return false;
        if (++rows > m_limits.maxRows)
            return fail(DecodeError::TooLarge, QStringLiteral("more than %1 rows").arg(m_limits.maxRows));
        if (!takeCells(columnCount, "the record set"))
            return false;
        qsizetype cells = 0;
        if (!enterArray(columnCount, "a row", &cells))
            return false;
        const qsizetype row = rs.appendRow();
        int col = 0;
        if (cells == columnCount) {
            // The common form: a definite-length row of exactly one cell per column. A reader fault
            // shows as an invalid item inside readCell, so no per-cell checks are needed here.
            for (; col < columnCount; ++col) {
                if (!readCell(rs, row, col, depth + 1))
                    return false;
            }
        }
        while (m_reader.hasNext()) {
            if (!checkReader())
                return false;
            if (col >= columnCount)
                return fail(DecodeError::Inconsistent, QStringLiteral("row %1 has more cells than columns").arg(row));
            if (!readCell(rs, row, col, depth + 1))
                return false;
            ++col;
        }
        if (!checkReader())
            return false;
        if (col != columnCount) {
            return fail(DecodeError::Inconsistent, QStringLiteral("row %1 has %2 cells for %3 columns")
                                                       .arg(row).arg(col).arg(columnCount));
        }
        m_reader.leaveContainer();
        if (!checkReader())
            return false;
    }
    if (!checkReader())
        return false;
    m_reader.leaveContainer();
    if (!checkReader() || !leave())
        return false;
    out = Value::recordSet(std::move(rs));
    return true;
}

bool CborDecoder::readRowsDirect(RecordSet &rs)
{
    // Only the forms our peers write: definite-length rows of one cell per column, each cell null, a
    // boolean, an integer of 64 bits, a double, a definite text or byte string or an 8-bit string.
    // Every limit holds as on the checked path; on any other form, or at a fault, the rows read so far
    // are dropped and false sends the caller down that path, which also words the error.
    const auto *begin = reinterpret_cast<const uchar *>(m_data.constData());
    RawCursor cursor{begin + m_reader.currentOffset(), begin + m_data.size()};
    const uchar *&p = cursor.p;
    const uchar *const end = cursor.end;
    const auto head = [&cursor](int &major, quint64 &v) { return cursor.head(major, v); };
    const int columnCount = rs.columnCount();
    const auto giveUp = [&] {
        rs = RecordSet(rs.columns());
        return false;
    };
    int major = 0;
    quint64 rows = 0;
    if (columnCount == 0 || !head(major, rows) || major != 4 || rows > quint64(m_limits.maxRows)
        || qint64(rows) * columnCount > m_cellsLeft)
        return false;
    const qint64 remaining = end - p;
    if (rows > 0 && qint64(rows) * columnCount <= remaining)
        rs.reserve(qsizetype(rows), remaining);
    constexpr quint64 kMaxInteger = quint64(std::numeric_limits<qint64>::max());
    for (quint64 r = 0; r < rows; ++r) {
        quint64 cells = 0;
        if (!head(major, cells) || major != 4 || cells != quint64(columnCount))
            return giveUp();
        const qsizetype row = rs.appendRow();
        for (int c = 0; c < columnCount; ++c) {
            quint64 v = 0;
            const uchar lead = p < end ? *p : 0;
            if (!head(major, v))
                return giveUp();
            Value::Kind kind = Value::Kind::Null;
            switch (major) {
            case 0:
                if (v > kMaxInteger)
                    return giveUp();
                rs.setValue(row, c, Value::integer(qint64(v)));
                continue;
            case 1:
                if (v > kMaxInteger)
                    return giveUp();
                rs.setValue(row, c, Value::integer(-1 - qint64(v)));
                continue;
            case 2:
                kind = Value::Kind::Bytes;
                break;
            case 3:
                kind = Value::Kind::Text;
                break;
            case 6:
                if (v != wire::kTagString8 || !head(major, v) || major != 2)
                    return giveUp();
                kind = Value::Kind::String;
                break;
            case 7:
                if (lead == 0xF6)
                    continue; // null
                if (lead == 0xF4 || lead == 0xF5) {
                    rs.setValue(row, c, Value::boolean(lead == 0xF5));
                    continue;
                }
                if (lead == 0xFB) {
                    double d;
                    std::memcpy(&d, &v, sizeof d);
                    rs.setValue(row, c, Value::floating(d));
                    continue;
                }
                return giveUp();
            default:
                return giveUp();
            }
            // A text, byte or 8-bit string of v bytes.
            if (v > quint64(m_limits.maxStringBytes) || v > quint64(end - p))
                return giveUp();
            char *target = rs.allocateBytes(row, c, kind, qsizetype(v));
            std::memcpy(target, p, size_t(v));
            p += v;
            if (kind == Value::Kind::Text && !Utf8::isValid(QByteArrayView(target, qsizetype(v))))
                return giveUp();
        }
    }
    // The row list closes the record set, and the record set is the whole input.
    if (p != end)
        return giveUp();
    m_cellsLeft -= qint64(rows) * columnCount;
    return true;
}

bool CborDecoder::readCell(RecordSet &rs, qsizetype row, int column, int depth)
{
    Value::Kind kind = Value::Kind::Null;
    if (m_reader.isString()) {
        kind = Value::Kind::Text;
    } else if (m_reader.isByteArray()) {
        kind = Value::Kind::Bytes;
    } else if (m_reader.isTag() && quint64(m_reader.toTag()) == wire::kTagString8) {
        if (!m_reader.next() || !checkReader())
            return checkReader() && fail(DecodeError::Truncated, QStringLiteral("tag without content"));
        if (!m_reader.isByteArray())
            return fail(DecodeError::WrongType, QStringLiteral("an 8-bit string is a byte string"));
        kind = Value::Kind::String;
    } else {
        Value v;
        if (!readValue(v, depth, true))
            return false;
        if (!v.isNull())
            rs.setValue(row, column, v);
        return true;
    }
    // Strings go straight into the record set's heap: no QString per cell on the way in.
    if (!m_reader.isLengthKnown()) {
        // Our peers never write strings in chunks; accept them the slow way.
        if (kind == Value::Kind::Text) {
            QString text;
            if (!readText(text))
                return false;
            rs.setBytes(row, column, kind, text.toUtf8());
        } else {
            QByteArray bytes;
            if (!readBytes(bytes))
                return false;
            rs.setBytes(row, column, kind, bytes);
        }
        return true;
    }
    const quint64 length = m_reader.length();
    if (length > quint64(m_limits.maxStringBytes))
        return fail(DecodeError::TooLarge, QStringLiteral("string of %1 bytes, limit %2").arg(length).arg(m_limits.maxStringBytes));
    if (length > quint64(m_data.size() - m_reader.currentOffset()))
        return fail(DecodeError::Truncated, QStringLiteral("string longer than the input"));
    char *target = rs.allocateBytes(row, column, kind, qsizetype(length));
    qsizetype got = 0;
    for (;;) {
        const auto chunk = m_reader.readStringChunk(target + got, qsizetype(length) - got);
        if (chunk.status == QCborStreamReader::Error) {
            rs.setValue(row, column, Value());
            return checkReader() && fail(DecodeError::Malformed, QStringLiteral("bad string"));
        }
        if (chunk.status == QCborStreamReader::EndOfString)
            break;
        got += chunk.data;
    }
    if (got != qsizetype(length))
        return fail(DecodeError::Malformed, QStringLiteral("string shorter than declared"));
    if (kind == Value::Kind::Text && !Utf8::isValid(QByteArrayView(target, got)))
        return fail(DecodeError::Malformed, QStringLiteral("text is not valid UTF-8"));
    return true;
}

bool CborDecoder::readDelta(Value &out, int depth)
{
    if (depth + 1 > m_limits.maxDepth)
        return fail(DecodeError::TooDeep, QStringLiteral("nesting deeper than %1").arg(m_limits.maxDepth));
    if (!enterTuple(2, "a delta"))
        return false;
    QList<Column> columns;
    if (!readColumns(columns))
        return false;
    const int columnCount = int(columns.size());
    Delta delta(std::move(columns));
    if (m_reader.isArray() && skimChangeCells(columnCount) > m_cellsLeft)
        return fail(DecodeError::TooLarge, QStringLiteral("the change record exceeds the limit of %1 cells").arg(m_limits.maxCells));
    qsizetype declared = 0;
    if (!enterArray(m_limits.maxChanges, "the change list", &declared))
        return false;
    qsizetype count = 0;
    while (m_reader.hasNext()) {
        if (!checkReader())
            return false;
        if (++count > m_limits.maxChanges)
            return fail(DecodeError::TooLarge, QStringLiteral("more than %1 changes").arg(m_limits.maxChanges));
        if (!enterTuple(3, "a change"))
            return false;
        Delta::Change change;
        qint64 action = 0;
        if (!readUnsigned(2, action, "an action"))
            return false;
        change.action = Delta::Action(action);
        qsizetype originals = 0;
        if (!enterArray(columnCount, "the original row", &originals))
            return false;
        while (m_reader.hasNext()) {
            if (!checkReader())
                return false;
            if (change.original.size() >= columnCount)
                return fail(DecodeError::Inconsistent, QStringLiteral("more original values than columns"));
            if (!takeCells(1, "the change record"))
                return false;
            Value v;
            if (!readValue(v, depth + 1, true))
                return false;
            change.original.append(std::move(v));
        }
        if (!checkReader())
            return false;
        m_reader.leaveContainer();
        if (!checkReader())
            return false;
        if (!m_reader.isMap())
            return fail(DecodeError::WrongType, QStringLiteral("a change's new values are a map"));
        if (m_reader.isLengthKnown() && m_reader.length() > quint64(columnCount))
            return fail(DecodeError::Inconsistent, QStringLiteral("more new values than columns"));
        if (!m_reader.enterContainer() || !checkReader())
            return checkReader() && fail(DecodeError::Malformed, QStringLiteral("cannot enter map"));
        while (m_reader.hasNext()) {
            if (!checkReader())
                return false;
            if (change.values.size() >= columnCount)
                return fail(DecodeError::Inconsistent, QStringLiteral("more new values than columns"));
            if (!takeCells(1, "the change record"))
                return false;
            qint64 column = 0;
            if (!readUnsigned(qMax(0, columnCount - 1), column, "a column index"))
                return false;
            Value v;
            if (!readValue(v, depth + 1, true))
                return false;
            change.values.append({int(column), std::move(v)});
        }
        if (!checkReader())
            return false;
        m_reader.leaveContainer();
        if (!leave())
            return false;
        delta.append(std::move(change));
    }
    if (!checkReader())
        return false;
    m_reader.leaveContainer();
    if (!checkReader() || !leave())
        return false;
    const QString broken = delta.checkSanity();
    if (!broken.isEmpty())
        return fail(DecodeError::Inconsistent, broken);
    out = Value::delta(std::move(delta));
    return true;
}

} // namespace kw::rpc
