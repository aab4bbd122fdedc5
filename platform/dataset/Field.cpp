/*
 * Converts between the typed values callers read and write and the cells a DataSet keeps for the
 * current row, and holds a column's presentation settings. Reads start at cell(), which asks the
 * DataSet for the row's cell. Each as*() accessor then turns the stored alternative (qint64,
 * double, QString, QByteArray or null) into the wanted kind; booleans, currency scaled by 10000
 * and packed date-time milliseconds all sit in qint64. Writes run the other way: text goes through
 * convertText(), other values mostly through convertIn(), and most setters end in writeCell(),
 * which checks min/max before the DataSet stores the cell. Presentation setters change m_attr and
 * notify a Layout change, and a failed conversion throws a Conversion DataError.
 */
#include "Field.h"

#include "DataSet.h"

#include <QLocale>

#include <cmath>
#include <limits>
#include <optional>

namespace kw::data {

namespace {

// 24 × 60 × 60 × 1000 milliseconds; packing multiplies Julian days by it and unpacking divides by
// it.
constexpr qint64 kMsPerDay = 86400000;
// Day zero of the classic date-time numbering (days since 1899-12-30), used when a date-time is read
// as a number and as the date of a time-only value.
const QDate kDateZero(1899, 12, 30);

// Inclusive bounds for a whole number written to a field.
struct IntRange
{
    qint64 lo;
    qint64 hi;
};

// Bounds checkedInteger() enforces per type; types not listed get the full qint64 span, so only
// the listed ones can refuse a value. Example: Byte gives 0..255, so writing 256 throws.
IntRange rangeOf(FieldType type)
{
    switch (type) {
    case FieldType::SmallInt: return {-32768, 32767};
    case FieldType::Word: return {0, 65535};
    case FieldType::Integer:
    case FieldType::AutoInc: return {std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()};
    case FieldType::LongWord: return {0, 4294967295LL};
    case FieldType::ShortInt: return {-128, 127};
    case FieldType::Byte: return {0, 255};
    default: return {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
    }
}

// The last Julian day whose milliseconds still fit the stored count (about the year 292 million);
// QDate itself reaches further.
constexpr qint64 kLastStorableDay = (std::numeric_limits<qint64>::max() - (kMsPerDay - 1)) / kMsPerDay;

// A date and time of day as stored: milliseconds since the start of Julian day 0 (dates at midnight),
// or since midnight for a time. Nothing when the value is invalid for the field's type or beyond the
// stored range. Taking the parts, not a QDateTime, keeps a searched date clear of time-zone lookups.
std::optional<qint64> packDateTime(QDate date, QTime time, FieldType type)
{
    // A time-only value keeps no day part: 01:00 packs to 3600000.
    if (type == FieldType::Time) {
        if (!time.isValid())
            return std::nullopt;
        return qint64(time.msecsSinceStartOfDay());
    }
    // A Date field needs only a valid date, since its time is dropped below; date-time types need
    // both parts.
    if (!date.isValid() || (type != FieldType::Date && !time.isValid()))
        return std::nullopt;
    const qint64 day = date.toJulianDay();
    // Bounding the day keeps day × kMsPerDay plus up to kMsPerDay − 1 within qint64, in both
    // signs.
    if (day > kLastStorableDay || day < -kLastStorableDay)
        return std::nullopt;
    // Example: 2000-01-01 is Julian day 2451545; at 12:00 it packs to 2451545 × 86400000 +
    // 43200000 = 211813531200000.
    return day * kMsPerDay + (type == FieldType::Date ? 0 : qint64(time.msecsSinceStartOfDay()));
}

// Inverse of packDateTime(): splits the count into a Julian day and milliseconds into that day.
QDateTime unpackDateTime(qint64 packed, FieldType type)
{
    // A time gets kDateZero as its date so the resulting QDateTime carries a date with the time.
    if (type == FieldType::Time)
        return QDateTime(kDateZero, QTime::fromMSecsSinceStartOfDay(int(packed)));
    // Rounds the day down rather than toward zero, so the remainder stays in 0..86399999. Example:
    // −1 gives day (−1 − 86400000 + 1) / 86400000 = −1 and ms 86399999, the last millisecond of
    // day −1.
    const qint64 day = packed >= 0 ? packed / kMsPerDay : (packed - kMsPerDay + 1) / kMsPerDay;
    const int ms = int(packed - day * kMsPerDay);
    return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(ms));
}

// Tries the date-time patterns in order and returns the first that yields a valid value; longer
// patterns come before their shorter forms. Only if none match are time-only patterns tried, and
// such a time is placed on kDateZero.
std::optional<QDateTime> parseDateTime(const QString &text)
{
    const QString t = text.trimmed();
    static const char *const formats[] = {
        "yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss",
        "yyyy-MM-dd HH:mm", "yyyy/M/d H:mm:ss", "yyyy/M/d H:mm", "yyyy-MM-dd", "yyyy/M/d", "yyyyMMdd",
    };
    for (const char *f : formats) {
        const QDateTime dt = QDateTime::fromString(t, QString::fromLatin1(f));
        if (dt.isValid())
            return dt;
    }
    for (const char *f : {"HH:mm:ss.zzz", "HH:mm:ss", "H:mm:ss", "HH:mm", "H:mm"}) {
        const QTime tm = QTime::fromString(t, QString::fromLatin1(f));
        if (tm.isValid())
            return QDateTime(kDateZero, tm);
    }
    return std::nullopt;
}

// Whole finite values below 1e15 print with no decimals or exponent (3.0 gives "3"); others use
// 'g' with the given significant digits, falling back to 15 when precision is zero or less (1e20
// gives "1e+20").
QString formatNumber(double value, int precision)
{
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', precision > 0 ? precision : 15);
}

// Takes a value scaled by 10000, prints four decimals and strips trailing zeros and a bare point:
// 12500 gives "1.2500", then "1.25"; 20000 gives "2".
QString formatCurrency(qint64 scaled)
{
    QString s = QString::number(double(scaled) / 10000.0, 'f', 4);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s;
}

// Applies a numeric display format of the "0.00" / "#,##0.0" kind: decimals after the point,
// thousands separators when a comma appears.
QString applyNumberFormat(double value, const QString &format)
{
    const int point = format.indexOf(QLatin1Char('.'));
    // Every character after the point counts as a decimal: "#,##0.00" gives 2, a format without a
    // point gives 0.
    const int decimals = point < 0 ? 0 : int(format.size() - point - 1);
    QString s = QString::number(value, 'f', decimals);
    // The C locale omits group separators by default; resetting its options turns them on, so
    // 1234.5 with "#,##0.00" gives "1,234.50".
    if (format.contains(QLatin1Char(','))) {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::DefaultNumberOptions);
        s = c.toString(value, 'f', decimals);
    }
    return s;
}

} // namespace

