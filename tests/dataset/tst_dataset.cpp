/*
 * Tests MemTable, the in-memory table built by the fixtures, through its DataSet interface. The
 * tests cover cursor flags and moves, the exact order of events each operation fires, subscriber
 * stages, and changes to subscriptions made while an event runs. They check how refused or failing
 * handlers leave the table, the error kind and message for bad input, locate and lookup, and
 * filtered views edited in a loop. They also cover observer notices held back while controls are
 * disabled, field objects rebuilt on reopen, calculated and lookup fields, reading a row without
 * moving, and a DataSource following its table. Most tests start from threeStudents and end with
 * KW_CHECK_SANE, which fails with the first invariant the table reports broken.
 */
#include "Fixtures.h"

#include "DataSource.h"

using namespace kw::data;
using namespace kw::data::test;

namespace {

// Three students, IDs 1..3, in groups A, B, A.
std::unique_ptr<MemTable> threeStudents()
{
    auto t = studentTable();
    addStudent(*t, 1, QStringLiteral("张三"), 90.0, QStringLiteral("A"));
    addStudent(*t, 2, QStringLiteral("李四"), 75.5, QStringLiteral("B"));
    // The third student's score is null; the locate row "null matches null" depends on it.
    addStudent(*t, 3, QStringLiteral("王五"), QVariant(), QStringLiteral("A"));
    // Every caller expects the cursor on ID 1, with bof set.
    t->first();
    return t;
}

int currentId(DataSet &t)
{
    // Reads the ID of the row under the cursor; the tests use it to see where a move, delete or
    // locate left the cursor.
    return int(t.fieldByName(QStringLiteral("ID"))->asInteger());
}

// Records every event a table fires, in order, beside whatever else subscribes.
struct EventLog
{
    QStringList events;
    void attach(DataSet &t)
    {
        // names[e] must be the name of DataSetEvent(e), so this list follows the enumeration's
        // order from 0 up to OnCalcFields, which is not logged.
        static const char *const names[] = {
            "BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose", "BeforeInsert", "AfterInsert",
            "BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeCancel", "AfterCancel",
            "BeforeDelete", "AfterDelete", "BeforeScroll", "AfterScroll", "OnNewRecord",
        };
        for (int e = 0; e < int(DataSetEvent::OnCalcFields); ++e) {
            // The Leading stage puts the log ahead of the table's handler, so an event is logged
            // even when a later subscriber throws.
            t.subscribe(DataSetEvent(e), EventStage::Leading,
                        [this, name = QString::fromLatin1(names[e])](DataSet &) { events.push_back(name); });
        }
    }
    QString take()
    {
        // The events are joined with single spaces to match the expected strings of the data rows,
        // and cleared so that a later take sees only new events.
        const QString s = events.join(QLatin1Char(' '));
        events.clear();
        return s;
    }
};

struct CountingObserver : DataSetObserver
{
    QList<DataChange> seen;
    // Keeps each notice in arrival order, so a test can tell one Rows or Layout notice from
    // several.
    void dataSetChanged(DataSet &, DataChange change) override { seen.push_back(change); }
};

} // namespace

class tst_DataSet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cursorFlags();
    void eventsOfEachOperation_data();
    void eventsOfEachOperation();
    void subscribersRunInStageOrder();
    void subscribersChangingDuringAnEvent();
    void refusingSubscriberEndsTheEvent();
    void pendingRowWhenCursorMoves();
    void editPostCancelInsertDelete();
    void deleteUntilEmpty();
    void failingHandlersLeaveTableSane();
    void badInput_data();
    void badInput();
    void locate_data();
    void locate();
    void lookupDoesNotMoveCursor();
    void filter();
    void editLoopOverFilteredView_data();
    void editLoopOverFilteredView();
    void controlsAndObservers();
    void reopenRebuildsFieldObjects();
    void calculatedAndLookupFields();
    void readRowWithoutMoving();
    void dataSourceFollowsTable();
};

void tst_DataSet::cursorFlags()
{
    auto empty = studentTable();
    // A fresh empty table stands at both ends at once, with recNo 0.
    QVERIFY(empty->bof() && empty->eof());
    QCOMPARE(empty->recNo(), 0);
    empty->next();
    // A move on an empty table leaves both flags set.
    QVERIFY(empty->bof() && empty->eof());

    auto t = threeStudents();
    QVERIFY(t->bof() && !t->eof());
    QCOMPARE(t->recNo(), 1);
    t->next();
    t->next();
    QCOMPARE(currentId(*t), 3);
    QVERIFY(!t->eof()); // standing on the last row is not yet the end
    t->next();
    QVERIFY(t->eof());
    QCOMPARE(currentId(*t), 3); // running into the end stays on the last row
    t->prior();
    QVERIFY(!t->eof());
    QCOMPARE(currentId(*t), 2);
    t->last();
    QVERIFY(t->eof() && !t->bof());
    // From row 3, moveBy(-5) can move only two rows; it returns the distance actually moved, -2,
    // and sets bof on row 1.
    QCOMPARE(t->moveBy(-5), -2);
    QVERIFY(t->bof());
    // setRecNo counts from 1, so 2 is the second row, ID 2.
    t->setRecNo(2);
    QCOMPARE(currentId(*t), 2);
    QCOMPARE(ids(*t), (QList<int>{1, 2, 3}));
    KW_CHECK_SANE(*t);
}

