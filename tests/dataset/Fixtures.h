#pragma once

#include "MemTable.h"

#include <QTest>

#include <memory>

namespace kw::data::test {

/// A small student table: ID integer, NAME wide string (20), SCORE float, GROUPID string (10).
inline std::unique_ptr<MemTable> studentTable(const QString &name = QStringLiteral("students"))
{
    auto t = std::make_unique<MemTable>(name);
    t->fieldDefs().add(QStringLiteral("ID"), FieldType::Integer);
    t->fieldDefs().add(QStringLiteral("NAME"), FieldType::WideString, 20);
    t->fieldDefs().add(QStringLiteral("SCORE"), FieldType::Float);
    t->fieldDefs().add(QStringLiteral("GROUPID"), FieldType::String, 10);
    t->createTable();
    t->open();
    return t;
}

/// Appends one row of the student table.
inline void addStudent(MemTable &t, int id, const QString &name, QVariant score, const QString &group)
{
    t.append();
    t.fieldByName(QStringLiteral("ID"))->setAsInteger(id);
    t.fieldByName(QStringLiteral("NAME"))->setAsString(name);
    t.fieldByName(QStringLiteral("SCORE"))->setValue(score);
    t.fieldByName(QStringLiteral("GROUPID"))->setAsString(group);
    t.post();
}

/// The IDs of the view, walking first → eof (fires scroll events like any reader).
inline QList<int> ids(DataSet &t)
{
    QList<int> out;
    t.first();
    while (!t.eof()) {
        out.push_back(int(t.fieldByName(QStringLiteral("ID"))->asInteger()));
        t.next();
    }
    return out;
}

} // namespace kw::data::test

/// Fails the test with the broken invariant's text when the table is not sane.
#define KW_CHECK_SANE(table) QCOMPARE((table).checkSanity(), QString())
