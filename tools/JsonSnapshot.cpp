/*
 * Turns a JSON snapshot, either a bare array of row objects or an object with "rows" and an
 * optional "fields" list, into the records of a MemTable. read settles the columns from the
 * declared fields or from the row keys, infers undeclared types with inferType, rebuilds the table
 * and appends each row through setCell. load opens and size-checks the file, then passes its bytes
 * to read. Faults come back in the error string, and a kw::Error thrown while filling the table is
 * tagged with its record number.
 */
#include "JsonSnapshot.h"

#include "Error.h"
#include "MemTable.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace kw::reporttool {

namespace {

struct Column
{
    QString name;
    data::FieldType type = data::FieldType::Unknown; // Unknown: inferred from the values
};

// An unknown name returns false and leaves *type unchanged.
bool typeFromName(const QString &name, data::FieldType *type)
{
    static const std::pair<const char *, data::FieldType> kTypes[] = {
        {"string", data::FieldType::WideString}, {"integer", data::FieldType::LargeInt},
        {"float", data::FieldType::Float},       {"boolean", data::FieldType::Boolean},
        {"datetime", data::FieldType::DateTime}, {"bytes", data::FieldType::Blob},
    };
    for (const auto &[n, t] : kTypes) {
        if (name == QLatin1String(n)) {
            *type = t;
            return true;
        }
    }
    return false;
}

// The type a column takes from its values: text wins over numbers, a fraction over whole numbers.
data::FieldType inferType(const QJsonArray &rows, const Column &column, int index)
{
    bool anyText = false, anyNumber = false, anyFraction = false, anyBool = false;
    for (const QJsonValue &row : rows) {
        // A missing key, or an index past the end of an array row, gives an undefined value, which
        // sets no flag.
        const QJsonValue v = row.isObject() ? row.toObject().value(column.name) : row.toArray().at(index);
        if (v.isString()) anyText = true;
        else if (v.isBool()) anyBool = true;
        else if (v.isDouble()) {
            anyNumber = true;
            const double d = v.toDouble();
            // Magnitudes above 9.0e15 count as fractions, which makes the column Float: near 2^53
            // (about 9.007e15) a double stops holding every integer exactly.
            if (d != std::floor(d) || std::fabs(d) > 9.0e15)
                anyFraction = true;
        }
    }
    // For example, [1, 2] gives LargeInt, [1, 2.5] gives Float, and [true, 3] or [3, "a"] give
    // WideString. A column holding only nulls falls back to WideString.
    if (anyText || (anyBool && anyNumber)) return data::FieldType::WideString;
    if (anyBool) return data::FieldType::Boolean;
    if (anyFraction) return data::FieldType::Float;
    if (anyNumber) return data::FieldType::LargeInt;
    return data::FieldType::WideString;
}

void setCell(data::Field *f, const QJsonValue &v)
{
    // Null, a missing key or an index past an array's end each leave the cell empty, whatever the
    // column type.
    if (v.isNull() || v.isUndefined()) {
        f->clear();
        return;
    }
    switch (f->dataType()) {
    case data::FieldType::WideString:
        // Numbers keep 17 significant digits, enough to read back the same double, and booleans
        // become "true" or "false". Objects and arrays are refused.
        if (v.isString()) f->setAsString(v.toString());
        else if (v.isBool()) f->setAsString(v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else if (v.isDouble()) f->setAsString(QString::number(v.toDouble(), 'g', 17));
        else throw Error(QStringLiteral("字段“%1”的值不是文本").arg(f->fieldName()));
        break;
    case data::FieldType::LargeInt:
        if (v.isDouble()) {
            // A number past the 64-bit range has no integer to keep: refused rather than stored as
            // whatever the conversion happens to give.
            const double d = v.toDouble();
            // The bounds are -2^63 inclusive and 2^63 exclusive, the qint64 limits as doubles. A
            // fraction in a declared integer column is truncated toward zero by the cast.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
                throw Error(QStringLiteral("字段“%1”的值 %2 超出整数的范围").arg(f->fieldName()).arg(d));
            f->setAsInteger(qint64(d));
        } else {
            f->setAsString(v.toString());
        }
        break;
    case data::FieldType::Float:
        if (v.isDouble()) f->setAsFloat(v.toDouble());
        else f->setAsString(v.toString());
        break;
    case data::FieldType::Boolean:
        if (!v.isBool()) throw Error(QStringLiteral("字段“%1”的值不是 true 或 false").arg(f->fieldName()));
        f->setAsBoolean(v.toBool());
        break;
    case data::FieldType::DateTime: {
        // Only ISO 8601 text parses. A non-string value turns into an empty string, which is
        // invalid and refused.
        const QDateTime dt = QDateTime::fromString(v.toString(), Qt::ISODate);
        if (!dt.isValid()) throw Error(QStringLiteral("字段“%1”的值不是 ISO 8601 日期时间").arg(f->fieldName()));
        f->setAsDateTime(dt);
        break;
    }
    case data::FieldType::Blob:
        // Binary cells travel as base64 text.
        f->setAsBytes(QByteArray::fromBase64(v.toString().toLatin1()));
        break;
    default:
        f->setValue(v.toVariant());
        break;
    }
}

} // namespace

bool JsonSnapshot::load(const QString &path, data::MemTable *table, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法打开数据文件“%1”：%2").arg(path, file.errorString());
        return false;
    }
    // The size is checked before readAll, so an oversized file is never read into memory.
    if (file.size() > kMaxFileBytes) {
        *error = QStringLiteral("数据文件“%1”太大").arg(path);
        return false;
    }
    if (!read(file.readAll(), table, error)) {
        *error = QStringLiteral("数据文件“%1”：%2").arg(path, *error);
        return false;
    }
    return true;
}

