#include "CborDecoder.h"

#include "Delta.h"
#include "Record.h"
#include "RecordSet.h"
#include "Utf8.h"
#include "WireTags.h"

#include <cmath>
#include <limits>

// This is the security gate for every byte that comes off the network: nothing here may assume the
// input is well formed. Every count is checked against DecodeLimits before anything is allocated for it,
// nesting is bounded before a container is entered, and the first fault stops the decode.
//
// Wire form (CBOR, RFC 8949). "scalar" = any of the first nine rows.
//
// | Kind         | CBOR item                                                                  |
// |--------------|----------------------------------------------------------------------------|
// | null         | simple value null (0xF6)                                                   |
// | text         | text string (major type 3), UTF-8                                          |
// | 8-bit string | tag 47001, then a byte string                                              |
// | integer      | unsigned / negative integer (major 0 / 1), within signed 64 bits           |
// | boolean      | false / true (0xF4 / 0xF5)                                                 |
// | float        | half / single / double float (written as double)                           |
// | currency     | tag 4, then [-4, integer mantissa]  (value = mantissa / 10000)             |
// | date-time    | tag 1, then integer seconds or float seconds since 1970, no zone           |
// | bytes        | byte string (major type 2)                                                 |
// | exception    | tag 47002, then a text string                                              |
// | record       | map of text keys to values                                                 |
// | record set   | tag 47003, then [columns, rows]; rows = array of arrays of exactly one     |
// |              | scalar per column                                                          |
// | delta        | tag 47004, then [columns, changes]; change = [action 0/1/2, original,      |
// |              | map of column index to new scalar]                                         |
// | column       | [name text, type code 0..51, size >= 0, required boolean]                  |