void tst_DataSet::eventsOfEachOperation_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expected");
    QTest::addRow("first") << "first" << "BeforeScroll AfterScroll";
    // Starting on ID 1, the third next runs into the end yet still fires a full scroll pair.
    QTest::addRow("next into the end") << "next next next" << "BeforeScroll AfterScroll BeforeScroll AfterScroll BeforeScroll AfterScroll";
    QTest::addRow("last") << "last" << "BeforeScroll AfterScroll";
    // A prior that cannot move still fires a scroll pair.
    QTest::addRow("prior at the start") << "prior" << "BeforeScroll AfterScroll";
    // A new row fires its scroll events inside the insert events; OnNewRecord comes between
    // BeforeScroll and AfterInsert.
    QTest::addRow("append and post") << "append set post"
                                     << "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost AfterPost";
    QTest::addRow("append and cancel") << "append cancel"
                                       << "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforeCancel BeforeScroll AfterCancel AfterScroll";
    QTest::addRow("edit and post") << "edit set post" << "BeforeEdit AfterEdit BeforePost AfterPost";
    QTest::addRow("edit and cancel") << "edit cancel" << "BeforeEdit AfterEdit BeforeCancel AfterCancel";
    // The pending change is posted before the move's scroll events.
    QTest::addRow("modified edit posted by a move") << "edit set next" << "BeforeEdit AfterEdit BeforePost AfterPost BeforeScroll AfterScroll";
    QTest::addRow("delete") << "delete" << "BeforeDelete BeforeScroll AfterDelete AfterScroll";
    QTest::addRow("locate found") << "locate" << "BeforeScroll AfterScroll";
    QTest::addRow("locate not found") << "locatemiss" << "";
    // Reopening fires AfterScroll without a matching BeforeScroll.
    QTest::addRow("close and open") << "close open" << "BeforeClose AfterClose BeforeOpen AfterOpen AfterScroll";
}

void tst_DataSet::eventsOfEachOperation()
{
    QFETCH(QString, operation);
    QFETCH(QString, expected);
    auto t = threeStudents();
    EventLog log;
    // The log is attached after the table is filled, so only the row's operations are recorded.
    log.attach(*t);
    // Each word of the operation string is one call, made in order; a word matching no branch does
    // nothing.
    for (const QString &op : operation.split(QLatin1Char(' '))) {
        if (op == QLatin1String("first")) t->first();
        else if (op == QLatin1String("next")) t->next();
        else if (op == QLatin1String("last")) t->last();
        else if (op == QLatin1String("prior")) t->prior();
        else if (op == QLatin1String("append")) t->append();
        else if (op == QLatin1String("edit")) t->edit();
        else if (op == QLatin1String("set")) t->fieldByName(QStringLiteral("ID"))->setAsInteger(9);
        else if (op == QLatin1String("post")) t->post();
        else if (op == QLatin1String("cancel")) t->cancel();
        else if (op == QLatin1String("delete")) t->deleteRecord();
        else if (op == QLatin1String("locate")) QVERIFY(t->locate(QStringLiteral("ID"), 3));
        else if (op == QLatin1String("locatemiss")) QVERIFY(!t->locate(QStringLiteral("ID"), 99));
        else if (op == QLatin1String("close")) t->close();
        else if (op == QLatin1String("open")) t->open();
    }
    QCOMPARE(log.take(), expected);
    KW_CHECK_SANE(*t);
}

void tst_DataSet::subscribersRunInStageOrder()
{
    auto t = threeStudents();
    QStringList calls;
    // note returns a subscriber that appends its label to calls, so the joined list shows the
    // order of the calls.
    auto note = [&calls](const char *who) { return [&calls, who](DataSet &) { calls << QString::fromLatin1(who); }; };
    // Subscribed out of order on purpose: the stage decides, then the order of subscribing.
    const SubscriptionId trailing = t->subscribe(DataSetEvent::BeforeEdit, EventStage::Trailing, note("trailing"));
    t->subscribe(DataSetEvent::BeforeEdit, EventStage::Added, note("added"));
    // The handler takes its own place between the Leading and Added stages, whenever it is set.
    t->setHandler(DataSetEvent::BeforeEdit, note("form"));
    const SubscriptionId lead1 = t->subscribe(DataSetEvent::BeforeEdit, EventStage::Leading, note("leading 1"));
    t->subscribe(DataSetEvent::BeforeEdit, EventStage::Leading, note("leading 2"));
    // The count includes the handler: four subscriptions plus one handler make 5.
    QCOMPARE(t->subscriberCount(DataSetEvent::BeforeEdit), 5);
    KW_CHECK_SANE(*t);
    t->edit();
    QCOMPARE(calls.join(QLatin1Char(',')), QStringLiteral("leading 1,leading 2,form,added,trailing"));
    // Leaving Edit makes the next edit() fire BeforeEdit again.
    t->cancel();

    // Replacing the handler replaces only the handler, in its own place.
    calls.clear();
    t->setHandler(DataSetEvent::BeforeEdit, note("new form"));
    t->edit();
    t->cancel();
    QCOMPARE(calls.join(QLatin1Char(',')), QStringLiteral("leading 1,leading 2,new form,added,trailing"));

    // Removing a handler or a subscription leaves every other subscriber in place.
    calls.clear();
    // An empty function removes the handler; handler() then reports none.
    t->setHandler(DataSetEvent::BeforeEdit, {});
    t->unsubscribe(lead1);
    // Unsubscribing an id that is already removed, or id 0, is allowed and changes nothing.
    t->unsubscribe(lead1);  // already gone: nothing
    t->unsubscribe(0);      // names nothing
    QVERIFY(!t->isSubscribed(lead1));
    QVERIFY(t->isSubscribed(trailing));
    QVERIFY(!t->handler(DataSetEvent::BeforeEdit));
    t->edit();
    t->cancel();
    QCOMPARE(calls.join(QLatin1Char(',')), QStringLiteral("leading 2,added,trailing"));
    // The three are leading 2, added and trailing; the handler no longer counts.
    QCOMPARE(t->subscriberCount(DataSetEvent::BeforeEdit), 3);
    QCOMPARE(t->subscriberCount(DataSetEvent::AfterEdit), 0);
    KW_CHECK_SANE(*t);
}