bool JsonSnapshot::read(const QByteArray &json, data::MemTable *table, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (doc.isNull()) {
        *error = QStringLiteral("JSON 格式错误（第 %1 字节）：%2").arg(parseError.offset).arg(parseError.errorString());
        return false;
    }
    QJsonArray rows;
    std::vector<Column> columns;
    bool declared = false;
    // A top-level object without "rows" yields no rows.
    if (doc.isArray()) {
        rows = doc.array();
    } else {
        const QJsonObject top = doc.object();
        rows = top.value(QStringLiteral("rows")).toArray();
        // The presence of "fields", even as an empty list, means the row keys are never used as
        // columns.
        if (top.contains(QStringLiteral("fields"))) {
            declared = true;
            for (const QJsonValue &f : top.value(QStringLiteral("fields")).toArray()) {
                Column c;
                if (f.isString()) {
                    c.name = f.toString();
                } else {
                    c.name = f.toObject().value(QStringLiteral("name")).toString();
                    const QString type = f.toObject().value(QStringLiteral("type")).toString();
                    if (!type.isEmpty() && !typeFromName(type, &c.type)) {
                        *error = QStringLiteral("字段“%1”的类型“%2”未知").arg(c.name, type);
                        return false;
                    }
                }
                if (c.name.isEmpty()) {
                    *error = QStringLiteral("fields 里有没有名字的字段");
                    return false;
                }
                columns.push_back(c);
            }
        }
    }
    // Here the columns can only come from keys, so a row that is not an object is refused before
    // the table is touched.
    if (!declared) {
        // The keys of the rows in first-seen order.
        for (const QJsonValue &row : rows) {
            if (!row.isObject()) {
                *error = QStringLiteral("没有 fields 时每条记录都应是对象");
                return false;
            }
            const QJsonObject o = row.toObject();
            for (auto it = o.begin(); it != o.end(); ++it) {
                // A key already seen is skipped, so rows with differing keys yield the union of
                // their keys in first-seen order.
                const bool known = std::any_of(columns.begin(), columns.end(),
                                               [&](const Column &c) { return c.name == it.key(); });
                if (!known)
                    columns.push_back({it.key(), data::FieldType::Unknown});
            }
        }
    }
    // Every refusal up to here returns before the table is closed, leaving it as it was. Failures
    // after this point leave it rebuilt, holding only the rows appended so far.
    if (int(columns.size()) > kMaxColumns) {
        *error = QStringLiteral("字段超过 %1 个").arg(kMaxColumns);
        return false;
    }
    // Counts records from 1. While it is still 0, an error came from rebuilding the table and gets
    // no record number.
    int number = 0;
    try {
        table->close();
        table->fieldDefs().clear();
        for (size_t i = 0; i < columns.size(); ++i) {
            Column &c = columns[i];
            if (c.type == data::FieldType::Unknown)
                c.type = inferType(rows, c, int(i));
            table->fieldDefs().add(c.name, c.type, 0);
        }
        // A snapshot with no columns, such as an empty array, still gets one text field so the
        // table can be created.
        if (columns.empty())
            table->fieldDefs().add(QStringLiteral("_empty"), data::FieldType::WideString, 0);
        table->createTable();
        table->open();
        for (const QJsonValue &row : rows) {
            ++number;
            if (!row.isObject() && !row.isArray()) {
                *error = QStringLiteral("第 %1 条记录既不是对象也不是数组").arg(number);
                return false;
            }
            table->append();
            for (size_t i = 0; i < columns.size(); ++i) {
                // Object rows are read by name and array rows by position; an array shorter than
                // the columns leaves the rest empty.
                const QJsonValue v = row.isObject() ? row.toObject().value(columns[i].name)
                                                    : row.toArray().at(qsizetype(i));
                setCell(table->fieldByName(columns[i].name), v);
            }
            table->post();
        }
        // Leaves the table on its first record.
        table->first();
    } catch (const kw::Error &e) {
        *error = number > 0 ? QStringLiteral("第 %1 条记录：%2").arg(number).arg(e.message()) : e.message();
        return false;
    }
    return true;
}

} // namespace kw::reporttool