namespace kw::rpc {

CborDecoder::CborDecoder(QByteArrayView data, const DecodeLimits &limits)
    : m_data(QByteArray::fromRawData(data.data(), data.size())), m_limits(limits)
{
}

DecodeStatus CborDecoder::decodeValue(Value &out)
{
    if (m_data.size() > m_limits.maxInputBytes) {
        fail(DecodeError::TooLarge, QStringLiteral("input of %1 bytes exceeds the limit of %2")
                                         .arg(m_data.size()).arg(m_limits.maxInputBytes));
        return m_status;
    }
    if (m_data.isEmpty()) {
        fail(DecodeError::Truncated, QStringLiteral("empty input"));
        return m_status;
    }
    m_reader.addData(m_data);
    if (!readValue(out, 0, false))
        return m_status;
    if (m_reader.currentOffset() != m_data.size() || m_reader.type() != QCborStreamReader::Invalid) {
        fail(DecodeError::TrailingData, QStringLiteral("bytes after the value"));
    }
    return m_status;
}

bool CborDecoder::fail(DecodeError error, const QString &message)
{
    // The offset is where decoding stopped: the start of the offending item, or just inside it.
    if (m_status.ok())
        m_status = {error, m_reader.currentOffset(), message};
    return false;
}

bool CborDecoder::checkReader()
{
    const QCborError err = m_reader.lastError();
    if (err.c == QCborError::NoError)
        return true;
    if (err.c == QCborError::EndOfFile)
        return fail(DecodeError::Truncated, QStringLiteral("input ends inside a value"));
    return fail(DecodeError::Malformed, err.toString());
}

bool CborDecoder::readValue(Value &out, int depth, bool scalarOnly)
{
    if (!checkReader())
        return false;
    switch (m_reader.type()) {
    case QCborStreamReader::UnsignedInteger:
    case QCborStreamReader::NegativeInteger: {
        qint64 n = 0;
        if (!readInteger(n))
            return false;
        out = Value::integer(n);
        return true;
    }
    case QCborStreamReader::ByteArray: {
        QByteArray b;
        if (!readBytes(b))
            return false;
        out = Value::bytes(std::move(b));
        return true;
    }
    case QCborStreamReader::String: {
        QString s;
        if (!readText(s))
            return false;
        out = Value::text(std::move(s));
        return true;
    }
    case QCborStreamReader::Float16:
    case QCborStreamReader::Float:
    case QCborStreamReader::Double: {
        double d = 0;
        if (!readNumberAsDouble(d))
            return false;
        out = Value::floating(d);
        return true;
    }
    case QCborStreamReader::SimpleType:
        if (m_reader.isNull()) {
            out = Value();
        } else if (m_reader.isBool()) {
            out = Value::boolean(m_reader.toBool());
        } else {
            return fail(DecodeError::WrongType, QStringLiteral("simple value %1 is not part of the protocol")
                                                    .arg(int(m_reader.toSimpleType())));
        }
        m_reader.next();
        return checkReader();
    case QCborStreamReader::Tag:
        return readTagged(out, depth, scalarOnly);
    case QCborStreamReader::Map:
        if (scalarOnly)
            return fail(DecodeError::WrongType, QStringLiteral("a record where a scalar belongs"));
        return readRecord(out, depth);
    case QCborStreamReader::Array:
        return fail(DecodeError::WrongType, QStringLiteral("a bare array is not a value"));
    case QCborStreamReader::Invalid:
        if (!checkReader())
            return false;
        return fail(DecodeError::Truncated, QStringLiteral("input ends where a value belongs"));
    }
    return fail(DecodeError::Malformed, QStringLiteral("unknown item"));
}

bool CborDecoder::readTagged(Value &out, int depth, bool scalarOnly)
{
    const quint64 tag = quint64(m_reader.toTag());
    if (!m_reader.next() || !checkReader())
        return checkReader() && fail(DecodeError::Truncated, QStringLiteral("tag without content"));
    switch (tag) {
    case wire::kTagString8: {
        if (!m_reader.isByteArray())
            return fail(DecodeError::WrongType, QStringLiteral("an 8-bit string is a byte string"));
        QByteArray b;
        if (!readBytes(b))
            return false;
        out = Value::string(std::move(b));
        return true;
    }
    case wire::kTagException: {
        if (!m_reader.isString())
            return fail(DecodeError::WrongType, QStringLiteral("an exception is a text string"));
        QString s;
        if (!readText(s))
            return false;
        if (scalarOnly)
            return fail(DecodeError::WrongType, QStringLiteral("an exception where a scalar belongs"));
        out = Value::exception(std::move(s));
        return true;
    }
    case wire::kTagEpochDateTime: {
        qint64 ms = 0;
        if (m_reader.isInteger()) {
            qint64 seconds = 0;
            if (!readInteger(seconds))
                return false;
            if (seconds < wire::kMinDateTimeMs / 1000 || seconds > wire::kMaxDateTimeMs / 1000)
                return fail(DecodeError::OutOfRange, QStringLiteral("date-time outside years 1 to 9999"));
            ms = seconds * 1000;
        } else if (m_reader.isFloat16() || m_reader.isFloat() || m_reader.isDouble()) {
            double seconds = 0;
            if (!readNumberAsDouble(seconds))
                return false;
            const double msd = std::round(seconds * 1000.0);
            if (!std::isfinite(msd) || msd < double(wire::kMinDateTimeMs) || msd > double(wire::kMaxDateTimeMs))
                return fail(DecodeError::OutOfRange, QStringLiteral("date-time outside years 1 to 9999"));
            ms = qint64(msd);
        } else {
            return fail(DecodeError::WrongType, QStringLiteral("a date-time is a number of seconds"));
        }
        out = Value::dateTimeMs(ms);
        return true;
    }
    case wire::kTagDecimalFraction: {
        if (!enterTuple(2, "currency"))
            return false;
        qint64 exponent = 0, mantissa = 0;
        if (!m_reader.isInteger())
            return fail(DecodeError::WrongType, QStringLiteral("currency exponent is an integer"));
        if (!readInteger(exponent))
            return false;
        if (exponent != wire::kCurrencyExponent)
            return fail(DecodeError::OutOfRange, QStringLiteral("currency exponent must be -4"));
        if (!m_reader.isInteger())
            return fail(DecodeError::WrongType, QStringLiteral("currency mantissa is an integer"));
        if (!readInteger(mantissa))
            return false;
        if (!leave())
            return false;
        out = Value::currency(mantissa);
        return true;
    }
    case wire::kTagRecordSet:
        if (scalarOnly)
            return fail(DecodeError::WrongType, QStringLiteral("a record set where a scalar belongs"));
        return readRecordSet(out, depth);
    case wire::kTagDelta:
        if (scalarOnly)
            return fail(DecodeError::WrongType, QStringLiteral("a delta where a scalar belongs"));
        return readDelta(out, depth);
    default:
        return fail(DecodeError::WrongType, QStringLiteral("tag %1 is not part of the protocol").arg(tag));
    }
}

bool CborDecoder::enterArray(qsizetype limit, const char *what, qsizetype *declared)
{
    if (!checkReader())
        return false;
    if (!m_reader.isArray())
        return fail(DecodeError::WrongType, QStringLiteral("%1 is an array").arg(QLatin1StringView(what)));
    *declared = -1;
    if (m_reader.isLengthKnown()) {
        const quint64 n = m_reader.length();
        if (n > quint64(limit))
            return fail(DecodeError::TooLarge, QStringLiteral("%1 declares %2 items, limit %3")
                                                   .arg(QLatin1StringView(what)).arg(n).arg(limit));
        *declared = qsizetype(n);
    }
    if (!m_reader.enterContainer())
        return checkReader() && fail(DecodeError::Malformed, QStringLiteral("cannot enter array"));
    return checkReader();
}

bool CborDecoder::enterTuple(qsizetype size, const char *what)
{
    if (!checkReader())
        return false;
    if (!m_reader.isArray() || !m_reader.isLengthKnown() || m_reader.length() != quint64(size))
        return fail(DecodeError::WrongType, QStringLiteral("%1 is an array of %2 items")
                                                .arg(QLatin1StringView(what)).arg(size));
    if (!m_reader.enterContainer())
        return checkReader() && fail(DecodeError::Malformed, QStringLiteral("cannot enter array"));
    return checkReader();
}

bool CborDecoder::leave()
{
    if (!checkReader())
        return false;
    if (m_reader.hasNext())
        return fail(DecodeError::Inconsistent, QStringLiteral("more items than the protocol allows"));
    if (!checkReader())
        return false;
    m_reader.leaveContainer();
    return checkReader();
}

bool CborDecoder::readRecord(Value &out, int depth)
{
    if (depth + 1 > m_limits.maxDepth)
        return fail(DecodeError::TooDeep, QStringLiteral("nesting deeper than %1").arg(m_limits.maxDepth));
    if (m_reader.isLengthKnown() && m_reader.length() > quint64(m_limits.maxMembers))
        return fail(DecodeError::TooLarge, QStringLiteral("record declares %1 members, limit %2")
                                               .arg(m_reader.length()).arg(m_limits.maxMembers));
    if (!m_reader.enterContainer() || !checkReader())
        return checkReader() && fail(DecodeError::Malformed, QStringLiteral("cannot enter record"));
    Record record;
    qsizetype members = 0;
    while (m_reader.hasNext()) {
        if (!checkReader())
            return false;
        if (++members > m_limits.maxMembers)
            return fail(DecodeError::TooLarge, QStringLiteral("record has more than %1 members").arg(m_limits.maxMembers));
        if (!m_reader.isString())
            return checkReader() && fail(DecodeError::WrongType, QStringLiteral("a member name is text"));
        QString name;
        if (!readText(name))
            return false;
        if (record.contains(name))
            return fail(DecodeError::Inconsistent, QStringLiteral("member \"%1\" appears twice").arg(name));
        Value v;
        if (!readValue(v, depth + 1, false))
            return false;
        record.insert(name, std::move(v));
    }
    if (!checkReader())
        return false;
    m_reader.leaveContainer();
    if (!checkReader())
        return false;
    out = Value::record(std::move(record));
    return true;
}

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

bool CborDecoder::readText(QString &out)
{
    if (m_reader.isLengthKnown() && m_reader.length() > quint64(m_limits.maxStringBytes))
        return fail(DecodeError::TooLarge, QStringLiteral("text of %1 bytes, limit %2")
                                               .arg(m_reader.length()).arg(m_limits.maxStringBytes));
    if (m_reader.isLengthKnown() && m_reader.length() > quint64(m_data.size() - m_reader.currentOffset()))
        return fail(DecodeError::Truncated, QStringLiteral("text longer than the input"));
    // Never keep a value once a chunk failed: Qt hands back a partial string alongside the error.
    auto chunk = m_reader.readString();
    while (chunk.status == QCborStreamReader::Ok) {
        if (out.size() + chunk.data.size() > m_limits.maxStringBytes)
            return fail(DecodeError::TooLarge, QStringLiteral("text beyond %1 bytes").arg(m_limits.maxStringBytes));
        out += chunk.data;
        chunk = m_reader.readString();
    }
    if (chunk.status == QCborStreamReader::Error) {
        out.clear();
        return checkReader() && fail(DecodeError::Malformed, QStringLiteral("bad text string"));
    }
    return true;
}

bool CborDecoder::readBytes(QByteArray &out)
{
    if (m_reader.isLengthKnown() && m_reader.length() > quint64(m_limits.maxStringBytes))
        return fail(DecodeError::TooLarge, QStringLiteral("byte string of %1 bytes, limit %2")
                                               .arg(m_reader.length()).arg(m_limits.maxStringBytes));
    if (m_reader.isLengthKnown() && m_reader.length() > quint64(m_data.size() - m_reader.currentOffset()))
        return fail(DecodeError::Truncated, QStringLiteral("byte string longer than the input"));
    auto chunk = m_reader.readByteArray();
    while (chunk.status == QCborStreamReader::Ok) {
        if (out.size() + chunk.data.size() > m_limits.maxStringBytes)
            return fail(DecodeError::TooLarge, QStringLiteral("byte string beyond %1 bytes").arg(m_limits.maxStringBytes));
        out += chunk.data;
        chunk = m_reader.readByteArray();
    }
    if (chunk.status == QCborStreamReader::Error) {
        out.clear();
        return checkReader() && fail(DecodeError::Malformed, QStringLiteral("bad byte string"));
    }
    return true;
}

bool CborDecoder::readInteger(qint64 &out)
{
    if (m_reader.isUnsignedInteger()) {
        const quint64 u = m_reader.toUnsignedInteger();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return fail(DecodeError::OutOfRange, QStringLiteral("integer above 2^63-1"));
        out = qint64(u);
    } else if (m_reader.isNegativeInteger()) {
        // CBOR stores -1 - n; n up to 2^63-1 gives the smallest qint64.
        const quint64 n = quint64(m_reader.toNegativeInteger()) - 1;
        if (n > quint64(std::numeric_limits<qint64>::max()))
            return fail(DecodeError::OutOfRange, QStringLiteral("integer below -2^63"));
        out = -1 - qint64(n);
    } else {
        return fail(DecodeError::WrongType, QStringLiteral("an integer belongs here"));
    }
    m_reader.next();
    return checkReader();
}

bool CborDecoder::readUnsigned(qint64 max, qint64 &out, const char *what)
{
    if (!checkReader())
        return false;
    if (!m_reader.isUnsignedInteger())
        return fail(DecodeError::WrongType, QStringLiteral("%1 is an unsigned integer").arg(QLatin1StringView(what)));
    const quint64 u = m_reader.toUnsignedInteger();
    if (u > quint64(max))
        return fail(DecodeError::OutOfRange, QStringLiteral("%1 %2 above %3").arg(QLatin1StringView(what)).arg(u).arg(max));
    out = qint64(u);
    m_reader.next();
    return checkReader();
}

bool CborDecoder::readNumberAsDouble(double &out)
{
    if (m_reader.isFloat16())
        out = double(float(m_reader.toFloat16()));
    else if (m_reader.isFloat())
        out = double(m_reader.toFloat());
    else if (m_reader.isDouble())
        out = m_reader.toDouble();
    else
        return fail(DecodeError::WrongType, QStringLiteral("a float belongs here"));
    m_reader.next();
    return checkReader();
}

} // namespace kw::rpc