void tst_DataSet::subscribersChangingDuringAnEvent()
{
    auto t = threeStudents();
    QStringList calls;
    // later is captured by reference and read only when the handler runs, after the subscribe
    // below has set it.
    SubscriptionId later = 0;
    // A handler that replaces itself, removes a later subscriber and adds a new one while it runs:
    // it finishes on its own closure, the removed one does not run, the new ones run next time.
    int runs = 0;
    // marker is copied into the closure; the handler later reads it after replacing itself, which
    // works only because a running closure is kept alive.
    t->setHandler(DataSetEvent::AfterScroll, [&, marker = QString(QStringLiteral("old form"))](DataSet &ds) {
        ++runs;
        ds.setHandler(DataSetEvent::AfterScroll, [&](DataSet &) { calls << QStringLiteral("new form"); });
        ds.unsubscribe(later);
        ds.subscribe(DataSetEvent::AfterScroll, EventStage::Leading, [&](DataSet &) { calls << QStringLiteral("added late"); });
        calls << marker; // still readable: the closure outlives its replacement while it runs
    });
    later = t->subscribe(DataSetEvent::AfterScroll, EventStage::Trailing, [&](DataSet &) { calls << QStringLiteral("later"); });
    // On the first move only the old handler runs: it removed later before later's turn, and what
    // it added waits for the next event.
    t->next();
    QCOMPARE(runs, 1);
    QCOMPARE(calls, QStringList{QStringLiteral("old form")});
    KW_CHECK_SANE(*t);
    calls.clear();
    t->next();
    // On the second move the subscriber added late runs ahead of the new handler because it is
    // Leading; later is gone.
    QCOMPARE(calls, (QStringList{QStringLiteral("added late"), QStringLiteral("new form")}));
    KW_CHECK_SANE(*t);
}

void tst_DataSet::refusingSubscriberEndsTheEvent()
{
    auto t = threeStudents();
    QStringList calls;
    t->subscribe(DataSetEvent::BeforeDelete, EventStage::Leading, [&](DataSet &) { calls << QStringLiteral("leading"); });
    t->subscribe(DataSetEvent::BeforeDelete, EventStage::Trailing, [&](DataSet &) { calls << QStringLiteral("trailing"); });
    // The handler refuses only row 1 by throwing; the throw ends the event before any later stage.
    t->setHandler(DataSetEvent::BeforeDelete, [](DataSet &ds) {
        if (ds.fieldByName(QStringLiteral("ID"))->asInteger() == 1)
            throw DataError(DataError::Kind::WrongState, QStringLiteral("row 1 stays"));
    });
    QVERIFY_THROWS_EXCEPTION(DataError, t->deleteRecord());
    QCOMPARE(calls, QStringList{QStringLiteral("leading")}); // the trailing subscriber never saw a refused delete
    // A refused delete keeps all three rows and leaves the cursor where it was.
    QCOMPARE(t->recordCount(), 3);
    KW_CHECK_SANE(*t);
    calls.clear();
    // On ID 2 the handler does not throw, so the delete runs through every stage.
    t->next();
    t->deleteRecord();
    QCOMPARE(calls, (QStringList{QStringLiteral("leading"), QStringLiteral("trailing")}));
    QCOMPARE(ids(*t), (QList<int>{1, 3}));
    KW_CHECK_SANE(*t);
}

