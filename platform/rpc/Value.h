#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <variant>

namespace kw::rpc {

class Record;
class RecordSet;
class Delta;

/// One value of the data service: the kinds a call's parameters, its result and a record set's cells take.
/// Copies are cheap: text and bytes are implicitly shared, records, record sets and deltas are shared
/// and immutable once wrapped.
class Value
{
public:
    /// The kind of a value; the order is the wire's and must not change.
    enum class Kind : quint8 {
        Null, Text, String, Integer, Boolean, Float, Currency, DateTime, Bytes,
        Exception, Record, RecordSet, Delta,
    };

    /// A null value.
    Value() = default;

    /// Unicode text.
    static Value text(QString text);
    /// An 8-bit string; its bytes travel as they stand.
    static Value string(QByteArray bytes);
    /// A signed 64-bit integer.
    static Value integer(qint64 value);
    /// True or false.
    static Value boolean(bool value);
    /// A double-precision number.
    static Value floating(double value);
    /// A currency amount given in ten-thousandths (12.5 is 125000).
    static Value currency(qint64 tenThousandths);
    /// A wall-clock date and time without zone, to the millisecond; \a dateTime is read as UTC.
    static Value dateTime(const QDateTime &dateTime);
    /// A wall-clock date and time given as milliseconds since 1970-01-01 00:00:00.
    static Value dateTimeMs(qint64 msecs);
    /// Raw bytes.
    static Value bytes(QByteArray bytes);
    /// An error text raised by the peer.
    static Value exception(QString text);
    /// A record of named members.
    static Value record(Record record);
    /// A record set.
    static Value recordSet(RecordSet recordSet);
    /// A change record.
    static Value delta(Delta delta);

    /// The kind of this value.
    Kind kind() const noexcept { return m_kind; }
    /// True for the null value.
    bool isNull() const noexcept { return m_kind == Kind::Null; }
    /// True for the kinds a record-set cell may hold (everything but exception, record, record set, delta).
    bool isScalar() const noexcept { return m_kind <= Kind::Bytes; }

    /// The text of a Text or Exception value; empty for other kinds.
    QString asText() const;
    /// The bytes of a String or Bytes value; empty for other kinds.
    QByteArray asBytes() const;
    /// The number of an Integer, Currency (ten-thousandths) or DateTime (ms) value; 0 for other kinds.
    qint64 asInteger() const;
    /// The number of a Float value; 0 for other kinds.
    double asFloat() const;
    /// The flag of a Boolean value; false for other kinds.
    bool asBoolean() const;
    /// A DateTime value as a UTC QDateTime; invalid for other kinds.
    QDateTime asDateTime() const;
    /// The record of a Record value; an empty record for other kinds.
    const Record &asRecord() const;
    /// The record set of a RecordSet value; an empty one for other kinds.
    const RecordSet &asRecordSet() const;
    /// The change record of a Delta value; an empty one for other kinds.
    const Delta &asDelta() const;

    /// The value as display text: numbers in decimal ("2"), booleans "True"/"False", null as "".
    QString toString() const;

    /// Same kind and same content (records, record sets and deltas compared deeply).
    friend bool operator==(const Value &a, const Value &b);

    /// The name of a kind, for messages ("record set").
    static QString kindName(Kind kind);

private:
    using Storage = std::variant<std::monostate, qint64, double, bool, QString, QByteArray,
                                 std::shared_ptr<const Record>, std::shared_ptr<const RecordSet>,
                                 std::shared_ptr<const Delta>>;
    Value(Kind kind, Storage storage) : m_kind(kind), m_storage(std::move(storage)) {}

    Kind m_kind = Kind::Null;
    Storage m_storage;
};

} // namespace kw::rpc
