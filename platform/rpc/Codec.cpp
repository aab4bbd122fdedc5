#include "Codec.h"

#include "CborDecoder.h"
#include "Delta.h"
#include "Record.h"
#include "RecordSet.h"
#include "WireTags.h"

#include <QCborStreamWriter>

namespace kw::rpc {

namespace {

void writeValue(QCborStreamWriter &w, const Value &v);

void writeColumns(QCborStreamWriter &w, const QList<Column> &columns)
{
    w.startArray(quint64(columns.size()));
    for (const Column &c : columns) {
        w.startArray(4);
        w.append(c.name);
        w.append(qint64(c.type));
        w.append(qint64(c.size));
        w.append(c.required);
        w.endArray();
    }
    w.endArray();
}

void writeRecordSetHeader(QCborStreamWriter &w, const QList<Column> &columns, qsizetype rows)
{
    w.append(QCborTag(wire::kTagRecordSet));
    w.startArray(2);
    writeColumns(w, columns);
    w.startArray(quint64(rows));
}

// The rows of a record set. They may be written by a writer of their own, apart from the header:
// definite-length arrays have no end marker, so the bytes join up.
void writeRows(QCborStreamWriter &w, const RecordSet &rs)
{
    const qsizetype rows = rs.rowCount();
    const int columns = rs.columnCount();
    for (qsizetype r = 0; r < rows; ++r) {
        w.startArray(quint64(columns));
        for (int c = 0; c < columns; ++c) {
            // Text and bytes go out straight from the record set's heap, already UTF-8.
            const QByteArrayView bytes = rs.bytesAt(r, c);
            switch (rs.kind(r, c)) {
            case Value::Kind::Null:
                w.append(nullptr);
                break;
            case Value::Kind::Text:
                w.appendTextString(bytes.data(), bytes.size());
                break;
            case Value::Kind::String:
                w.append(QCborTag(wire::kTagString8));
                w.appendByteString(bytes.data(), bytes.size());
                break;
            case Value::Kind::Bytes:
                w.appendByteString(bytes.data(), bytes.size());
                break;
            default:
                writeValue(w, rs.value(r, c));
                break;
            }
        }
        w.endArray();
    }
}

void writeValue(QCborStreamWriter &w, const Value &v)
{
    switch (v.kind()) {
    case Value::Kind::Null:
        w.append(nullptr);
        break;
    case Value::Kind::Text:
        w.append(v.asText());
        break;
    case Value::Kind::String:
        w.append(QCborTag(wire::kTagString8));
        w.append(v.asBytes());
        break;
    case Value::Kind::Integer:
        w.append(v.asInteger());
        break;
    case Value::Kind::Boolean:
        w.append(v.asBoolean());
        break;
    case Value::Kind::Float:
        w.append(v.asFloat());
        break;
    case Value::Kind::Currency:
        w.append(QCborTag(wire::kTagDecimalFraction));
        w.startArray(2);
        w.append(wire::kCurrencyExponent);
        w.append(v.asInteger());
        w.endArray();
        break;
    case Value::Kind::DateTime: {
        const qint64 ms = v.asInteger();
        w.append(QCborTag(wire::kTagEpochDateTime));
        if (ms % 1000 == 0)
            w.append(ms / 1000);
        else
            w.append(double(ms) / 1000.0);
        break;
    }
    case Value::Kind::Bytes:
        w.append(v.asBytes());
        break;
    case Value::Kind::Exception:
        w.append(QCborTag(wire::kTagException));
        w.append(v.asText());
        break;
    case Value::Kind::Record: {
        const Record &r = v.asRecord();
        w.startMap(quint64(r.count()));
        for (qsizetype i = 0; i < r.count(); ++i) {
            w.append(r.nameAt(i));
            writeValue(w, r.valueAt(i));
        }
        w.endMap();
        break;
    }
    case Value::Kind::RecordSet: {
        const RecordSet &rs = v.asRecordSet();
        writeRecordSetHeader(w, rs.columns(), rs.rowCount());
        writeRows(w, rs);
        w.endArray();
        w.endArray();
        break;
    }
    case Value::Kind::Delta: {
        const Delta &d = v.asDelta();
        w.append(QCborTag(wire::kTagDelta));
        w.startArray(2);
        writeColumns(w, d.columns());
        w.startArray(quint64(d.changes().size()));
        for (const Delta::Change &ch : d.changes()) {
            w.startArray(3);
            w.append(qint64(ch.action));
            w.startArray(quint64(ch.original.size()));
            for (const Value &o : ch.original)
                writeValue(w, o);
            w.endArray();
            w.startMap(quint64(ch.values.size()));
            for (const Delta::FieldValue &fv : ch.values) {
                w.append(qint64(fv.column));
                writeValue(w, fv.value);
            }
            w.endMap();
            w.endArray();
        }
        w.endArray();
        w.endArray();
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
        out.reserve(rs.heapSize() + rs.rowCount() * (rs.columnCount() * 3 + 3) + 4096);
    }
    QCborStreamWriter w(&out);
    writeValue(w, value);
    return out;
}

Codec::ValueResult Codec::decode(QByteArrayView data, const DecodeLimits &limits)
{
    ValueResult result;
    CborDecoder decoder(data, limits);
    result.status = decoder.decodeValue(result.value);
    if (!result.status.ok())
        result.value = Value();
    return result;
}

QByteArray Codec::encodeRecordSetHeader(const QList<Column> &columns, qsizetype rows)
{
    QByteArray out;
    QCborStreamWriter w(&out);
    writeRecordSetHeader(w, columns, rows);
    return out;
}

void Codec::appendRecordSetRows(QByteArray &out, const RecordSet &rows)
{
    out.reserve(out.size() + rows.heapSize() + rows.rowCount() * (rows.columnCount() * 3 + 3));
    QCborStreamWriter w(&out);
    writeRows(w, rows);
}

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
    if (body.count() != (params ? 2 : 1))
        return wrong(QStringLiteral("a call has only function and params"));
    result.call.function = function->asText();
    if (params)
        result.call.params = params->asRecord();
    return result;
}

} // namespace kw::rpc
