/*
 * Builds Values through factories that pair a Kind with one alternative of the storage variant,
 * and reads them back through accessors that give an empty, zero or false result when the kind
 * does not match. Several kinds share an alternative: Integer, Currency and DateTime hold a
 * qint64, Text and Exception a QString, and String and Bytes a QByteArray, so m_kind, not the
 * variant's index, decides the meaning. Records, record sets and deltas are moved into shared
 * pointers to const, so copies of a Value share one object. toString renders each kind for
 * display; operator== compares kinds first, then content.
 */
#include "Value.h"

#include "Delta.h"
#include "FieldTypeCode.h"
#include "Record.h"
#include "RecordSet.h"

namespace kw::rpc {

namespace {
// These static empties let the reference-returning accessors answer a mismatched kind without
// allocating, and they live as long as the program, so those references stay valid.
const Record kEmptyRecord;
const RecordSet kEmptyRecordSet;
const Delta kEmptyDelta;
} // namespace

Value Value::text(QString text) { return Value(Kind::Text, std::move(text)); }
Value Value::string(QByteArray bytes) { return Value(Kind::String, std::move(bytes)); }
Value Value::integer(qint64 value) { return Value(Kind::Integer, value); }
Value Value::boolean(bool value) { return Value(Kind::Boolean, value); }
Value Value::floating(double value) { return Value(Kind::Float, value); }
Value Value::currency(qint64 tenThousandths) { return Value(Kind::Currency, tenThousandths); }
Value Value::dateTimeMs(qint64 msecs) { return Value(Kind::DateTime, msecs); }
Value Value::bytes(QByteArray bytes) { return Value(Kind::Bytes, std::move(bytes)); }
Value Value::exception(QString text) { return Value(Kind::Exception, std::move(text)); }

// For example, 09:30 in any time zone is stored as the same milliseconds as 09:30 UTC.
Value Value::dateTime(const QDateTime &dateTime)
{
    // A wall-clock value: keep the fields as written, whatever zone the caller's QDateTime has.
    const QDateTime utc(dateTime.date(), dateTime.time(), Qt::UTC);
    return dateTimeMs(utc.toMSecsSinceEpoch());
}

Value Value::record(Record record)
{
    // Wrapping the object as const is what makes a wrapped record immutable and lets every copy of
    // the Value share it.
    return Value(Kind::Record, std::make_shared<const Record>(std::move(record)));
}

Value Value::recordSet(RecordSet recordSet)
{
    return Value(Kind::RecordSet, std::make_shared<const RecordSet>(std::move(recordSet)));
}

Value Value::delta(Delta delta)
{
    return Value(Kind::Delta, std::make_shared<const Delta>(std::move(delta)));
}

QString Value::asText() const
{
    // Exception values share the QString storage, so asText also returns the peer's error text.
    if (m_kind == Kind::Text || m_kind == Kind::Exception)
        return std::get<QString>(m_storage);
    return {};
}

QByteArray Value::asBytes() const
{
    if (m_kind == Kind::String || m_kind == Kind::Bytes)
        return std::get<QByteArray>(m_storage);
    return {};
}

qint64 Value::asInteger() const
{
    // The raw count is returned for all three kinds: milliseconds for DateTime, ten-thousandths
    // for Currency.
    if (m_kind == Kind::Integer || m_kind == Kind::Currency || m_kind == Kind::DateTime)
        return std::get<qint64>(m_storage);
    return 0;
}

double Value::asFloat() const
{
    return m_kind == Kind::Float ? std::get<double>(m_storage) : 0.0;
}

bool Value::asBoolean() const
{
    // The kind test comes first, so std::get is never asked for a bool that another kind does not
    // hold.
    return m_kind == Kind::Boolean && std::get<bool>(m_storage);
}

QDateTime Value::asDateTime() const
{
    if (m_kind != Kind::DateTime)
        return {};
    // Read back in UTC, so the fields match the ones dateTime() was given.
    return QDateTime::fromMSecsSinceEpoch(std::get<qint64>(m_storage), Qt::UTC);
}

const Record &Value::asRecord() const
{
    return m_kind == Kind::Record ? *std::get<std::shared_ptr<const Record>>(m_storage) : kEmptyRecord;
}

const RecordSet &Value::asRecordSet() const
{
    return m_kind == Kind::RecordSet ? *std::get<std::shared_ptr<const RecordSet>>(m_storage)
                                     : kEmptyRecordSet;
}

const Delta &Value::asDelta() const
{
    return m_kind == Kind::Delta ? *std::get<std::shared_ptr<const Delta>>(m_storage) : kEmptyDelta;
}

QString Value::toString() const
{
    switch (m_kind) {
    case Kind::Null:
        return {};
    case Kind::Text:
    case Kind::Exception:
        return std::get<QString>(m_storage);
    case Kind::String:
        // Our peers write 8-bit strings as UTF-8; plain ASCII reads the same either way.
        return QString::fromUtf8(std::get<QByteArray>(m_storage));
    case Kind::Integer:
        return QString::number(std::get<qint64>(m_storage));
    case Kind::Boolean:
        return std::get<bool>(m_storage) ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Float:
        return QString::number(std::get<double>(m_storage), 'g', 15);
    case Kind::Currency: {
        const qint64 v = std::get<qint64>(m_storage);
        // The magnitude is computed in unsigned arithmetic, so the most negative qint64 does not
        // overflow when negated.
        const quint64 magnitude = v < 0 ? quint64(0) - quint64(v) : quint64(v);
        QString text = QString::number(magnitude / quint64(kCurrencyScale));
        // For example, 125000 gives "12" and fraction 5000, padded to "5000", trimmed to "5", so
        // "12.5"; -5 gives "0" and "0005", so "-0.0005"; 30000 has no fraction and gives "3".
        if (const quint64 frac = magnitude % quint64(kCurrencyScale)) {
            QString digits = QString::number(frac).rightJustified(4, u'0');
            while (digits.endsWith(u'0'))
                digits.chop(1);
            text += u'.' + digits;
        }
        return v < 0 ? u'-' + text : text;
    }
    case Kind::DateTime: {
        const QDateTime dt = asDateTime();
        // Milliseconds are shown only when they are not zero.
        return dt.time().msec() != 0 ? dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                     : dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case Kind::Bytes:
        // Bytes are shown as lowercase hex, two digits per byte: 0x0A 0xFF gives "0aff".
        return QString::fromLatin1(std::get<QByteArray>(m_storage).toHex());
    case Kind::Record:
    case Kind::RecordSet:
    case Kind::Delta:
        // Container kinds show only their kind name, such as "(record set)".
        return QStringLiteral("(%1)").arg(kindName(m_kind));
    }
    return {};
}

bool operator==(const Value &a, const Value &b)
{
    // Kinds are compared first because Integer, Currency and DateTime share storage: the same
    // number in two kinds is not equal.
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case Value::Kind::Record:
        return a.asRecord() == b.asRecord();
    case Value::Kind::RecordSet:
        return a.asRecordSet() == b.asRecordSet();
    case Value::Kind::Delta:
        return a.asDelta() == b.asDelta();
    case Value::Kind::Float: {
        // Bitwise, so NaN equals itself after a round trip.
        const double x = a.asFloat(), y = b.asFloat();
        // x != x holds only for NaN, so any two NaNs compare equal here.
        return x == y || (x != x && y != y);
    }
    default:
        // For the shared alternatives, variant equality compares the stored numbers, strings or
        // bytes, and two nulls (monostate) are equal.
        return a.m_storage == b.m_storage;
    }
}

QString Value::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Null: return QStringLiteral("null");
    case Kind::Text: return QStringLiteral("text");
    case Kind::String: return QStringLiteral("8-bit string");
    case Kind::Integer: return QStringLiteral("integer");
    case Kind::Boolean: return QStringLiteral("boolean");
    case Kind::Float: return QStringLiteral("float");
    case Kind::Currency: return QStringLiteral("currency");
    case Kind::DateTime: return QStringLiteral("date-time");
    case Kind::Bytes: return QStringLiteral("bytes");
    case Kind::Exception: return QStringLiteral("exception");
    case Kind::Record: return QStringLiteral("record");
    case Kind::RecordSet: return QStringLiteral("record set");
    case Kind::Delta: return QStringLiteral("delta");
    }
    return {};
}

} // namespace kw::rpc