void tst_DataSet::pendingRowWhenCursorMoves()
{
    auto t = threeStudents();
    // append leaves a pending row; the way it ends depends on whether a field was written before
    // the cursor moves.
    t->append();
    t->fieldByName(QStringLiteral("ID"))->setAsInteger(4);
    t->first(); // a modified new row is posted
    QCOMPARE(t->recordCount(), 4);
    QCOMPARE(t->state(), DataSetState::Browse);

    t->append();
    t->last(); // an untouched new row is dropped
    QCOMPARE(t->recordCount(), 4);
    // The dropped row leaves the cursor on the last posted row, ID 4.
    QCOMPARE(currentId(*t), 4);

    t->first();
    t->edit();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("张三丰"));
    QVERIFY(t->locate(QStringLiteral("ID"), 3)); // locate also completes the pending edit
    t->first();
    QCOMPARE(t->fieldByName(QStringLiteral("NAME"))->asString(), QStringLiteral("张三丰"));
    KW_CHECK_SANE(*t);
}

void tst_DataSet::editPostCancelInsertDelete()
{
    auto t = threeStudents();
    t->next();
    t->edit();
    Field *name = t->fieldByName(QStringLiteral("NAME"));
    name->setAsString(QStringLiteral("李思"));
    QVERIFY(t->modified());
    // cancel restores the stored value in the same field object, so the pointer read before the
    // edit stays valid.
    t->cancel();
    QCOMPARE(name->asString(), QStringLiteral("李四"));
    QCOMPARE(currentId(*t), 2);

    t->edit();
    name->setAsString(QStringLiteral("李思"));
    t->post();
    QCOMPARE(name->asString(), QStringLiteral("李思"));
    QCOMPARE(currentId(*t), 2);

    t->insert(); // before the current row
    t->fieldByName(QStringLiteral("ID"))->setAsInteger(7);
    QCOMPARE(t->recNo(), 4); // a pending row counts after the rows
    t->post();
    // After posting, the new row stays current in the place it was inserted: between ID 1 and ID
    // 2.
    QCOMPARE(currentId(*t), 7);
    QCOMPARE(ids(*t), (QList<int>{1, 7, 2, 3}));

    // Row 2 is now ID 7; deleting it makes ID 2 current.
    t->setRecNo(2);
    t->deleteRecord();
    QCOMPARE(currentId(*t), 2); // the following row becomes current
    t->last();
    t->deleteRecord();
    QCOMPARE(currentId(*t), 2); // deleting the last row leaves the new last
    QCOMPARE(ids(*t), (QList<int>{1, 2}));
    KW_CHECK_SANE(*t);
}

void tst_DataSet::deleteUntilEmpty()
{
    auto t = threeStudents();
    t->first();
    // Each delete makes the next row current; the loop ends once the table is at both ends, which
    // happens only when it is empty.
    while (!(t->bof() && t->eof()))
        t->deleteRecord();
    QCOMPARE(t->recordCount(), 0);
    QVERIFY(t->isEmpty());
    KW_CHECK_SANE(*t);
}

void tst_DataSet::failingHandlersLeaveTableSane()
{
    auto t = threeStudents();
    t->setHandler(DataSetEvent::BeforePost, [](DataSet &ds) {
        if (ds.fieldByName(QStringLiteral("SCORE"))->asFloat() < 0)
            throw DataError(DataError::Kind::InvalidArgument, QStringLiteral("score below zero"));
    });
    t->edit();
    t->fieldByName(QStringLiteral("SCORE"))->setAsFloat(-1);
    QVERIFY_THROWS_EXCEPTION(DataError, t->post());
    QCOMPARE(t->state(), DataSetState::Edit); // the typed value is still there to fix
    KW_CHECK_SANE(*t);
    // The failed post leaves the table in Edit, so the move runs the same refusing handler again.
    QVERIFY_THROWS_EXCEPTION(DataError, t->next()); // moving tries to post it again
    KW_CHECK_SANE(*t);
    t->cancel();
    // 90.0 is row 1's stored score, brought back by the cancel.
    QCOMPARE(t->fieldByName(QStringLiteral("SCORE"))->asFloat(), 90.0);

    t->setHandler(DataSetEvent::BeforeInsert, [](DataSet &) {
        throw DataError(DataError::Kind::WrongState, QStringLiteral("no inserts"));
    });
    // A refused BeforeInsert adds no row and leaves the table in Browse.
    QVERIFY_THROWS_EXCEPTION(DataError, t->append());
    QCOMPARE(t->state(), DataSetState::Browse);
    QCOMPARE(t->recordCount(), 3);
    KW_CHECK_SANE(*t);
}

void tst_DataSet::badInput_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("mentions");
    // mentions is text the error message must contain, ignoring case: for state errors the table's
    // name, for field errors the field's name.
    QTest::addRow("post on a closed table") << "closedpost" << int(DataError::Kind::NotActive) << "students";
    QTest::addRow("move on a closed table") << "closedfirst" << int(DataError::Kind::NotActive) << "students";
    QTest::addRow("edit of an empty table") << "emptyedit" << int(DataError::Kind::EmptyTable) << "students";
    QTest::addRow("delete on an empty table") << "emptydelete" << int(DataError::Kind::EmptyTable) << "students";
    QTest::addRow("unknown field") << "nofield" << int(DataError::Kind::FieldNotFound) << "KAOHAO";
    QTest::addRow("locate on an unknown field") << "nolocatefield" << int(DataError::Kind::FieldNotFound) << "KAOHAO";
    QTest::addRow("locate with too few values") << "fewvalues" << int(DataError::Kind::InvalidArgument) << "students";
    QTest::addRow("open without fields") << "nofields" << int(DataError::Kind::WrongState) << "bare";
    // "name" clashes with the existing NAME, so a duplicate definition is found even when the case
    // differs.
    QTest::addRow("duplicate definition") << "dupdef" << int(DataError::Kind::DuplicateName) << "name";
    QTest::addRow("definition without a name") << "noname" << int(DataError::Kind::FieldNameMissing) << "name";
    QTest::addRow("type code above 51") << "badtype" << int(DataError::Kind::UnsupportedType) << "Unknown or unsupported Field Type";
    // ADT can be defined; only open() refuses it, and the table must stay closed.
    QTest::addRow("type a table cannot hold") << "adttype" << int(DataError::Kind::UnsupportedType) << "ADT";
}

