/*
 * Turns values into CBOR and back, and reads the envelope of a call. Encoding goes through a small
 * writer that appends straight to a byte array; each kind of value is written by one recursive
 * switch. Record sets can also be written in two pieces, a header first and rows later, which join
 * into the same bytes a whole encode gives. Decoding is handed to the decoder under the caller's
 * limits. peekFunction finds a call's function name without decoding the parameters.
 */
#include "Codec.h"

#include "CborDecoder.h"
#include "Delta.h"
#include "Record.h"
#include "RecordSet.h"
#include "WireTags.h"

#include <QCborStreamReader>
#include <QtEndian>

#include <cstring>
#include <optional>

namespace kw::rpc {

namespace {

// A CBOR writer straight into a byte array: definite lengths only, the shortest head for every
// count and integer, doubles as eight bytes (what the decoder and older peers read). A record set of
// 100,000 rows is over a million items; a stream writer on a QBuffer costs a virtual write per item.
class CborWriter
{
public:
    /// Appends to \a out; finish() must be called before \a out is read again.
    explicit CborWriter(QByteArray &out) : m_out(out), m_size(out.size()) {}
    // The writer keeps a reference to the array and its own count of bytes written, so a copy
    // would write over the same bytes from a count that falls out of step.
    CborWriter(const CborWriter &) = delete;
    CborWriter &operator=(const CborWriter &) = delete;

    /// Cuts \a out to what was written (it grows ahead in steps).
    void finish() { m_out.truncate(m_size); }

    // CBOR major types 4, 5 and 6: for example, startArray(2) writes the single byte 0x82.
    void startArray(quint64 count) { head(4, count); }
    void startMap(quint64 count) { head(5, count); }
    void tag(quint64 tag) { head(6, tag); }
    void null() { *room(1) = char(0xF6); }
    void boolean(bool b) { *room(1) = char(b ? 0xF5 : 0xF4); }
    // Negative numbers use major type 1 with the value -1 - i: -1 becomes 0x20 and -500 becomes
    // 499, written 0x39 0x01 0xF3. For the smallest qint64 this gives the largest qint64, so it
    // does not overflow.
    void integer(qint64 i)
    {
        if (i >= 0)
            head(0, quint64(i));
        else
            head(1, quint64(-1 - i));
    }
    void floating(double d)
    {
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        // Head 0xFB marks an eight-byte float; its bits are copied out and written big-endian.
        char *p = room(9);
        p[0] = char(0xFB);
        qToBigEndian(bits, p + 1);
    }
    void text(QByteArrayView utf8) { string(3, utf8); }
    void text(const QString &s) { text(QByteArrayView(s.toUtf8())); }
    void bytes(QByteArrayView b) { string(2, b); }

private:
    // Hands out n bytes at the write position and grows the array ahead by at least double plus
    // 256. On an empty array, room(1) resizes to 256. The pointer is good only until the next
    // call, because a resize can move the data.
    char *room(qsizetype n)
    {
        if (m_out.size() - m_size < n)
            m_out.resize(qMax(qMax(m_size + n, m_out.capacity()), m_out.size() * 2 + 256));
        char *p = m_out.data() + m_size;
        m_size += n;
        return p;
    }
    void string(int major, QByteArrayView b)
    {
        head(major, quint64(b.size()));
        // An empty string is just its head (0x60 for empty text), so nothing is copied.
        if (!b.isEmpty())
            std::memcpy(room(b.size()), b.data(), size_t(b.size()));
    }
    // Uses the shortest head that holds v: 23 fits in one byte (0x17), 24 needs 0x18 0x18, and 500
    // as an integer is 0x19 0x01 0xF4.
    void head(int major, quint64 v)
    {
        const char m = char(major << 5);
        if (v < 24) {
            *room(1) = char(m | char(v));
        } else if (v <= 0xFF) {
            char *p = room(2);
            p[0] = char(m | 24);
            p[1] = char(v);
        } else if (v <= 0xFFFF) {
            char *p = room(3);
            p[0] = char(m | 25);
            qToBigEndian(quint16(v), p + 1);
        } else if (v <= 0xFFFFFFFFu) {
            char *p = room(5);
            p[0] = char(m | 26);
            qToBigEndian(quint32(v), p + 1);
        } else {
            char *p = room(9);
            p[0] = char(m | 27);
            qToBigEndian(v, p + 1);
        }
    }

