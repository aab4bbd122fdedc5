/*
 * Qt Test cases for DataSetModel, the item model that shows a MemTable's rows to Qt views through
 * a DataSource. Each case builds a fresh three-pupil table with students(), wraps it in a
 * DataSource and hands that source to the model. Changes to the table then reach the model through
 * the source, and the cases watch them through spies on modelReset, dataChanged and
 * currentRowChanged. They cover column choice and labels, writes through field text hooks, refused
 * values, closing and reopening the table, batched updates while controls are disabled, destroying
 * the table under a live view, and when a change raises a reset rather than a repaint.
 */
#include "DataSetModel.h"
#include "MemTable.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using namespace kw::data;
using kw::ui::DataSetModel;

namespace {

// Builds an open table of five fields and three rows, with kh running from 2501000001 to
// 2501000003 and orderby from 0 to 2, and leaves the cursor on the first row; the caller owns the
// table and must keep it alive while a source points at it.
std::unique_ptr<MemTable> students()
{
    auto t = std::make_unique<MemTable>(QStringLiteral("kbmMemSQL1"));
    t->fieldDefs().add(QStringLiteral("groupid"), FieldType::String, 10);
    t->fieldDefs().add(QStringLiteral("NAME"), FieldType::WideString, 20);
    t->fieldDefs().add(QStringLiteral("kh"), FieldType::String, 12);
    t->fieldDefs().add(QStringLiteral("STUID"), FieldType::String, 19);
    t->fieldDefs().add(QStringLiteral("orderby"), FieldType::Integer);
    t->open();
    const char *names[] = {"张三", "李四", "王五"};
    for (int i = 0; i < 3; ++i) {
        t->append();
        t->fieldByName(QStringLiteral("groupid"))->setAsString(QStringLiteral("65001"));
        t->fieldByName(QStringLiteral("NAME"))->setAsString(QString::fromUtf8(names[i]));
        t->fieldByName(QStringLiteral("kh"))->setAsString(QStringLiteral("250100000%1").arg(i + 1));
        t->fieldByName(QStringLiteral("STUID"))->setAsString(QStringLiteral("G%1").arg(i));
        t->fieldByName(QStringLiteral("orderby"))->setAsInteger(i);
        // post stores the row and returns the table to browse state before the next append.
        t->post();
    }
    // Puts the cursor back on the first record (recNo 1), which later cases rely on.
    t->first();
    return t;
}

} // namespace

class tst_DataSetModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsVisibleFieldsWithLabels();
    void fixedColumnsLikeTheStudentGrid();
    void editingWritesThroughTextHooks();
    void refusedValueIsReportedAndCancelled();
    void reopenedTableIsReResolved();
    void heldBackWhileControlsDisabled();
    void viewSurvivesReloadsAndTableDestruction();
    void resetsOnlyWhenTheRowCountChanges();
};

void tst_DataSetModel::showsVisibleFieldsWithLabels()
{
    auto t = students();
    DataSource source(t.get());
    DataSetModel model;
    // The tester checks the model's consistency after each of its change signals and fails the
    // test when an invariant breaks.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setDataSource(&source);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 5);
    // Field changes made after the source is set are picked up by the model with no further call,
    // as the column count and header checks show.
    t->fieldByName(QStringLiteral("NAME"))->setDisplayLabel(QStringLiteral("姓名"));
    // Hiding orderby, the last field, drops one column and leaves four.
    t->fieldByName(QStringLiteral("orderby"))->setVisible(false);
    QCOMPARE(model.columnCount(), 4);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("姓名"));
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("groupid")); // label reads as the name
    QCOMPARE(model.data(model.index(2, 1)).toString(), QStringLiteral("王五"));
    // recNo is one-based, so 1 means that reading row 2 for display left the table on its first
    // record.
    QCOMPARE(t->recNo(), 1); // reading for display does not move the cursor
}