void tst_DataSet::badInput()
{
    QFETCH(QString, operation);
    QFETCH(int, kind);
    QFETCH(QString, mentions);
    auto t = studentTable();
    MemTable bare(QStringLiteral("bare"));
    // Each operation must throw DataError. Reaching QFAIL means nothing was thrown, and the test
    // then ends before the sanity checks.
    try {
        if (operation == QLatin1String("closedpost")) { t->close(); t->post(); }
        else if (operation == QLatin1String("closedfirst")) { t->close(); t->first(); }
        else if (operation == QLatin1String("emptyedit")) t->edit();
        else if (operation == QLatin1String("emptydelete")) t->deleteRecord();
        else if (operation == QLatin1String("nofield")) t->fieldByName(QStringLiteral("KAOHAO"));
        else if (operation == QLatin1String("nolocatefield")) t->locate(QStringLiteral("KAOHAO"), 1);
        else if (operation == QLatin1String("fewvalues")) t->locate(QStringLiteral("ID;NAME"), 1);
        else if (operation == QLatin1String("nofields")) bare.open();
        else if (operation == QLatin1String("dupdef")) t->fieldDefs().add(QStringLiteral("name"), FieldType::String);
        else if (operation == QLatin1String("noname")) t->fieldDefs().add(QString(), FieldType::String);
        else if (operation == QLatin1String("badtype")) fieldTypeFromCode(52);
        else if (operation == QLatin1String("adttype")) {
            bare.fieldDefs().add(QStringLiteral("X"), FieldType::ADT);
            bare.open();
        }
        QFAIL("no error raised");
    } catch (const DataError &e) {
        QCOMPARE(int(e.kind()), kind);
        QVERIFY2(e.message().contains(mentions, Qt::CaseInsensitive), qPrintable(e.message()));
    }
    // After any of these errors both tables must still pass their sanity checks, and bare must not
    // have been opened.
    KW_CHECK_SANE(*t);
    KW_CHECK_SANE(bare);
    QVERIFY(!bare.active());
}

void tst_DataSet::locate_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QVariant>("values");
    QTest::addColumn<int>("options");
    QTest::addColumn<int>("foundId"); // 0 = not found
    const int ci = int(LocateOption::CaseInsensitive);
    const int partial = int(LocateOption::PartialKey);
    QTest::addRow("integer key") << "ID" << QVariant(2) << 0 << 2;
    // The field name ignores case, and the text "3" is converted to the integer field's type
    // before comparing.
    QTest::addRow("integer key given as text") << "id" << QVariant(QStringLiteral("3")) << 0 << 3;
    QTest::addRow("text key") << "NAME" << QVariant(QStringLiteral("李四")) << 0 << 2;
    QTest::addRow("case matters by default") << "GROUPID" << QVariant(QStringLiteral("b")) << 0 << 0;
    QTest::addRow("case ignored on request") << "GROUPID" << QVariant(QStringLiteral("b")) << ci << 2;
    QTest::addRow("prefix on request") << "NAME" << QVariant(QStringLiteral("王")) << partial << 3;
    QTest::addRow("prefix not by default") << "NAME" << QVariant(QStringLiteral("王")) << 0 << 0;
    // Several fields are separated by ';', with their values given as a list in the same order;
    // here only ID 3 matches both.
    QTest::addRow("two fields") << "GROUPID;NAME" << QVariant(QVariantList{QStringLiteral("A"), QStringLiteral("王五")}) << 0 << 3;
    // IDs 1 and 3 are both in group A; locate returns the first in table order.
    QTest::addRow("first match in order") << "GROUPID" << QVariant(QStringLiteral("A")) << 0 << 1;
    // A null value matches the null score of ID 3.
    QTest::addRow("null matches null") << "SCORE" << QVariant() << 0 << 3;
    // "x" cannot be converted to an integer; locate reports no match rather than raising an error.
    QTest::addRow("value no field can hold") << "ID" << QVariant(QStringLiteral("x")) << 0 << 0;
    QTest::addRow("missing value") << "ID" << QVariant(42) << 0 << 0;
}