// Private; DataSet is the friend that builds fields. m_index and m_storageIndex start at −1.
Field::Field(DataSet *dataSet, QString name, FieldType type, int size, FieldKind kind, bool persistent)
    : m_dataSet(dataSet), m_name(std::move(name)), m_type(type), m_size(size), m_kind(kind),
      m_persistent(persistent)
{
}

Field::~Field() = default;

void Field::setDisplayLabel(const QString &label)
{
    m_attr.displayLabel = label;
    // Views re-read column titles on a Layout change.
    m_dataSet->notify(DataChange::Layout);
}

// A positive set width wins. Otherwise the type decides: text uses its size capped at 255, or 20
// when unlimited. Date 10, Time 8 and other date types 19 match the lengths of the formats
// asString() uses.
int Field::displayWidth() const
{
    if (m_attr.displayWidth > 0)
        return m_attr.displayWidth;
    switch (storageClassOf(m_type)) {
    case StorageClass::Text: return m_size > 0 ? qMin(m_size, 255) : 20;
    case StorageClass::Float: return 10;
    case StorageClass::Bytes: return 10;
    default: break;
    }
    if (m_type == FieldType::Boolean) return 5;
    if (m_type == FieldType::Date) return 10;
    if (m_type == FieldType::Time) return 8;
    if (isDateTimeType(m_type)) return 19;
    return 10;
}

void Field::setDisplayWidth(int width)
{
    m_attr.displayWidth = width;
    m_dataSet->notify(DataChange::Layout);
}

void Field::setVisible(bool visible)
{
    m_attr.visible = visible;
    m_dataSet->notify(DataChange::Layout);
}

