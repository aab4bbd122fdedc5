// The remote table's server-side table operations: a query into a new server table, the table's own
// rows into a new server table, a merge of two queries on key fields, and opening from a reshaped
// query. What the service does with each call is docs/service.md.

#include "uRtcMemDataSetII.h"

#include "ClientModule.h"
#include "DataSetValues.h"
#include "Error.h"
#include "FieldType.h"
#include "Record.h"
#include "RecordSet.h"
#include "RemoteResult.h"

#include <QtEndian>

using kw::data::Field;
using kw::data::FieldKind;
using kw::data::FieldType;
using kw::rpc::Column;
using kw::rpc::Record;
using kw::rpc::RecordSet;
using kw::rpc::Value;

namespace {

// A picture stored by the desktop's image fields may start with an 8-byte header:
//
//   offset  type            value
//   0       16-bit LE       1
//   2       16-bit LE       256
//   4       32-bit LE       length of the rest
//
// The new server table gets the picture itself, without it.
QByteArray withoutGraphicHeader(const QByteArray &bytes)
{
    if (bytes.size() < 8)
        return bytes;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    if (qFromLittleEndian<quint16>(p) == 1 && qFromLittleEndian<quint16>(p + 2) == 256
        && qFromLittleEndian<quint32>(p + 4) == quint32(bytes.size() - 8))
        return bytes.mid(8);
    return bytes;
}

bool declaresGraphicHeader(FieldType type)
{
    return type == FieldType::Graphic || type == FieldType::TypedBinary;
}

// The value of a field that is neither memo nor another large object, by the kind its column's type
// takes in a record set: 8-bit strings for the 8-bit string types, the field's own kind otherwise.
Value cellOf(const Field &field, int columnType)
{
    if (columnType == int(FieldType::String) || columnType == int(FieldType::FixedChar))
        return Value::string(field.asString().toUtf8());
    return kw::rpc::fieldValue(field);
}

} // namespace

void TRtcMemDataSetII::ExcuteSqlToNewTb(const QString &asql, const QString &atbname, const QString &aconstvalue)
{
    requireClient();
    Record params;
    params.insert(QStringLiteral("method"), Value::integer(3));
    params.insert(QStringLiteral("TBNAME"), Value::string(atbname.toUtf8()));
    params.insert(QStringLiteral("SQL"), Value::string(asql.toUtf8()));
    params.insert(QStringLiteral("CONSTVALUE"), Value::string(aconstvalue.toUtf8()));
    remote::checkSysFunctionResult(FRtcCl->call(QStringLiteral("sysfunction"), params));
}

void TRtcMemDataSetII::saveTonewtb(const QString &atbname)
{
    requireClient();
    RecordSet rows;
    tableToRecordSet(rows, true, true);
    Record params;
    params.insert(QStringLiteral("method"), Value::integer(4));
    params.insert(QStringLiteral("TBNAME"), Value::string(atbname.toUtf8()));
    params.insert(QStringLiteral("TBVALUE"), Value::recordSet(std::move(rows)));
    remote::checkSysFunctionResult(FRtcCl->call(QStringLiteral("sysfunction"), params));
}

void TRtcMemDataSetII::tableToRecordSet(RecordSet &recordSet, bool clearDefinitions, bool onlyDataFields)
{
    if (clearDefinitions) {
        QList<Column> columns;
        for (int i = 0; i < fieldCount(); ++i) {
            const Field *f = field(i);
            const int type = int(f->dataType());
            if (!kw::data::isValidFieldTypeCode(type))
                throw kw::Error(QStringLiteral("Unknown or unsupported Field Type"));
            // Memo text travels as wide text, whatever the field's kind, so even a calculated memo is
            // declared (it carries no values below).
            if (kw::data::isMemoType(f->dataType()) && f->dataType() != FieldType::FmtMemo) {
                columns.append(Column{f->fieldName(), int(FieldType::WideString), f->size(), f->required()});
                continue;
            }
            if (onlyDataFields && f->kind() != FieldKind::Data)
                continue;
            columns.append(Column{f->fieldName(), type, f->size(), f->required()});
        }
        recordSet = RecordSet(columns);
    }

    // Each column's field, resolved once: a column without a field of its name gets no values.
    std::vector<Field *> fields;
    for (const Column &c : recordSet.columns()) {
        Field *f = findField(c.name);
        fields.push_back(f && (!onlyDataFields || f->kind() == FieldKind::Data) ? f : nullptr);
    }
    first();
    while (!eof()) {
        const qsizetype row = recordSet.appendRow();
        for (int c = 0; c < recordSet.columnCount(); ++c) {
            const Field *f = fields[size_t(c)];
            if (!f || f->isNull())
                continue; // a null stays absent, never an empty text or a zero
            const FieldType type = f->dataType();
            if (type == FieldType::Memo || type == FieldType::WideMemo)
                recordSet.setValue(row, c, Value::string(f->asString().toUtf8()));
            else if (kw::data::isBlobType(type))
                recordSet.setValue(row, c, Value::bytes(declaresGraphicHeader(type) ? withoutGraphicHeader(f->asBytes())
                                                                                    : f->asBytes()));
            else
                recordSet.setValue(row, c, cellOf(*f, recordSet.columns().at(c).type));
        }
        next();
    }
}

void TRtcMemDataSetII::MertTb(const QString &lsql, const QString &rsql, const QString &keyfields, const QString &writefield)
{
    requireClient();
    Record params;
    params.insert(QStringLiteral("method"), Value::integer(5));
    params.insert(QStringLiteral("lsql"), Value::text(lsql));
    params.insert(QStringLiteral("rsql"), Value::text(rsql));
    params.insert(QStringLiteral("keyfields"), Value::text(keyfields));
    params.insert(QStringLiteral("writefields"), Value::text(writefield));
    remote::checkRunSqlResult(FRtcCl->call(QStringLiteral("sysfunction"), params));
}

const QString &TRtcMemDataSetII::tbtitles() const
{
    return Ftbtitles;
}

void TRtcMemDataSetII::ReShape(const QString &groupfds, const QString &valuefd)
{
    Record params;
    params.insert(QStringLiteral("SQL"), Value::text(Fsql));
    params.insert(QStringLiteral("GROUPFDS"), Value::text(groupfds));
    params.insert(QStringLiteral("VALUEFDS"), Value::text(valuefd));
    Ftbtitles.clear();
    openThrough(QStringLiteral("RESHAPE"), params, [this](const Value &result) {
        // A record brings the rows in "dataset", judged like a SELECT's answer; any other answer (the
        // service's exception above all) is judged as one itself, so its text reaches the user.
        if (result.kind() == Value::Kind::Record) {
            Ftbtitles = result.asRecord().value(u"tbtitles").toString();
            loadRemoteResult(result.asRecord().value(u"dataset"));
        } else {
            loadRemoteResult(result);
        }
    });
}