void tst_DataSet::locate()
{
    QFETCH(QString, fields);
    QFETCH(QVariant, values);
    QFETCH(int, options);
    QFETCH(int, foundId);
    auto t = threeStudents();
    t->next(); // stand on ID 2 so a miss can be seen to stay
    const bool found = t->locate(fields, values, LocateOptions(options));
    QCOMPARE(found, foundId != 0);
    // On a miss the cursor must stay on ID 2, where it stood before.
    QCOMPARE(currentId(*t), found ? foundId : 2);
    KW_CHECK_SANE(*t);
}

void tst_DataSet::lookupDoesNotMoveCursor()
{
    auto t = threeStudents();
    int scrolls = 0;
    t->setHandler(DataSetEvent::AfterScroll, [&](DataSet &) { ++scrolls; });
    // lookup returns the result field of the first match without moving; several result fields,
    // joined by ';', come back as a list in that order.
    QCOMPARE(t->lookup(QStringLiteral("ID"), 2, QStringLiteral("NAME")).toString(), QStringLiteral("李四"));
    const QVariantList both = t->lookup(QStringLiteral("ID"), 3, QStringLiteral("NAME;GROUPID")).toList();
    QCOMPARE(both, (QVariantList{QStringLiteral("王五"), QStringLiteral("A")}));
    // With no match lookup returns an invalid QVariant.
    QVERIFY(!t->lookup(QStringLiteral("ID"), 9, QStringLiteral("NAME")).isValid());
    QCOMPARE(currentId(*t), 1);
    // Neither the cursor nor any scroll event shows the lookups.
    QCOMPARE(scrolls, 0);
}

// Walking a filtered view and editing each row: rows edited out of the filter leave the view, the
// others stay where they are, and the view always equals one built afresh (a kept order moves
// edited rows, so there the view is built again).
void tst_DataSet::editLoopOverFilteredView_data()
{
    QTest::addColumn<bool>("sorted");
    QTest::newRow("table order") << false;
    QTest::newRow("kept order on the edited column") << true;
}

void tst_DataSet::editLoopOverFilteredView()
{
    QFETCH(bool, sorted);
    auto t = studentTable();
    // There are 120 rows with score equal to ID; every fourth row is in group B, so 90 rows are in
    // group A.
    for (int id = 1; id <= 120; ++id)
        addStudent(*t, id, QStringLiteral("s"), double(id), id % 4 == 0 ? QStringLiteral("B") : QStringLiteral("A"));
    if (sorted)
        t->sortOn(QStringLiteral("SCORE"));
    t->setOnFilterRecord([](DataSet &ds) { return ds.fieldByName(QStringLiteral("GROUPID"))->asString() == QLatin1String("A"); });
    t->setFiltered(true);
    QList<int> expected;
    QString firstFault;
    // Edits the current row; true when the edit took it out of the view.
    auto editRow = [&]() -> bool {
        const int id = currentId(*t);
        t->edit();
        // Every original score is at most 120, so 1000 + id puts an edited row after all the
        // unedited ones, still in ID order.
        t->fieldByName(QStringLiteral("SCORE"))->setAsFloat(1000.0 + id); // moves the row in the kept order
        // Rows whose ID divides by 3 also change group to C, which takes them out of the view.
        const bool leaves = id % 3 == 0;
        if (leaves)
            t->fieldByName(QStringLiteral("GROUPID"))->setAsString(QStringLiteral("C"));
        t->post();
        // Sanity is checked after every edit, but only the first fault is kept, so the loop still
        // finishes.
        if (const QString why = t->checkSanity(); firstFault.isEmpty() && !why.isEmpty())
            firstFault = QStringLiteral("after the edit of %1: %2").arg(id).arg(why);
        if (!leaves)
            expected << id;
        return leaves;
    };
    if (sorted) {
        // Each edited row moves to the end of the kept order: the next one to edit is the first.
        for (t->first(); !t->eof() && t->fieldByName(QStringLiteral("SCORE"))->asFloat() < 1000.0; t->first())
            editRow();
    } else {
        // A row that leaves the view hands the cursor to the next row of the view.
        for (t->first(); !t->eof();) {
            // The cursor moves on only when the row stayed; after a row leaves, the cursor already
            // stands on the next one.
            if (!editRow())
                t->next();
        }
    }
    QVERIFY2(firstFault.isEmpty(), qPrintable(firstFault));
    // Both lists are sorted, so the comparison does not depend on the order of the view.
    std::sort(expected.begin(), expected.end());
    QList<int> shown = ids(*t);
    std::sort(shown.begin(), shown.end());
    // Of the 90 rows in group A, 30 have IDs divisible by 3 (the 40 multiples of 3 up to 120, less
    // the 10 multiples of 12 in group B), so 60 remain.
    QCOMPARE(shown, expected);
    QCOMPARE(t->recordCount(), int(expected.size()));
    KW_CHECK_SANE(*t);
}