void tst_DataSetModel::fixedColumnsLikeTheStudentGrid()
{
    auto t = students();
    DataSource source(t.get());
    DataSetModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setDataSource(&source);
    // Each entry gives the field name, header, alignment, width and two flags; as the checks below
    // show, a true fifth value makes the column read-only and a false sixth value hides it, and
    // names match fields regardless of case (name finds NAME).
    model.setColumns({
        {QStringLiteral("groupid"), QStringLiteral("学校代码"), Qt::AlignCenter, 0, true, true},
        {QStringLiteral("name"), QStringLiteral("姓名"), Qt::AlignCenter, 102, true, true},
        {QStringLiteral("KH"), QStringLiteral("准考证号"), Qt::AlignCenter, 100, true, true},
        {QStringLiteral("STUID"), QStringLiteral("学籍号"), Qt::AlignCenter, 125, false, true},
        {QStringLiteral("EXAMROOMNUM"), QStringLiteral("考场号"), Qt::AlignLeft, 0, false, false},
    });
    QCOMPARE(model.columnCount(), 4); // the hidden column never shows
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("姓名"));
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("2501000001")); // KH finds kh
    QCOMPARE(model.columnWidth(1), 102);
    // A width of 0 makes the model derive the width from the field's display width, so it comes
    // out positive.
    QVERIFY(model.columnWidth(0) > 0); // from the field's display width
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
    QVERIFY(model.flags(model.index(0, 3)) & Qt::ItemIsEditable);

    // A column naming a field the table lacks shows nothing and takes nothing.
    model.setColumns({{QStringLiteral("EXAMROOMNUM"), QStringLiteral("考场号"), {}, 0, false, true}});
    QVERIFY(!model.data(model.index(0, 0)).isValid());
    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("1")));
}

void tst_DataSetModel::editingWritesThroughTextHooks()
{
    auto t = students();
    DataSource source(t.get());
    DataSetModel model;
    model.setDataSource(&source);
    Field *g = t->fieldByName(QStringLiteral("groupid"));
    // The get-text hook shows code 65001 as a school name and every other code as stored; the
    // set-text hook maps the other name back to code 65002.
    g->setOnGetText([](Field &f, QString &text, bool) { text = f.asString() == QLatin1String("65001") ? QStringLiteral("一中") : f.asString(); });
    g->setOnSetText([](Field &f, const QString &text) { f.setAsString(text == QStringLiteral("二中") ? QStringLiteral("65002") : text); });
    QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("一中"));
    // setData moves the table to the edited row (recNo 2), writes through the set-text hook and
    // posts, which is why the table is back in browse state.
    QVERIFY(model.setData(model.index(1, 0), QStringLiteral("二中")));
    QCOMPARE(t->state(), DataSetState::Browse); // the edit is posted at once
    QCOMPARE(t->recNo(), 2);
    QCOMPARE(g->asString(), QStringLiteral("65002"));
    // The stored code is now 65002, which the get-text hook passes through unchanged.
    QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("65002"));
    QCOMPARE(t->checkSanity(), QString());
}

void tst_DataSetModel::refusedValueIsReportedAndCancelled()
{
    auto t = students();
    DataSource source(t.get());
    DataSetModel model;
    model.setDataSource(&source);
    QString reported;
    model.setErrorHandler([&](const QString &m) { reported = m; });
    // orderby is an integer field, so this text is refused: setData returns false, the error
    // handler gets a message naming the field, and the edit is cancelled rather than left open.
    QVERIFY(!model.setData(model.index(0, 4), QStringLiteral("seven")));
    QVERIFY2(reported.contains(QLatin1String("orderby")), qPrintable(reported));
    QCOMPARE(t->state(), DataSetState::Browse);
    // The cancelled row still shows its original orderby of 0.
    QCOMPARE(model.data(model.index(0, 4)).toString(), QStringLiteral("0"));
    QCOMPARE(t->checkSanity(), QString());
}

