#pragma once

#include "uRtcMemDataSetII.h"

#include <QTest>

#include <memory>

namespace kw::tabletools::test {

/// One column of a table built in memory.
struct Col
{
    QString name;
    kw::data::FieldType type = kw::data::FieldType::String;
    int size = 20;
};

/// An open remote table held only in memory (no client), with \a cols and \a rows (an invalid
/// variant is a null value).
inline std::unique_ptr<TRtcMemDataSetII> memTable(const QString &name, const QList<Col> &cols,
                                                  const QList<QVariantList> &rows = {})
{
    auto t = std::make_unique<TRtcMemDataSetII>();
    t->setName(name);
    for (const Col &c : cols)
        t->fieldDefs().add(c.name, c.type, kw::data::storageClassOf(c.type) == kw::data::StorageClass::Text ? c.size : 0);
    t->createTable();
    t->open();
    for (const QVariantList &row : rows) {
        t->append();
        for (int i = 0; i < row.size(); ++i)
            t->field(i)->setValue(row.at(i));
        t->post();
    }
    t->first();
    return t;
}

/// A structure table: one row per described field, {fdname, fdcname, options}.
inline std::unique_ptr<TRtcMemDataSetII> structureTable(const QList<QStringList> &rows)
{
    QList<QVariantList> values;
    for (const QStringList &r : rows)
        values.push_back({r.value(0), r.value(1), r.value(2)});
    return memTable(QStringLiteral("stru"),
                    {{QStringLiteral("fdname"), kw::data::FieldType::String, 50},
                     {QStringLiteral("fdcname"), kw::data::FieldType::WideString, 50},
                     {QStringLiteral("options"), kw::data::FieldType::WideMemo, 0}},
                    values);
}

/// The values of field \a name walking the view from first to end, as text ("<null>" for null).
inline QStringList column(kw::data::DataSet &t, const QString &name)
{
    QStringList out;
    t.first();
    while (!t.eof()) {
        const kw::data::Field *f = t.fieldByName(name);
        out << (f->isNull() ? QStringLiteral("<null>") : f->asString());
        t.next();
    }
    return out;
}

} // namespace kw::tabletools::test

/// Fails the test with the broken invariant's text when the table is not sane.
#define KW_CHECK_SANE(table) QCOMPARE((table).checkSanity(), QString())