Qt::Alignment Field::alignment() const
{
    // Empty flags mean unset, so the default is computed from the type.
    if (m_attr.alignment)
        return m_attr.alignment;
    return isNumericType(m_type) ? (Qt::AlignRight | Qt::AlignVCenter) : (Qt::AlignLeft | Qt::AlignVCenter);
}

void Field::setAlignment(Qt::Alignment alignment)
{
    m_attr.alignment = alignment;
    m_dataSet->notify(DataChange::Layout);
}

void Field::setAttributes(const FieldAttributes &attributes)
{
    // Replaces everything at once with one Layout notification instead of one per setter.
    m_attr = attributes;
    m_dataSet->notify(DataChange::Layout);
}

// --- reading ------------------------------------------------------------------------------------

Cell Field::cell() const
{
    return m_dataSet->readCell(*this);
}

bool Field::isNull() const
{
    // True when the DataSet's cell for the current row holds the null alternative.
    return isNullCell(cell());
}

QVariant Field::value() const
{
    return variantOf(cell(), m_type);
}

// A qint64 cell is decoded by the type: Boolean as bool, Currency divided by 10000 (12500 gives
// 1.25), date types unpacked to QDateTime, LargeInt, LongWord and AutoInc as qlonglong, every
// other type as int. Other alternatives pass through; null gives an invalid QVariant.
QVariant Field::variantOf(const Cell &c, FieldType type)
{
    if (const auto *i = std::get_if<qint64>(&c)) {
        if (type == FieldType::Boolean)
            return QVariant(*i != 0);
        if (type == FieldType::Currency)
            return QVariant(double(*i) / 10000.0);
        if (isDateTimeType(type))
            return QVariant(unpackDateTime(*i, type));
        // LongWord reaches 4294967295, beyond int, so it goes with the 64-bit types.
        if (type == FieldType::LargeInt || type == FieldType::LongWord || type == FieldType::AutoInc)
            return QVariant(qlonglong(*i));
        return QVariant(int(*i));
    }
    if (const auto *d = std::get_if<double>(&c))
        return QVariant(*d);
    if (const auto *s = std::get_if<QString>(&c))
        return QVariant(*s);
    if (const auto *b = std::get_if<QByteArray>(&c))
        return QVariant(*b);
    return QVariant();
}

