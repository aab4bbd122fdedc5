/*
 * Qt Test cases for DataSetMonitor, which records the edits, appends and deletes made on a
 * MemTable while it is active and hands them out as a Delta through ExtractChanges. Each test
 * builds a fresh three-row table with table(), attaches the monitor with setDataSet and only then
 * calls setActive(true), since nothing done before activation is recorded. Expected original rows
 * come from row(), in the table's column order. The checkSanity calls on the monitor, the table
 * and the delta return an empty string when consistent, and the tests check them after each tricky
 * sequence.
 */
#include "DataError.h"
#include "DataSetMonitor.h"
#include "MemTable.h"

#include <QTest>

using namespace kw::data;
using namespace kw::rpc;

namespace {

// Builds a four-column table with rows id1..id3 whose SCORE is i * 10, so row id2 has SCORE 20;
// STUID is never set and stays null, which is why expected originals pass Value() for it.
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
    // Leaves the cursor on id1, so a test's first edit() or deleteRecord() acts on that row.
    t->first();
    return t;
}

// Expected original row in the order _id, NAME, STUID, SCORE; stuid is a Value so callers can pass
// a null Value() for the unset column.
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
    void trackerAndHandlersSideBySide();
    void refusedStepsLeaveNothingNoted();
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
    // Delta columns keep the field order, and each column keeps the type and size from its field
    // definition: index 2 is STUID, String, 19.
    QCOMPARE(d.columns().at(2).name, QStringLiteral("STUID"));
    QCOMPARE(d.columns().at(2).type, int(FieldType::String));
    QCOMPARE(d.columns().at(2).size, 19);
    // One change per step, in the order made: Modify of id1, Insert of id4, Delete of id2.
    QCOMPARE(d.changes().size(), 3);

    const Delta::Change &edit = d.changes().at(0);
    QCOMPARE(edit.action, Delta::Action::Modify);
    QCOMPARE(edit.original, row("id1", QStringLiteral("学生1"), Value(), 10));
    // A Modify carries the whole original row but only the changed fields, as (column index,
    // value) pairs; here only index 2.
    QCOMPARE(edit.values, (QList<Delta::FieldValue>{{2, Value::text(QStringLiteral("G650102"))}}));

    const Delta::Change &ins = d.changes().at(1);
    QCOMPARE(ins.action, Delta::Action::Insert);
    // An Insert lists only the fields that were assigned; STUID and SCORE were never set and are
    // absent, not null.
    QCOMPARE(ins.values, (QList<Delta::FieldValue>{{0, Value::text(QStringLiteral("id4"))},
                                                   {1, Value::text(QStringLiteral("新生"))}}));

    const Delta::Change &del = d.changes().at(2);
    QCOMPARE(del.action, Delta::Action::Delete);
    QCOMPARE(del.original, row("id2", QStringLiteral("学生2"), Value(), 20));

    // Handing over starts a new record.
    QVERIFY(m.ExtractChanges().isNull());
    t->first();
    t->edit();
    // Clearing a field is recorded as a change to null: index 3 with Value() below.
    t->fieldByName(QStringLiteral("SCORE"))->clear();
    t->post();
    // Only this edit appears, so the earlier extraction emptied the pending list.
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
    // Posting a value equal to the stored one records no Modify.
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
    // None of the steps above leaves a change, so there is nothing to extract.
    QVERIFY(m.ExtractChanges().isNull());

    // Posts made while inactive are not recorded, and reactivating does not pick them up later.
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
    // The original is id1's stored row from before the edit, with NAME 学生1, not the unsaved 临时.
    QCOMPARE(d.changes().at(0).original, row("id1", QStringLiteral("学生1"), Value(), 10));
    QCOMPARE(m.checkSanity(), QString());
}