    QByteArray &m_out;
    qsizetype m_size; // bytes of m_out written; the rest is room ahead
};

void writeValue(CborWriter &w, const Value &v);

// Each column goes out as a four-item array of name, type, size and required; decoders depend on
// this order.
void writeColumns(CborWriter &w, const QList<Column> &columns)
{
    w.startArray(quint64(columns.size()));
    for (const Column &c : columns) {
        w.startArray(4);
        w.text(c.name);
        w.integer(c.type);
        w.integer(c.size);
        w.boolean(c.required);
    }
}

// Leaves the rows array open with a count of rows. The caller must write exactly that many row
// arrays after it, or the bytes are malformed.
void writeRecordSetHeader(CborWriter &w, const QList<Column> &columns, qsizetype rows)
{
    w.tag(wire::kTagRecordSet);
    w.startArray(2);
    writeColumns(w, columns);
    w.startArray(quint64(rows));
}

// The rows of a record set. They may be written by a writer of their own, apart from the header:
// definite-length arrays have no end marker, so the bytes join up.
void writeRows(CborWriter &w, const RecordSet &rs)
{
    const qsizetype rows = rs.rowCount();
    const int columns = rs.columnCount();
    for (qsizetype r = 0; r < rows; ++r) {
        w.startArray(quint64(columns));
        for (int c = 0; c < columns; ++c) {
            // Text and bytes go out straight from the record set's heap, already UTF-8.
            const QByteArrayView bytes = rs.bytesAt(r, c);
            // Only null, text, string and bytes are written from the heap bytes; other kinds build
            // a Value and go through writeValue.
            switch (rs.kind(r, c)) {
            case Value::Kind::Null:
                w.null();
                break;
            case Value::Kind::Text:
                w.text(bytes);
                break;
            case Value::Kind::String:
                w.tag(wire::kTagString8);
                w.bytes(bytes);
                break;
            case Value::Kind::Bytes:
                w.bytes(bytes);
                break;
            default:
                writeValue(w, rs.value(r, c));
                break;
            }
        }
    }
}

void writeValue(CborWriter &w, const Value &v)
{
    switch (v.kind()) {
    case Value::Kind::Null:
        w.null();
        break;
    case Value::Kind::Text:
        w.text(v.asText());
        break;
    case Value::Kind::String:
        w.tag(wire::kTagString8);
        w.bytes(v.asBytes());
        break;
    case Value::Kind::Integer:
        w.integer(v.asInteger());
        break;
    case Value::Kind::Boolean:
        w.boolean(v.asBoolean());
        break;
    case Value::Kind::Float:
        w.floating(v.asFloat());
        break;
    // Currency is its scaled integer under the decimal-fraction tag with the fixed exponent.
    case Value::Kind::Currency:
        w.tag(wire::kTagDecimalFraction);
        w.startArray(2);
        w.integer(wire::kCurrencyExponent);
        w.integer(v.asInteger());
        break;
    case Value::Kind::DateTime: {
        const qint64 ms = v.asInteger();
        w.tag(wire::kTagEpochDateTime);
        // Whole seconds go out as an integer, anything else as seconds in a float: 3000 ms is
        // written as 3, 1500 ms as 1.5, and -1500 ms as -1.5.
        if (ms % 1000 == 0)
            w.integer(ms / 1000);
        else
            w.floating(double(ms) / 1000.0);
        break;
    }
    case Value::Kind::Bytes:
        w.bytes(v.asBytes());
        break;
    case Value::Kind::Exception:
        w.tag(wire::kTagException);
        w.text(v.asText());
        break;
    // Members are written in the record's order, name then value, with the count declared first.
    case Value::Kind::Record: {
        const Record &r = v.asRecord();
        w.startMap(quint64(r.count()));
        for (qsizetype i = 0; i < r.count(); ++i) {
            w.text(r.nameAt(i));
            writeValue(w, r.valueAt(i));
        }
        break;
    }
    case Value::Kind::RecordSet: {
        const RecordSet &rs = v.asRecordSet();
        writeRecordSetHeader(w, rs.columns(), rs.rowCount());
        writeRows(w, rs);
        break;
    }
    // Each change is written as [action, original values, map of column index to new value].
    case Value::Kind::Delta: {
        const Delta &d = v.asDelta();
        w.tag(wire::kTagDelta);
        w.startArray(2);
        writeColumns(w, d.columns());
        w.startArray(quint64(d.changes().size()));
        for (const Delta::Change &ch : d.changes()) {
            w.startArray(3);
            w.integer(qint64(ch.action));
            w.startArray(quint64(ch.original.size()));
            for (const Value &o : ch.original)
                writeValue(w, o);
            w.startMap(quint64(ch.values.size()));
            for (const Delta::FieldValue &fv : ch.values) {
                w.integer(qint64(fv.column));
                writeValue(w, fv.value);
            }
        }
        break;
    }
    }
}

} // namespace

QByteArray Codec::encode(const Value &value)
{
    QByteArray out;
    if (value.kind() == Value::Kind::RecordSet) {
        // Cells take about two bytes of framing each, on top of their text.
        const RecordSet &rs = value.asRecordSet();
        // For example, 1000 rows of 5 columns with a 20,000-byte heap reserve 20000 + 1000 × 18 +
        // 4096 = 42,096 bytes. finish() then trims the array to what was written.
        out.reserve(rs.heapSize() + rs.rowCount() * (rs.columnCount() * 3 + 3) + 4096);
    }
    CborWriter w(out);
    writeValue(w, value);
    w.finish();
    return out;
}

Codec::ValueResult Codec::decode(QByteArrayView data, const DecodeLimits &limits)
{
    ValueResult result;
    CborDecoder decoder(data, limits);
    result.status = decoder.decodeValue(result.value);
    // On failure the value is reset, so a caller never gets a partly decoded value.
    if (!result.status.ok())
        result.value = Value();
    return result;
}

QByteArray Codec::encodeRecordSetHeader(const QList<Column> &columns, qsizetype rows)
{
    QByteArray out;
    CborWriter w(out);
    writeRecordSetHeader(w, columns, rows);
    w.finish();
    return out;
}

// The writer starts at out's current size, so the rows are appended after whatever is already
// there, for example a header from encodeRecordSetHeader. Their count must match the count the
// header declared.
void Codec::appendRecordSetRows(QByteArray &out, const RecordSet &rows)
{
    out.reserve(out.size() + rows.heapSize() + rows.rowCount() * (rows.columnCount() * 3 + 3));
    CborWriter w(out);
    writeRows(w, rows);
    w.finish();
}

// Params are always sent, even when empty, so every encoded call has exactly two members.
QByteArray Codec::encodeCall(const Call &call)
{
    Record body;
    body.insert(QStringLiteral("function"), Value::text(call.function));
    body.insert(QStringLiteral("params"), Value::record(call.params));
    return encode(Value::record(std::move(body)));
}

Codec::CallResult Codec::decodeCall(QByteArrayView data, const DecodeLimits &limits)
{
    CallResult result;
    ValueResult v = decode(data, limits);
    result.status = v.status;
    if (!v.status.ok())
        return result;
    // Returns a copy of the result with its call cleared and a WrongType status at offset 0.
    const auto wrong = [&](const QString &message) {
        result.status = {DecodeError::WrongType, 0, message};
        result.call = {};
        return result;
    };
    if (v.value.kind() != Value::Kind::Record)
        return wrong(QStringLiteral("a call is a record, not a %1").arg(Value::kindName(v.value.kind())));
    const Record &body = v.value.asRecord();
    const Value *function = body.find(u"function");
    const Value *params = body.find(u"params");
    if (!function || function->kind() != Value::Kind::Text || function->asText().isEmpty())
        return wrong(QStringLiteral("a call needs a function name as text"));
    if (params && params->kind() != Value::Kind::Record)
        return wrong(QStringLiteral("a call's params are a record"));
    // Rejects extra members. For example, {function, extra} counts 2 but has no params, so it
    // fails.
    if (body.count() != (params ? 2 : 1))
        return wrong(QStringLiteral("a call has only function and params"));
    result.call.function = function->asText();
    if (params)
        result.call.params = params->asRecord();
    return result;
}

namespace {

// A text item of at most \a maxBytes bytes of UTF-8, or nothing; the reader stands after it.
std::optional<QString> readShortText(QCborStreamReader &r, qsizetype maxBytes)
{
    // A string that declares its length up front is refused before anything is read. A chunked
    // string is checked after each chunk against the characters collected so far.
    if (!r.isString() || (r.isLengthKnown() && r.length() > quint64(maxBytes)))
        return std::nullopt;
    QString text;
    auto chunk = r.readString();
    while (chunk.status == QCborStreamReader::Ok) {
        text += chunk.data;
        if (text.size() > maxBytes)
            return std::nullopt;
        chunk = r.readString();
    }
    if (chunk.status == QCborStreamReader::Error || r.lastError() != QCborError::NoError)
        return std::nullopt;
    return text;
}

} // namespace

// Reads at most the first two members of the map. A key may be at most 16 bytes. The name is first
// limited to maxChars × 4 bytes, the most UTF-8 can take for that many characters, then to
// maxChars characters: with maxChars 64, a 256-byte limit applies. Any other shape gives an empty
// string.
QString Codec::peekFunction(QByteArrayView data, qsizetype maxChars)
{
    QCborStreamReader r(QByteArray::fromRawData(data.data(), data.size()));
    if (!r.isMap() || !r.enterContainer())
        return {};
    // A call has two members; the function name may come after the parameters, which are stepped over.
    for (int member = 0; member < 2 && r.lastError() == QCborError::NoError && r.hasNext(); ++member) {
        const std::optional<QString> key = readShortText(r, 16);
        if (!key)
            return {};
        if (*key == u"function") {
            const std::optional<QString> name = readShortText(r, maxChars * 4);
            return name && name->size() <= maxChars ? *name : QString();
        }
        // Only params is stepped over, with next(). Any other key, or a failure to skip, ends the
        // search empty.
        if (*key != u"params" || !r.next())
            return {};
    }
    return {};
}

} // namespace kw::rpc
