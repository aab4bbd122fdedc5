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

bool CborDecoder::readColumns(QList<Column> &columns)
{
    qsizetype declared = 0;
    if (!enterArray(m_limits.maxColumns, "the column list", &declared))
        return false;
    if (declared > 0)
        columns.reserve(declared);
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
        && qint64(m_reader.length()) * columnCount > m_limits.maxCells)
        return fail(DecodeError::TooLarge, QStringLiteral("%1 rows of %2 columns exceed %3 cells")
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
    // Reserve only what the remaining input could possibly hold: one byte per cell at least.
    const qint64 remaining = m_data.size() - m_reader.currentOffset();
    if (declaredRows > 0 && qint64(declaredRows) * qMax(1, columnCount) <= remaining)
        rs.reserve(declaredRows, remaining);
    qsizetype rows = 0;
    while (m_reader.hasNext()) {
        if (!checkReader())
            return false;
        if (++rows > m_limits.maxRows)
            return fail(DecodeError::TooLarge, QStringLiteral("more than %1 rows").arg(m_limits.maxRows));
        if (qint64(rows) * columnCount > m_limits.maxCells)
            return fail(DecodeError::TooLarge, QStringLiteral("more than %1 cells").arg(m_limits.maxCells));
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
    const uchar *p = begin + m_reader.currentOffset();
    const uchar *const end = begin + m_data.size();
    const auto head = [&](int &major, quint64 &v) {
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
    };
    const int columnCount = rs.columnCount();
    const auto giveUp = [&] {
        rs = RecordSet(rs.columns());
        return false;
    };
    int major = 0;
    quint64 rows = 0;
    if (columnCount == 0 || !head(major, rows) || major != 4 || rows > quint64(m_limits.maxRows)
        || qint64(rows) * columnCount > m_limits.maxCells)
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
