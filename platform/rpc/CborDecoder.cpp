/*
 * Decodes exactly one protocol value from untrusted CBOR bytes into a Value, with
 * QCborStreamReader doing the low-level parsing. decodeValue checks the input size, hands the
 * whole buffer to the reader and calls readValue, which dispatches on the item type: scalars are
 * read by small helpers, tags go to readTagged, and maps go to readRecord, all passing a nesting
 * depth down. Decoding stops at the first fault, and m_status keeps only that first fault, so
 * callers just return false up the stack. The fixed-shape tuples of the protocol are read with
 * enterArray, enterTuple and leave. m_finished tells decodeValue that the whole input has already
 * been consumed, so its trailing-bytes check is skipped.
 */
#include "CborDecoder.h"

#include "Delta.h"
#include "Record.h"
#include "RecordSet.h"
#include "Utf8.h"
#include "WireTags.h"

#include <QSet>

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

// fromRawData wraps the caller's bytes without copying them, which is why the data must outlive
// the decoder. m_cellsLeft starts at the full maxCells budget and is shared by every record set
// and change record in the value.
CborDecoder::CborDecoder(QByteArrayView data, const DecodeLimits &limits)
    : m_data(QByteArray::fromRawData(data.data(), data.size())), m_limits(limits), m_cellsLeft(limits.maxCells)
{
}

DecodeStatus CborDecoder::decodeValue(Value &out)
{
    // The size check comes before the reader sees any byte, so oversized input is refused without
    // being parsed at all.
    if (m_data.size() > m_limits.maxInputBytes) {
        fail(DecodeError::TooLarge, QStringLiteral("input of %1 bytes exceeds the limit of %2")
                                         .arg(m_data.size()).arg(m_limits.maxInputBytes));
        return m_status;
    }
    // An empty input is reported as Truncated rather than Malformed.
    if (m_data.isEmpty()) {
        fail(DecodeError::Truncated, QStringLiteral("empty input"));
        return m_status;
    }
    // The reader gets the whole buffer at once, so an end-of-file error from it can only mean the
    // input stopped inside a value.
    m_reader.addData(m_data);
    if (!readValue(out, 0, false))
        return m_status;
    // A top-level record set whose rows readRowsDirect read straight from the bytes leaves the
    // reader behind those rows. The offset test below would then misfire, and readRowsDirect has
    // already confirmed that it ended exactly at the end of the input.
    if (m_finished)
        return m_status;
    // Either condition means the input holds more after the value: the offset stops short of the
    // end, or the reader still sees another item.
    if (m_reader.currentOffset() != m_data.size() || m_reader.type() != QCborStreamReader::Invalid) {
        fail(DecodeError::TrailingData, QStringLiteral("bytes after the value"));
    }
    return m_status;
}

// Only the first fault is kept: the later calls made while callers unwind, such as "checkReader()
// && fail(...)", leave the original error and offset in place. It always returns false, so callers
// can write "return fail(...)".
bool CborDecoder::fail(DecodeError error, const QString &message)
{
    // The offset is where decoding stopped: the start of the offending item, or just inside it.
    if (m_status.ok())
        m_status = {error, m_reader.currentOffset(), message};
    return false;
}

// This runs after each reader step. Because of the "checkReader() && fail(...)" pattern, a reader
// error is reported as itself, and the more specific message is used only when the reader had no
// error.
bool CborDecoder::checkReader()
{
    const QCborError err = m_reader.lastError();
    if (err.c == QCborError::NoError)
        return true;
    if (err.c == QCborError::EndOfFile)
        return fail(DecodeError::Truncated, QStringLiteral("input ends inside a value"));
    return fail(DecodeError::Malformed, err.toString());
}

// depth counts the containers entered so far. scalarOnly is true for cells of record sets and
// change records, where records, record sets, deltas and exceptions are refused.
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
        // Null and booleans have no helper, so the reader is advanced here, and any fault of that
        // step is passed up through checkReader.
        m_reader.next();
        return checkReader();
    case QCborStreamReader::Tag:
        return readTagged(out, depth, scalarOnly);
    case QCborStreamReader::Map:
        if (scalarOnly)
            return fail(DecodeError::WrongType, QStringLiteral("a record where a scalar belongs"));
        return readRecord(out, depth);
    case QCborStreamReader::Array:
        // Arrays appear only inside tagged forms (currency, record set, delta, column), so a bare
        // one is refused.
        return fail(DecodeError::WrongType, QStringLiteral("a bare array is not a value"));
    // If the reader reports an error, that error is used; if not, the input simply ran out where
    // an item was expected.
    case QCborStreamReader::Invalid:
        if (!checkReader())
            return false;
        return fail(DecodeError::Truncated, QStringLiteral("input ends where a value belongs"));
    }
    return fail(DecodeError::Malformed, QStringLiteral("unknown item"));
}