void tst_DataSet::filter()
{
    auto t = threeStudents();
    t->setOnFilterRecord([](DataSet &ds) { return ds.fieldByName(QStringLiteral("GROUPID"))->asString() == QLatin1String("A"); });
    t->next(); // on ID 2, which the filter will hide
    t->setFiltered(true);
    // Only IDs 1 and 3 are in group A.
    QCOMPARE(t->recordCount(), 2);
    QCOMPARE(currentId(*t), 3); // the cursor leaves a hidden row for the next shown one
    QCOMPARE(ids(*t), (QList<int>{1, 3}));
    QVERIFY(!t->locate(QStringLiteral("ID"), 2)); // hidden rows are not found
    KW_CHECK_SANE(*t);

    // A row edited out of the filter leaves the view; the cursor goes to a shown row.
    t->first();
    t->edit();
    t->fieldByName(QStringLiteral("GROUPID"))->setAsString(QStringLiteral("C"));
    t->post();
    // ID 1 is now in group C, so only ID 3 remains shown and becomes current.
    QCOMPARE(t->recordCount(), 1);
    QCOMPARE(currentId(*t), 3);
    KW_CHECK_SANE(*t);

    // Without the filter all three rows return, ID 1 included, while the cursor stays on ID 3.
    t->setFiltered(false);
    QCOMPARE(t->recordCount(), 3);
    QCOMPARE(currentId(*t), 3);
    QCOMPARE(ids(*t), (QList<int>{1, 2, 3}));
    KW_CHECK_SANE(*t);

    // A filter that asks its own table where it stands (as a handler that logs or counts may) is
    // answered as the unfiltered table while the view is built, and the view comes out right.
    int asked = 0;
    t->setOnFilterRecord([&](DataSet &ds) {
        // The filter counts the calls in which the table reports rows and a current record; with
        // three rows to test, at least 3 are expected.
        asked += ds.recordCount() > 0 && ds.recNo() > 0 ? 1 : 0;
        return ds.fieldByName(QStringLiteral("GROUPID"))->asString() != QLatin1String("B");
    });
    t->setFiltered(true);
    // This filter hides only group B, so ID 1, now in group C, is shown again with ID 3.
    QCOMPARE(t->recordCount(), 2);
    QCOMPARE(ids(*t), (QList<int>{1, 3}));
    QVERIFY(asked >= 3);
    KW_CHECK_SANE(*t);
}

void tst_DataSet::controlsAndObservers()
{
    auto t = threeStudents();
    CountingObserver view;
    t->addObserver(&view);
    t->next();
    // A single move sends exactly one Cursor notice.
    QCOMPARE(view.seen, QList<DataChange>{DataChange::Cursor});
    view.seen.clear();

    // Disabling nests: two disables need two enables before notices flow again.
    t->disableControls();
    t->disableControls();
    QVERIFY(t->controlsDisabled());
    addStudent(*t, 4, QStringLiteral("赵六"), 60.0, QStringLiteral("B"));
    t->first();
    t->enableControls();
    // After one enable the table is still disabled, and nothing has been delivered.
    QVERIFY(t->controlsDisabled());
    QVERIFY(view.seen.isEmpty());
    t->enableControls();
    QVERIFY(!t->controlsDisabled());
    QCOMPARE(view.seen, QList<DataChange>{DataChange::Rows}); // one notice for everything held back
    view.seen.clear();

    t->disableControls();
    t->close();
    t->open();
    t->enableControls();
    QCOMPARE(view.seen, QList<DataChange>{DataChange::Layout}); // a rebuild outranks row changes
    t->removeObserver(&view);
    t->next();
    // The observer was removed, so the move adds nothing to the one notice already recorded.
    QCOMPARE(view.seen.size(), 1);
}

void tst_DataSet::reopenRebuildsFieldObjects()
{
    auto t = threeStudents();
    const Field *before = t->fieldByName(QStringLiteral("NAME"));
    Field *calc = nullptr;
    t->close();
    // A closed table holds no field objects; fieldCount counts only live ones.
    QCOMPARE(t->fieldCount(), 0);
    // A field added while the table is closed is persistent: open() keeps it, so the count becomes
    // 4 data fields plus 1.
    calc = t->addField(QStringLiteral("LABEL"), FieldType::WideString, 40, FieldKind::Calculated);
    t->open();
    QCOMPARE(t->fieldCount(), 5);
    QCOMPARE(t->field(0), calc); // persistent fields keep their place and identity
    QVERIFY(t->findField(QStringLiteral("NAME")) != nullptr);
    Q_UNUSED(before); // the old object is gone; only the name leads to the new one
    QCOMPARE(t->recordCount(), 3); // rows stay while the structure is unchanged
    t->close();
    t->fieldDefs().add(QStringLiteral("EXTRA"), FieldType::Integer);
    t->open();
    QCOMPARE(t->recordCount(), 0); // a changed structure starts empty
    QVERIFY(t->findField(QStringLiteral("EXTRA")));
    KW_CHECK_SANE(*t);
}

