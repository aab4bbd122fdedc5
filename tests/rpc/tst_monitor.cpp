#include "DataSetMonitor.h"
#include "MemTable.h"

#include <QTest>

using namespace kw::data;
using namespace kw::rpc;

namespace {

std::unique_ptr<MemTable> table()
{
    auto t = std::make_unique<MemTable>(QStringLiteral("xsxx"));
    t->fieldDefs().add(QStringLiteral("_id"), FieldType::String, 24);
    t->fieldDefs().add(QStringLiteral("NAME"), FieldType::WideString, 20);
    t->fieldDefs().add(QStringLiteral("STUID"), FieldType::String, 19);
    t->fieldDefs().add(QStringLiteral("SCORE"), FieldType::Float);
    t->open();
    for (int i = 1; i <= 3; ++i) {
        t->append();
        t->fieldByName(QStringLiteral("_id"))->setAsString(QStringLiteral("id%1").arg(i));
        t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("学生%1").arg(i));
        t->fieldByName(QStringLiteral("SCORE"))->setAsFloat(i * 10);
        t->post();
    }
    t->first();
    return t;
}

QList<Value> row(const char *id, const QString &name, const Value &stuid, double score)
{
    return {Value::text(QString::fromLatin1(id)), Value::text(name), stuid, Value::floating(score)};
}

} // namespace

class tst_Monitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordsChangesInOrder();
    void unchangedEditsAndCancelsRecordNothing();
    void deletingRowsBeingEditedOrInserted();
    void callsOnToTheHandlersItFound();
};

void tst_Monitor::recordsChangesInOrder()
{
    auto t = table();
    DataSetMonitor m;
    m.setDataSet(t.get());
    // Changes made before tracking starts are the loaded state, not changes.
    QVERIFY(m.ExtractChanges().isNull());
    m.setActive(true);

    t->edit();
    t->fieldByName(QStringLiteral("STUID"))->setAsString(QStringLiteral("G650102"));
    t->post();
    t->append();
    t->fieldByName(QStringLiteral("_id"))->setAsString(QStringLiteral("id4"));
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("新生"));
    t->post();
    t->locate(QStringLiteral("_id"), QStringLiteral("id2"));
    t->deleteRecord();
    QCOMPARE(m.checkSanity(), QString());

    const Value v = m.ExtractChanges();
    QCOMPARE(v.kind(), Value::Kind::Delta);
    const Delta &d = v.asDelta();
    QCOMPARE(d.checkSanity(), QString());
    QCOMPARE(d.columns().size(), 4);
    QCOMPARE(d.columns().at(2).name, QStringLiteral("STUID"));
    QCOMPARE(d.columns().at(2).type, int(FieldType::String));
    QCOMPARE(d.columns().at(2).size, 19);
    QCOMPARE(d.changes().size(), 3);

    const Delta::Change &edit = d.changes().at(0);
    QCOMPARE(edit.action, Delta::Action::Modify);
    QCOMPARE(edit.original, row("id1", QStringLiteral("学生1"), Value(), 10));
    QCOMPARE(edit.values, (QList<Delta::FieldValue>{{2, Value::text(QStringLiteral("G650102"))}}));

    const Delta::Change &ins = d.changes().at(1);
    QCOMPARE(ins.action, Delta::Action::Insert);
    QCOMPARE(ins.values, (QList<Delta::FieldValue>{{0, Value::text(QStringLiteral("id4"))},
                                                   {1, Value::text(QStringLiteral("新生"))}}));

    const Delta::Change &del = d.changes().at(2);
    QCOMPARE(del.action, Delta::Action::Delete);
    QCOMPARE(del.original, row("id2", QStringLiteral("学生2"), Value(), 20));

    // Handing over starts a new record.
    QVERIFY(m.ExtractChanges().isNull());
    t->first();
    t->edit();
    t->fieldByName(QStringLiteral("SCORE"))->clear();
    t->post();
    const Delta again = m.ExtractChanges().asDelta();
    QCOMPARE(again.changes().size(), 1);
    QCOMPARE(again.changes().at(0).values, (QList<Delta::FieldValue>{{3, Value()}}));
}

void tst_Monitor::unchangedEditsAndCancelsRecordNothing()
{
    auto t = table();
    DataSetMonitor m;
    m.setDataSet(t.get());
    m.setActive(true);
    t->edit();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("学生1")); // same value
    t->post();
    t->edit();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("改名"));
    t->cancel();
    t->append();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("放弃"));
    t->cancel();
    t->append();
    t->first(); // an untouched new row is dropped on the move
    QCOMPARE(m.checkSanity(), QString());
    QVERIFY(m.ExtractChanges().isNull());

    m.setActive(false);
    t->edit();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("不记录"));
    t->post();
    m.setActive(true);
    QVERIFY(m.ExtractChanges().isNull());
}

void tst_Monitor::deletingRowsBeingEditedOrInserted()
{
    auto t = table();
    DataSetMonitor m;
    m.setDataSet(t.get());
    m.setActive(true);
    t->edit();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("临时"));
    t->deleteRecord(); // the stored row goes, with its values from before the edit
    t->append();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("未保存"));
    t->deleteRecord(); // only cancels the new row
    const Delta d = m.ExtractChanges().asDelta();
    QCOMPARE(d.changes().size(), 1);
    QCOMPARE(d.changes().at(0).action, Delta::Action::Delete);
    QCOMPARE(d.changes().at(0).original, row("id1", QStringLiteral("学生1"), Value(), 10));
    QCOMPARE(m.checkSanity(), QString());
}

void tst_Monitor::callsOnToTheHandlersItFound()
{
    auto t = table();
    QStringList calls;
    t->setHandler(DataSetEvent::AfterPost, [&](DataSet &) { calls << QStringLiteral("form"); });
    {
        DataSetMonitor m;
        m.setDataSet(t.get());
        m.setActive(true);
        t->edit();
        t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("x"));
        t->post();
        QCOMPARE(calls, QStringList{QStringLiteral("form")});
        QCOMPARE(m.pendingChanges(), 1);
        m.setActive(false);
        t->edit();
        t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("y"));
        t->post();
        QCOMPARE(m.pendingChanges(), 1); // stepped out: the form's handler alone runs
        QCOMPARE(calls.size(), 2);
        m.setActive(true);
    } // destroyed while active: it steps out of the events
    t->edit();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("z"));
    t->post();
    QCOMPARE(calls.size(), 3);
}

QTEST_GUILESS_MAIN(tst_Monitor)
#include "tst_monitor.moc"