// The reader is on the tag itself: it is stepped onto the tagged item before the switch.
bool CborDecoder::readTagged(Value &out, int depth, bool scalarOnly)
{
    const quint64 tag = quint64(m_reader.toTag());
    // A failed step is reported as the reader's own error if it has one, and otherwise as
    // Truncated.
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
    // Worked example: integer seconds 86400 gives 86400000 ms, and float seconds 1.5 rounds to
    // 1500 ms. NaN and infinities fail the isfinite test.
    case wire::kTagEpochDateTime: {
        qint64 ms = 0;
        if (m_reader.isInteger()) {
            qint64 seconds = 0;
            if (!readInteger(seconds))
                return false;
            // The range is checked in seconds before the multiplication, so seconds * 1000 cannot
            // overflow qint64.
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
    // Only the mantissa is kept: [-4, 12345] becomes Value::currency(12345), which is 1.2345. Any
    // other exponent is refused rather than rescaled.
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
        // enterTuple has already fixed the length at two, so leave here just closes the array.
        if (!leave())
            return false;
        out = Value::currency(mantissa);
        return true;
    }
    // depth is passed on so that readRecordSet can apply maxDepth itself.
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

// A definite length is checked against limit before the array is entered; for example, with limit
// 100 a declared 101 fails before any item is read. An indefinite length gives *declared = -1, so
// callers must still count items as they read them.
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

// The array must have a definite length of exactly size: an indefinite array is refused even when
// it holds the right number of items.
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

// Used after the last expected item of a tuple: any extra item is Inconsistent, and only then is
// the container closed.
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
    // Depth is checked before entering, so nothing is allocated for a map that is nested too deep.
    if (depth + 1 > m_limits.maxDepth)
        return fail(DecodeError::TooDeep, QStringLiteral("nesting deeper than %1").arg(m_limits.maxDepth));
    // A definite member count is refused up front. An indefinite map is bounded by the running
    // count in the loop.
    if (m_reader.isLengthKnown() && m_reader.length() > quint64(m_limits.maxMembers))
        return fail(DecodeError::TooLarge, QStringLiteral("record declares %1 members, limit %2")
                                               .arg(m_reader.length()).arg(m_limits.maxMembers));
    if (!m_reader.enterContainer() || !checkReader())
        return checkReader() && fail(DecodeError::Malformed, QStringLiteral("cannot enter record"));
    Record record;
    // Names are checked by hashing: a lookup in the record itself would make a large record quadratic.
    QSet<QString> names;
    qsizetype members = 0;
    // hasNext is also false after a reader error, which is why checkReader follows the loop.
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
        // The member name is cut to 64 characters in the message, so a huge duplicate name cannot
        // blow up the error text.
        if (names.contains(name))
            return fail(DecodeError::Inconsistent, QStringLiteral("member \"%1\" appears twice").arg(name.left(64)));
        names.insert(name);
        Value v;
        if (!readValue(v, depth + 1, false))
            return false;
        // By this point the set has already proven the name distinct.
        record.appendUnique(std::move(name), std::move(v));
    }
    if (!checkReader())
        return false;
    m_reader.leaveContainer();
    if (!checkReader())
        return false;
    out = Value::record(std::move(record));
    return true;
}

bool CborDecoder::readText(QString &out)
{
    // Both length checks, against the string limit and against the bytes left in the input, run
    // before Qt allocates anything for a definite-length text. Chunked text has no length up front
    // and is bounded chunk by chunk in the loop.
    if (m_reader.isLengthKnown() && m_reader.length() > quint64(m_limits.maxStringBytes))
        return fail(DecodeError::TooLarge, QStringLiteral("text of %1 bytes, limit %2")
                                               .arg(m_reader.length()).arg(m_limits.maxStringBytes));
    if (m_reader.isLengthKnown() && m_reader.length() > quint64(m_data.size() - m_reader.currentOffset()))
        return fail(DecodeError::Truncated, QStringLiteral("text longer than the input"));
    // Never keep a value once a chunk failed: Qt hands back a partial string alongside the error.
    auto chunk = m_reader.readString();
    while (chunk.status == QCborStreamReader::Ok) {
        // The running total is checked before each append, so chunked text cannot grow past the
        // limit.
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

// Same shape and limits as readText, for raw byte strings.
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

// Only 64-bit signed values pass; larger unsigned or smaller negative values are OutOfRange. On
// success the reader is advanced past the integer.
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

// Only major type 0 is accepted, so a negative integer is WrongType rather than OutOfRange. max is
// inclusive: an action read with max 2 refuses 3. This reads type codes, column sizes, actions and
// column indices.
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

// Half and single floats are widened to double, which holds them exactly; any other item is
// WrongType. This reads both plain floats and float date-time seconds.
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
