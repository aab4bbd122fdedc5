/*
 * Converts between a table field's cell and the wire Value in both directions, and lists a table's
 * stored fields as Columns. fieldValue() picks the kind from the cell's alternative and then from
 * the field type. assignFieldValue() picks the field setter from the Value's kind and leaves the
 * conversion to the field.
 */
#include "DataSetValues.h"

#include "DataSet.h"
#include "FieldTypeCode.h"

namespace kw::rpc {

Value fieldValue(const kw::data::Field &field)
{
    const kw::data::Cell c = field.cell();
    if (kw::data::isNullCell(c))
        return Value();
    const kw::data::FieldType type = field.dataType();
    // An integer cell is told apart by field type: the boolean, currency and date-time types are
    // checked before it falls back to a plain integer.
    if (const auto *i = std::get_if<qint64>(&c)) {
        if (type == kw::data::FieldType::Boolean)
            return Value::boolean(*i != 0);
        if (type == kw::data::FieldType::Currency)
            return Value::currency(*i); // both sides count ten-thousandths
        if (kw::data::isDateTimeType(type)) {
            const QDateTime local = field.asDateTime();
            // The local date and time are relabelled as UTC without shifting the clock;
            // assignFieldValue() does the reverse, so such a value round-trips unchanged.
            return Value::dateTime(QDateTime(local.date(), local.time(), Qt::UTC));
        }
        return Value::integer(*i);
    }
    if (const auto *d = std::get_if<double>(&c))
        return Value::floating(*d);
    if (const auto *s = std::get_if<QString>(&c))
        return Value::text(*s);
    // A cell that is none of the alternatives above is read as bytes.
    return Value::bytes(std::get<QByteArray>(c));
}

void assignFieldValue(kw::data::Field &field, const Value &value)
{
    switch (value.kind()) {
    case Value::Kind::Null:
        field.clear();
        return;
    case Value::Kind::Text:
        field.setAsString(value.asText());
        return;
    case Value::Kind::String:
        // 8-bit strings carry their bytes as they stand; text fields read them as UTF-8.
        if (kw::data::storageClassOf(field.dataType()) == kw::data::StorageClass::Bytes)
            field.setAsBytes(value.asBytes());
        else
            field.setAsString(QString::fromUtf8(value.asBytes()));
        return;
    case Value::Kind::Integer:
        // Integers go in as a QVariant, leaving the conversion to the field's own type.
        field.setValue(QVariant(qlonglong(value.asInteger())));
        return;
    case Value::Kind::Boolean:
        field.setAsBoolean(value.asBoolean());
        return;
    case Value::Kind::Float:
        field.setAsFloat(value.asFloat());
        return;
    case Value::Kind::Currency:
        // The scaled integer is turned back into a currency amount by dividing it by
        // kCurrencyScale.
        field.setAsCurrency(double(value.asInteger()) / double(kCurrencyScale));
        return;
    case Value::Kind::DateTime: {
        const QDateTime utc = value.asDateTime();
        // The UTC date and time are written as local time without shifting, which matches
        // fieldValue().
        field.setAsDateTime(QDateTime(utc.date(), utc.time()));
        return;
    }
    case Value::Kind::Bytes:
        field.setAsBytes(value.asBytes());
        return;
    default:
        // Any kind not listed has no field form and raises a conversion error that names the field
        // and the table.
        throw kw::data::DataError(kw::data::DataError::Kind::Conversion,
                                  QStringLiteral("A %1 cannot be stored in field '%2' of table '%3'")
                                      .arg(Value::kindName(value.kind()), field.fieldName(),
                                           field.dataSet()->name()));
    }
}

QList<Column> storedColumns(const kw::data::DataSet &dataSet)
{
    QList<Column> columns;
    for (const kw::data::FieldDef &def : dataSet.fieldDefs())
        columns.push_back(Column{def.name, int(def.type), def.size, def.required});
    return columns;
}

} // namespace kw::rpc