void tst_Monitor::trackerAndHandlersSideBySide()
{
    auto t = table();
    QStringList calls;
    qsizetype seenByForm = -1;
    // This handler is installed before the monitor is attached; both it and the tracker react to
    // every post.
    t->setHandler(DataSetEvent::AfterPost, [&](DataSet &) { calls << QStringLiteral("form"); });
    auto edit = [&t](const QString &name) {
        t->edit();
        t->fieldByName(QStringLiteral("NAME"))->setAsString(name);
        t->post();
    };
    {
        DataSetMonitor m;
        m.setDataSet(t.get());
        m.setActive(true);
        edit(QStringLiteral("x"));
        QCOMPARE(calls, QStringList{QStringLiteral("form")});
        // pendingChanges counts the recorded changes not yet extracted.
        QCOMPARE(m.pendingChanges(), 1);

        // A new handler on a tracked table replaces the form's handler only: tracking goes on, and
        // the tracker has read the posted row before the handler runs.
        t->setHandler(DataSetEvent::AfterPost, [&, tracker = &m](DataSet &) {
            calls << QStringLiteral("second form");
            if (seenByForm < 0)
                seenByForm = tracker->pendingChanges(); // read once, while the tracker exists
        });
        edit(QStringLiteral("y"));
        QCOMPARE(m.pendingChanges(), 2);
        // The handler saw 2, so the tracker had already counted the "y" post when the handler ran.
        QCOMPARE(seenByForm, 2);
        QCOMPARE(m.checkSanity(), QString());
        QCOMPARE(t->checkSanity(), QString());

        // Stopping takes out the tracker alone; the handler now in place stays, no old one returns.
        m.setActive(false);
        edit(QStringLiteral("z"));
        QCOMPARE(m.pendingChanges(), 2); // the post while stopped is not recorded
        QCOMPARE(calls.last(), QStringLiteral("second form"));
        // subscriberCount includes the table's handler: one on AfterPost after stopping, and none
        // on BeforeEdit.
        QCOMPARE(t->subscriberCount(DataSetEvent::AfterPost), 1);
        QCOMPARE(t->subscriberCount(DataSetEvent::BeforeEdit), 0);
        m.setActive(true);
        m.setActive(true); // twice: still one subscription per event
        // Two: the handler plus a single tracker subscription, however often setActive(true) is
        // called.
        QCOMPARE(t->subscriberCount(DataSetEvent::AfterPost), 2);
        QCOMPARE(m.checkSanity(), QString());
    } // destroyed while active: its subscriptions go with it
    calls.clear();
    edit(QStringLiteral("w"));
    QCOMPARE(calls, QStringList{QStringLiteral("second form")});
    // After the monitor is destroyed, each event except AfterPost has no subscriber, and AfterPost
    // keeps only the handler.
    for (int e = 0; e < kw::data::kDataSetEventCount; ++e)
        QCOMPARE(t->subscriberCount(DataSetEvent(e)), DataSetEvent(e) == DataSetEvent::AfterPost ? 1 : 0);
    QCOMPARE(t->checkSanity(), QString());
}

void tst_Monitor::refusedStepsLeaveNothingNoted()
{
    // A form refuses to edit, delete or insert some rows by throwing from the Before… handler. The
    // tracker must note nothing for a refused step: a refused edit of one row followed by the delete
    // of another once recorded the delete of the first row.
    auto t = table();
    DataSetMonitor m;
    m.setDataSet(t.get());
    m.setActive(true);
    // Throws a WrongState DataError whenever the current row is id1; registered below for both
    // BeforeEdit and BeforeDelete.
    auto refuseRow1 = [](DataSet &ds) {
        if (ds.fieldByName(QStringLiteral("_id"))->asString() == QLatin1String("id1"))
            throw kw::data::DataError(kw::data::DataError::Kind::WrongState, QStringLiteral("id1 is locked"));
    };
    t->setHandler(DataSetEvent::BeforeEdit, refuseRow1);
    t->setHandler(DataSetEvent::BeforeDelete, refuseRow1);
    t->setHandler(DataSetEvent::BeforeInsert, [](DataSet &) {
        throw kw::data::DataError(kw::data::DataError::Kind::WrongState, QStringLiteral("no new rows"));
    });

    // The cursor is on id1, so both edit and deleteRecord are refused, and BeforeInsert refuses
    // every append.
    QVERIFY_THROWS_EXCEPTION(kw::data::DataError, t->edit());
    QCOMPARE(m.checkSanity(), QString());
    QVERIFY_THROWS_EXCEPTION(kw::data::DataError, t->deleteRecord());
    QCOMPARE(m.checkSanity(), QString());
    QVERIFY_THROWS_EXCEPTION(kw::data::DataError, t->append());
    QCOMPARE(m.checkSanity(), QString());
    // Three refused steps leave no pending change.
    QCOMPARE(m.pendingChanges(), 0);

    QVERIFY(t->locate(QStringLiteral("_id"), QStringLiteral("id2")));
    t->deleteRecord();
    QCOMPARE(m.checkSanity(), QString());
    QCOMPARE(t->checkSanity(), QString());
    const Delta d = m.ExtractChanges().asDelta();
    QCOMPARE(d.changes().size(), 1);
    QCOMPARE(d.changes().at(0).action, Delta::Action::Delete);
    // The delete records id2's own row, not the row a refused step touched.
    QCOMPARE(d.changes().at(0).original, row("id2", QStringLiteral("学生2"), Value(), 20));
}

QTEST_GUILESS_MAIN(tst_Monitor)
#include "tst_monitor.moc"