void tst_DataSet::calculatedAndLookupFields()
{
    MemTable groups(QStringLiteral("groups"));
    groups.fieldDefs().add(QStringLiteral("CODE"), FieldType::String, 10);
    groups.fieldDefs().add(QStringLiteral("TITLE"), FieldType::WideString, 20);
    groups.open();
    for (auto [code, title] : {std::pair{"A", "一班"}, std::pair{"B", "二班"}}) {
        groups.append();
        groups.fieldByName(QStringLiteral("CODE"))->setAsString(QString::fromUtf8(code));
        groups.fieldByName(QStringLiteral("TITLE"))->setAsString(QString::fromUtf8(title));
        groups.post();
    }

    MemTable t(QStringLiteral("students"));
    t.fieldDefs().add(QStringLiteral("ID"), FieldType::Integer);
    t.fieldDefs().add(QStringLiteral("GROUPID"), FieldType::String, 10);
    // TWICE gets its value only from the OnCalcFields handler set below.
    Field *calc = t.addField(QStringLiteral("TWICE"), FieldType::Integer, 0, FieldKind::Calculated);
    Field *look = t.addField(QStringLiteral("GROUPTITLE"), FieldType::WideString, 20, FieldKind::Lookup);
    FieldAttributes a = look->attributes();
    // The lookup matches GROUPID against CODE in groups and shows TITLE from the matching row.
    a.keyFields = QStringLiteral("GROUPID");
    a.lookupKeyFields = QStringLiteral("CODE");
    a.lookupResultField = QStringLiteral("TITLE");
    look->setAttributes(a);
    look->setLookupDataSet(&groups);
    int calcRuns = 0;
    t.setHandler(DataSetEvent::OnCalcFields, [&](DataSet &ds) {
        ++calcRuns;
        ds.fieldByName(QStringLiteral("TWICE"))->setAsInteger(ds.fieldByName(QStringLiteral("ID"))->asInteger() * 2);
    });
    t.open();
    for (auto [id, g] : {std::pair{1, "A"}, std::pair{2, "B"}, std::pair{3, "Z"}}) {
        t.append();
        t.fieldByName(QStringLiteral("ID"))->setAsInteger(id);
        t.fieldByName(QStringLiteral("GROUPID"))->setAsString(QString::fromLatin1(g));
        t.post();
    }
    t.first();
    // Two reads of the same row give one calculation run.
    QCOMPARE(calc->asInteger(), 2);
    QCOMPARE(calc->asInteger(), 2);
    QCOMPARE(calcRuns, 1); // calculated once per row shown
    QCOMPARE(look->asString(), QStringLiteral("一班"));
    t.last();
    // The last row is ID 3, so TWICE is 6.
    QCOMPARE(calc->asInteger(), 6);
    QVERIFY(look->isNull()); // no group Z
    QVERIFY_THROWS_EXCEPTION(DataError, calc->setAsInteger(1)); // only the calculation writes it

    // Writing a lookup field writes its key.
    t.edit();
    // The title is looked up in groups and its CODE written into GROUPID; a title with no match
    // throws instead.
    look->setAsString(QStringLiteral("二班"));
    QCOMPARE(t.fieldByName(QStringLiteral("GROUPID"))->asString(), QStringLiteral("B"));
    QVERIFY_THROWS_EXCEPTION(DataError, look->setAsString(QStringLiteral("九班")));
    t.post();
    QCOMPARE(look->asString(), QStringLiteral("二班"));
    // locate also works on a lookup field, matching the shown title.
    QVERIFY(t.locate(QStringLiteral("GROUPTITLE"), QStringLiteral("一班")));
    QCOMPARE(t.fieldByName(QStringLiteral("ID"))->asInteger(), 1);
    KW_CHECK_SANE(t);
}

void tst_DataSet::readRowWithoutMoving()
{
    auto t = threeStudents();
    int scrolls = 0;
    t->setHandler(DataSetEvent::AfterScroll, [&](DataSet &) { ++scrolls; });
    QString name;
    // The row index counts from 0: index 2 is the third row, ID 3, and index 3 lies past the three
    // rows and throws.
    t->readRow(2, [&] { name = t->fieldByName(QStringLiteral("NAME"))->asString(); });
    QCOMPARE(name, QStringLiteral("王五"));
    QCOMPARE(currentId(*t), 1);
    QCOMPARE(scrolls, 0);
    QVERIFY_THROWS_EXCEPTION(DataError, t->readRow(3, [] {}));
    KW_CHECK_SANE(*t);
}

void tst_DataSet::dataSourceFollowsTable()
{
    struct View : DataSourceObserver
    {
        QList<DataChange> seen;
        void dataSourceChanged(DataSource &, DataChange c) override { seen.push_back(c); }
    } view;
    auto t = threeStudents();
    DataSource source;
    source.addObserver(&view);
    source.setDataSet(t.get());
    // Attaching a table sends one Layout notice.
    QCOMPARE(view.seen, QList<DataChange>{DataChange::Layout});
    t->next();
    QCOMPARE(view.seen.last(), DataChange::Cursor);
    // A disabled source forwards nothing; enabling it again sends one Layout instead of the missed
    // notices.
    source.setEnabled(false);
    t->next();
    QCOMPARE(view.seen.size(), 2);
    source.setEnabled(true);
    QCOMPARE(view.seen.last(), DataChange::Layout);
    t.reset(); // the table goes away before its source
    // When its table is destroyed, the source drops the pointer and sends Layout.
    QCOMPARE(source.dataSet(), nullptr);
    QCOMPARE(view.seen.last(), DataChange::Layout);
}

QTEST_GUILESS_MAIN(tst_DataSet)
#include "tst_dataset.moc"