// Text cells come back as stored; booleans print as "True"/"False"; currency goes through
// formatCurrency(); dates use fixed formats per type; doubles honour the precision attribute;
// bytes are decoded as UTF-8; null gives an empty string.
QString Field::asString() const
{
    const Cell c = cell();
    if (const auto *s = std::get_if<QString>(&c))
        return *s;
    if (const auto *i = std::get_if<qint64>(&c)) {
        if (m_type == FieldType::Boolean)
            return *i ? QStringLiteral("True") : QStringLiteral("False");
        if (m_type == FieldType::Currency)
            return formatCurrency(*i);
        if (isDateTimeType(m_type)) {
            const QDateTime dt = unpackDateTime(*i, m_type);
            if (m_type == FieldType::Date)
                return dt.toString(QStringLiteral("yyyy-MM-dd"));
            if (m_type == FieldType::Time)
                return dt.toString(QStringLiteral("HH:mm:ss"));
            return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        return QString::number(*i);
    }
    if (const auto *d = std::get_if<double>(&c))
        return formatNumber(*d, m_attr.precision);
    if (const auto *b = std::get_if<QByteArray>(&c))
        return QString::fromUtf8(*b);
    return QString();
}

// Currency is rounded to whole units (25000 is 2.5, giving 3); doubles are rounded; text is
// trimmed and parsed; date types and bytes throw; null gives 0.
qint64 Field::asInteger() const
{
    const Cell c = cell();
    if (const auto *i = std::get_if<qint64>(&c)) {
        if (m_type == FieldType::Currency)
            return qRound64(double(*i) / 10000.0);
        // conversionError() never returns, so date types do not reach the return below.
        if (isDateTimeType(m_type))
            conversionError(QStringLiteral("an integer"), asString());
        return *i;
    }
    if (const auto *d = std::get_if<double>(&c))
        return qRound64(*d);
    if (const auto *s = std::get_if<QString>(&c)) {
        bool ok = false;
        const qint64 v = s->trimmed().toLongLong(&ok);
        if (!ok)
            conversionError(QStringLiteral("an integer"), *s);
        return v;
    }
    if (std::holds_alternative<QByteArray>(c))
        conversionError(QStringLiteral("an integer"), asString());
    return 0;
}

// Dates become days since kDateZero plus the fraction of the day: 1900-01-01 12:00 gives 2 + 0.5 =
// 2.5.
double Field::asFloat() const
{
    const Cell c = cell();
    if (const auto *i = std::get_if<qint64>(&c)) {
        if (m_type == FieldType::Currency)
            return double(*i) / 10000.0;
        if (isDateTimeType(m_type)) {
            const QDateTime dt = unpackDateTime(*i, m_type);
            return double(kDateZero.daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / double(kMsPerDay);
        }
        return double(*i);
    }
    if (const auto *d = std::get_if<double>(&c))
        return *d;
    if (const auto *s = std::get_if<QString>(&c)) {
        bool ok = false;
        const double v = s->trimmed().toDouble(&ok);
        if (!ok)
            conversionError(QStringLiteral("a number"), *s);
        return v;
    }
    if (std::holds_alternative<QByteArray>(c))
        conversionError(QStringLiteral("a number"), asString());
    return 0.0;
}

double Field::asCurrency() const
{
    // Rounds to four decimals: 1.23456 becomes 12345.6, then 12346, giving 1.2346.
    return std::round(asFloat() * 10000.0) / 10000.0;
}

// Null gives an invalid value; a packed integer is unpacked only for date types; text is parsed by
// parseDateTime(). Everything else, including doubles and integers of other types, throws, so no
// return follows the error.
QDateTime Field::asDateTime() const
{
    const Cell c = cell();
    if (isNullCell(c))
        return QDateTime();
    if (const auto *i = std::get_if<qint64>(&c); i && isDateTimeType(m_type))
        return unpackDateTime(*i, m_type);
    if (const auto *s = std::get_if<QString>(&c)) {
        if (const auto dt = parseDateTime(*s))
            return *dt;
    }
    conversionError(QStringLiteral("a date and time"), asString());
}

// Numbers are true when non-zero. Text accepts "true"/"false" in any case or "1"/"0" after
// trimming; any other text throws, as do bytes. Null gives false.
bool Field::asBoolean() const
{
    const Cell c = cell();
    if (const auto *i = std::get_if<qint64>(&c))
        return *i != 0;
    if (const auto *d = std::get_if<double>(&c))
        return *d != 0.0;
    if (const auto *s = std::get_if<QString>(&c)) {
        const QString t = s->trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1"))
            return true;
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0"))
            return false;
        conversionError(QStringLiteral("a boolean"), *s);
    }
    if (std::holds_alternative<QByteArray>(c))
        conversionError(QStringLiteral("a boolean"), asString());
    return false;
}

QByteArray Field::asBytes() const
{
    const Cell c = cell();
    if (const auto *b = std::get_if<QByteArray>(&c))
        return *b;
    // Non-byte cells go through asString(), so null gives an empty array.
    return asString().toUtf8();
}

// --- writing ------------------------------------------------------------------------------------

void Field::conversionError(const QString &what, const QString &value) const
{
    throw DataError(DataError::Kind::Conversion,
                    QStringLiteral("'%1' is not %2: field '%3' of table '%4' is of type %5")
                        .arg(value, what, m_name, m_dataSet->name(), fieldTypeName(m_type)));
}

// Example: 300 on a Byte field throws with "(0 to 255)" in the message; non-integer types accept
// any qint64.
Cell Field::checkedInteger(qint64 value) const
{
    const IntRange r = rangeOf(m_type);
    if (value < r.lo || value > r.hi) {
        throw DataError(DataError::Kind::Conversion,
                        QStringLiteral("%1 is out of range for field '%2' of table '%3' (%4 to %5)")
                            .arg(value).arg(m_name, m_dataSet->name()).arg(r.lo).arg(r.hi));
    }
    return Cell(value);
}

// given is used only for the error text; when it prints empty, "(invalid)" is shown instead.
Cell Field::dateTimeCell(QDate date, QTime time, const QVariant &given) const
{
    if (const auto packed = packDateTime(date, time, m_type))
        return Cell(*packed);
    const QString shown = given.toString();
    conversionError(QStringLiteral("a valid date and time"), shown.isEmpty() ? QStringLiteral("(invalid)") : shown);
}

// Text types keep the text after a length check; byte types take its UTF-8. Every other type trims
// it first, and empty text then clears the value.
Cell Field::convertText(const QString &text) const
{
    switch (storageClassOf(m_type)) {
    case StorageClass::Text:
        // Sizes count characters; only a text longer in UTF-16 units needs its characters counted.
        if (m_size > 0 && text.size() > m_size && m_type != FieldType::Memo && m_type != FieldType::WideMemo
            && m_type != FieldType::FmtMemo && text.toUcs4().size() > m_size) {
            throw DataError(DataError::Kind::Conversion,
                            QStringLiteral("'%1' is too long for field '%2' of table '%3' (at most %4 characters)")
                                .arg(text, m_name, m_dataSet->name()).arg(m_size));
        }
        return Cell(text);
    case StorageClass::Bytes:
        return Cell(text.toUtf8());
    default:
        break;
    }
    // Whitespace-only text also clears a non-text field rather than failing to parse.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return Cell();
    if (storageClassOf(m_type) == StorageClass::Float) {
        bool ok = false;
        const double v = t.toDouble(&ok);
        // Non-finite results are refused so the stored double is always finite.
        if (!ok || !std::isfinite(v))
            conversionError(QStringLiteral("a valid number"), text);
        return Cell(v);
    }
    if (m_type == FieldType::Boolean) {
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1"))
            return Cell(qint64(1));
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0"))
            return Cell(qint64(0));
        conversionError(QStringLiteral("a valid boolean"), text);
    }
    if (m_type == FieldType::Currency) {
        bool ok = false;
        const double v = t.toDouble(&ok);
        // The 9.2e14 limit keeps v × 10000 at most 9.2e18, below qint64's maximum, so llround
        // cannot overflow. Example: "12.34567" becomes 123456.7, stored as 123457.
        if (!ok || !std::isfinite(v) || std::fabs(v) > 9.2e14)
            conversionError(QStringLiteral("a valid amount"), text);
        return Cell(qint64(std::llround(v * 10000.0)));
    }
    if (isDateTimeType(m_type)) {
        const auto dt = parseDateTime(t);
        if (!dt)
            conversionError(QStringLiteral("a valid date and time"), text);
        // Through dateTimeCell(), a Date field keeps only the date and a Time field only the time
        // of the parsed value.
        return dateTimeCell(dt->date(), dt->time(), QVariant(text));
    }
    bool ok = false;
    // Parsed in base 10 after trimming, then checked against the type's range.
    const qint64 v = t.toLongLong(&ok);
    if (!ok)
        conversionError(QStringLiteral("a valid integer"), text);
    return checkedInteger(v);
}

// Dispatches on the variant's meta type and the field's storage class. Strings reuse convertText()
// so typed and text input share parsing; any combination not handled falls through to the final
// error.
Cell Field::convertIn(const QVariant &value) const
{
    if (!value.isValid() || value.isNull())
        return Cell();
    const int id = value.metaType().id();
    if (id == QMetaType::QString)
        return convertText(value.toString());

    const StorageClass storage = storageClassOf(m_type);
    const bool isDate = id == QMetaType::QDateTime || id == QMetaType::QDate || id == QMetaType::QTime;
    const bool isNumber = id == QMetaType::Int || id == QMetaType::UInt || id == QMetaType::LongLong
        || id == QMetaType::ULongLong || id == QMetaType::Double || id == QMetaType::Float
        || id == QMetaType::Long || id == QMetaType::ULong || id == QMetaType::Short
        || id == QMetaType::UShort || id == QMetaType::Char || id == QMetaType::SChar || id == QMetaType::UChar;

    // A date alone becomes midnight on that date; a time alone is placed on kDateZero.
    auto asDateTime = [&]() {
        if (id == QMetaType::QDate)
            return QDateTime(value.toDate(), QTime(0, 0));
        if (id == QMetaType::QTime)
            return QDateTime(kDateZero, value.toTime());
        return value.toDateTime();
    };

    switch (storage) {
    case StorageClass::Text:
        // Date-only and time-only values are written with the full "yyyy-MM-dd HH:mm:ss" form too.
        if (isDate)
            return convertText(asDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        if (id == QMetaType::Bool)
            return convertText(value.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
        if (id == QMetaType::Double || id == QMetaType::Float)
            return convertText(formatNumber(value.toDouble(), m_attr.precision));
        if (id == QMetaType::QByteArray)
            return convertText(QString::fromUtf8(value.toByteArray()));
        return convertText(value.toString());
    case StorageClass::Bytes:
        if (id == QMetaType::QByteArray)
            return Cell(value.toByteArray());
        return Cell(value.toString().toUtf8());
    case StorageClass::Float:
        // Booleans are stored as 0.0 or 1.0.
        if (isNumber || id == QMetaType::Bool)
            return Cell(value.toDouble());
        break;
    case StorageClass::Integer:
        if (isDateTimeType(m_type)) {
            // A QDateTime built on an invalid time of day takes midnight instead: check the time itself.
            if (id == QMetaType::QTime && !value.toTime().isValid())
                conversionError(QStringLiteral("a valid date and time"), QStringLiteral("(invalid)"));
            // A date is packed at midnight; for Date fields the time is dropped anyway.
            if (id == QMetaType::QDate)
                return dateTimeCell(value.toDate(), QTime(0, 0), value);
            if (id == QMetaType::QTime)
                return dateTimeCell(kDateZero, value.toTime(), value);
            if (isDate) {
                const QDateTime dt = value.toDateTime();
                return dateTimeCell(dt.date(), dt.time(), value);
            }
            // Numbers, booleans and other non-date variants are refused for date fields.
            break;
        }
        if (m_type == FieldType::Boolean) {
            if (id == QMetaType::Bool || isNumber)
                return Cell(qint64(value.toDouble() != 0.0));
            break;
        }
        if (m_type == FieldType::Currency) {
            if (isNumber || id == QMetaType::Bool) {
                const double v = value.toDouble();
                if (!std::isfinite(v) || std::fabs(v) > 9.2e14)
                    conversionError(QStringLiteral("a valid amount"), value.toString());
                return Cell(qint64(std::llround(v * 10000.0)));
            }
            break;
        }
        if (id == QMetaType::Bool)
            return checkedInteger(value.toBool() ? 1 : 0);
        if (id == QMetaType::Double || id == QMetaType::Float) {
            const double v = value.toDouble();
            // A fraction would be lost silently; refuse it instead.
            if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 9.2e18)
                conversionError(QStringLiteral("a whole number"), value.toString());
            return checkedInteger(qint64(v));
        }
        if (id == QMetaType::ULongLong) {
            const qulonglong u = value.toULongLong();
            // Values above qint64's maximum are refused before a cast could wrap them negative.
            if (u > qulonglong(std::numeric_limits<qint64>::max()))
                conversionError(QStringLiteral("in range"), value.toString());
            return checkedInteger(qint64(u));
        }
        // The remaining integer kinds are read as long long and range-checked for the type.
        if (isNumber)
            return checkedInteger(value.toLongLong());
        break;
    case StorageClass::None:
        break;
    }
    // conversionError() never returns, so the function needs no return after it.
    conversionError(QStringLiteral("a value of type %1").arg(fieldTypeName(m_type)), value.toString());
}

void Field::writeCell(Cell cell)
{
    // Range limits of a numeric field apply to every way of writing it.
    if (!isNullCell(cell) && (m_attr.minValue.isValid() || m_attr.maxValue.isValid())
        && (std::holds_alternative<qint64>(cell) || std::holds_alternative<double>(cell))) {
        const double v = std::holds_alternative<qint64>(cell) ? double(std::get<qint64>(cell)) : std::get<double>(cell);
        // Currency bounds are compared in units, not scaled: a stored 12500 is 1.25, so a maximum
        // of 1 refuses it. Text and byte cells skip this check.
        const double shown = m_type == FieldType::Currency ? v / 10000.0 : v;
        if ((m_attr.minValue.isValid() && shown < m_attr.minValue.toDouble())
            || (m_attr.maxValue.isValid() && shown > m_attr.maxValue.toDouble())) {
            throw DataError(DataError::Kind::Conversion,
                            QStringLiteral("%1 is not a valid value for field '%2' of table '%3': the allowed range is %4 to %5")
                                .arg(formatNumber(shown, 15), m_name, m_dataSet->name(),
                                     m_attr.minValue.toString(), m_attr.maxValue.toString()));
        }
    }
    // Storage and its own checks belong to the DataSet.
    m_dataSet->writeCell(*this, std::move(cell));
}

void Field::setValue(const QVariant &value) { writeCell(convertIn(value)); }
void Field::setAsString(const QString &text) { writeCell(convertText(text)); }
// Calculated and lookup fields and non-text types take the QString route. Data text fields pass
// the bytes straight to writeUtf8(), without convertText() or writeCell().
void Field::setAsUtf8(QByteArrayView utf8)
{
    if (m_kind != FieldKind::Data || storageClassOf(m_type) != StorageClass::Text)
        return setAsString(QString::fromUtf8(utf8));
    // Sizes count characters, and a character is at least one byte: only a text with more bytes
    // than the size needs its characters counted.
    if (m_size > 0 && utf8.size() > m_size && m_type != FieldType::Memo && m_type != FieldType::WideMemo
        && m_type != FieldType::FmtMemo) {
        qsizetype characters = 0;
        for (const char b : utf8)
            characters += (uchar(b) & 0xC0) != 0x80;
        if (characters > m_size)
            return setAsString(QString::fromUtf8(utf8)); // refused there, with the usual message
    }
    m_dataSet->writeUtf8(*this, utf8);
}

void Field::setAsInteger(qint64 value)
{
    // The common cases without a QVariant: what convertIn() makes of a whole number for them.
    const StorageClass storage = storageClassOf(m_type);
    if (storage == StorageClass::Float)
        return writeCell(Cell(double(value)));
    if (storage == StorageClass::Integer && !isDateTimeType(m_type) && m_type != FieldType::Boolean
        && m_type != FieldType::Currency)
        return writeCell(checkedInteger(value));
    // Date, Boolean, Currency and types outside the integer class get the full variant conversion.
    writeCell(convertIn(QVariant(qlonglong(value))));
}

void Field::setAsFloat(double value)
{
    if (storageClassOf(m_type) == StorageClass::Float)
        return writeCell(Cell(value)); // what convertIn() makes of a double for a float field
    // For other types a double follows convertIn(), so integer fields refuse fractions.
    writeCell(convertIn(QVariant(value)));
}
void Field::setAsDateTime(const QDateTime &value) { writeCell(convertIn(QVariant(value))); }
void Field::setAsBoolean(bool value) { writeCell(convertIn(QVariant(value))); }
void Field::setAsBytes(const QByteArray &value) { writeCell(convertIn(QVariant(value))); }
void Field::clear() { writeCell(Cell()); }

// Currency fields store the scaled value directly, with the same 9.2e14 limit as text and
// variants. Other types round to four decimals and go through setAsFloat().
void Field::setAsCurrency(double value)
{
    if (m_type == FieldType::Currency) {
        if (!std::isfinite(value) || std::fabs(value) > 9.2e14)
            conversionError(QStringLiteral("a valid amount"), QString::number(value));
        writeCell(Cell(qint64(std::llround(value * 10000.0))));
        return;
    }
    // Example: 1.23456 becomes 1.2346 before the float write.
    setAsFloat(std::round(value * 10000.0) / 10000.0);
}

// --- text ---------------------------------------------------------------------------------------

QString Field::displayText() const
{
    // The hook gets a non-const Field, hence the cast; displayText = true tells it display text is
    // wanted.
    if (m_getText) {
        QString text;
        m_getText(const_cast<Field &>(*this), text, true);
        return text;
    }
    // The display format applies only to non-null date and numeric values; other cases fall back
    // to asString().
    if (!m_attr.displayFormat.isEmpty() && !isNull()) {
        if (isDateTimeType(m_type))
            return asDateTime().toString(m_attr.displayFormat);
        if (isNumericType(m_type))
            return applyNumberFormat(asFloat(), m_attr.displayFormat);
    }
    return asString();
}

// Edit text asks the hook with false; without a hook it is the plain value text, with no display
// format applied.
QString Field::text() const
{
    if (m_getText) {
        QString text;
        m_getText(const_cast<Field &>(*this), text, false);
        return text;
    }
    return asString();
}

void Field::setOnGetText(GetTextHook hook)
{
    m_getText = std::move(hook);
    // Every row of the column now reads differently.
    m_dataSet->notify(DataChange::Rows);
}

// A set-text hook takes full charge of the text; without one the text is parsed by type through
// setAsString().
void Field::setText(const QString &text)
{
    if (m_setText)
        m_setText(*this, text);
    else
        setAsString(text);
}

} // namespace kw::data