void tst_DataSetModel::reopenedTableIsReResolved()
{
    auto t = students();
    DataSource source(t.get());
    DataSetModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setDataSource(&source);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    const Field *before = model.fieldForColumn(1);
    // Closing the table empties the model and unbinds its columns, so fieldForColumn returns null
    // until the table is reopened.
    t->close();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.fieldForColumn(1), nullptr);
    t->open();
    // At least two resets are expected, one on close and one on reopen, after which column 1 is
    // bound to the NAME field again.
    QVERIFY(resets.count() >= 2);
    QVERIFY(model.fieldForColumn(1) != nullptr);
    QCOMPARE(model.fieldForColumn(1)->fieldName(), QStringLiteral("NAME"));
    Q_UNUSED(before);
    QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("张三"));
}

void tst_DataSetModel::heldBackWhileControlsDisabled()
{
    auto t = students();
    DataSource source(t.get());
    DataSetModel model;
    model.setDataSource(&source);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // While controls are disabled, the 50 appends raise no reset; enableControls raises exactly
    // one, after which the model sees all 53 rows.
    t->disableControls();
    for (int i = 0; i < 50; ++i) {
        t->append();
        t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("n%1").arg(i));
        t->post();
    }
    QCOMPARE(resets.count(), 0);
    t->enableControls();
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 53);
}

void tst_DataSetModel::viewSurvivesReloadsAndTableDestruction()
{
    auto t = students();
    DataSource source(t.get());
    DataSetModel model;
    model.setDataSource(&source);
    QTableView view;
    view.setModel(&model);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // currentRowChanged carries the zero-based row of the table's cursor, so last() on three rows
    // reports 2.
    QSignalSpy moved(&model, &DataSetModel::currentRowChanged);
    t->last();
    QCOMPARE(moved.last().first().toInt(), 2);
    for (int round = 0; round < 3; ++round) {
        t->close();
        // Events are processed between close and open so that any queued model work runs in each
        // state, and the repaint makes the view read the model again.
        QCoreApplication::processEvents();
        t->open();
        QCoreApplication::processEvents();
        view.viewport()->repaint();
    }
    QCOMPARE(view.model()->rowCount(), 3);
    // Destroying the table while the view still holds the model must leave an empty model that can
    // still be painted.
    t.reset();
    QCOMPARE(model.rowCount(), 0);
    view.viewport()->repaint();
}

// A view's open editor survives a reset only by there being none: a posted edit or a re-read of the
// same rows repaints; rows that come or go reset the model, and a reset caused by the model's own write
// waits until that write has returned to the view.
void tst_DataSetModel::resetsOnlyWhenTheRowCountChanges()
{
    auto t = students();
    DataSource source(t.get());
    DataSetModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setDataSource(&source);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // Writing into an existing row keeps the row count, so the model emits dataChanged and no
    // reset.
    QVERIFY(model.setData(model.index(2, 3), QStringLiteral("G9")));
    QCOMPARE(resets.count(), 0);
    QVERIFY(changes.count() > 0);
    // recNo is one-based and cursorRow zero-based; both name the third row.
    QCOMPARE(t->recNo(), 3); // the edit went to the row it was typed into and the cursor stays there
    QCOMPARE(model.cursorRow(), 2);

    // The appended row changes the row count, so the model resets exactly once.
    t->append();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("赵六"));
    t->post();
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 4);

    // A filter on STUID: the typed value takes the row out of the view.
    t->setOnFilterRecord([](DataSet &d) { return !d.fieldByName(QStringLiteral("STUID"))->asString().startsWith(u'X'); });
    t->setFiltered(true);
    resets.clear();
    QVERIFY(model.setData(model.index(0, 3), QStringLiteral("X1")));
    // The reset this removal needs is deferred: right after setData the model still reports four
    // rows, and the reset arrives from the event loop, which QTRY_COMPARE spins until it is seen.
    QCOMPARE(resets.count(), 0);
    QCOMPARE(model.rowCount(), 4); // the view is told once the write is over
    QTRY_COMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(t->checkSanity(), QString());
}

QTEST_MAIN(tst_DataSetModel)
#include "tst_datasetmodel.moc"
