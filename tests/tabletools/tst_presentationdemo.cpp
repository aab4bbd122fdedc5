// The demonstration of field presentation: the demo school's students from a real kwservice in the grid
// the client uses (a table view over kw::ui::DataSetModel), with the sampling flags of both exam days
// shown as words and the columns titled from a structure table.
//
//   ctest --test-dir build -R tst_presentationdemo      checks the grid and writes the picture
//                                                       build/tests/tabletools/presentation-demo.png
//   KW_DEMO_SHOW=1 build/bin/tst_presentationdemo -platform xcb
//                                                       also leaves the window open until it is closed;
//                                                       typing 未抽中 into a sampling cell stores 0
#include "DataSetModel.h"
#include "DataSource.h"
#include "ScriptedPrompts.h"
#include "ServiceProcess.h"
#include "TableToolsFixtures.h"
#include "ClientModule.h"
#include "HttpClient.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

class TestPresentationDemo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void codedColumnsShowAsWordsInTheGrid();
};

void TestPresentationDemo::codedColumnsShowAsWordsInTheGrid()
{
    // The demo's query and its structure table are not among the client's fixed statements: the
    // open policy, as for every table operation that no window calls yet.
    kw::test::ServiceProcess service{{QStringLiteral("--policy"), QStringLiteral("open")}};
    QString error;
    QVERIFY2(service.start(kw::test::ServiceProcess::Backend::Sqlite, &error), qPrintable(error));
    kw::rpc::HttpClient http;
    http.setServerUrl(service.baseUrl());
    kw::rpc::ClientModule module;
    module.setClient(&http);
    kw::sys::ScriptedPrompts prompts;

    // The structure table: which column is what, and the codes of the two sampling flags.
    auto stru = kw::tabletools::test::structureTable({
        {"NAME", "姓名", ""},
        {"GENDER", "性别", ""},
        {"STDENT_CLASS1", "所在班级", ""},
        {"isselected", "25日抽样", "0=未抽中/;/1=抽中"},
        {"ISSELECTED2", "26日抽样", "0=未抽中\r\n1=抽中\r\n"},
    });

    TRtcMemDataSetII students;
    students.setName(QStringLiteral("students"));
    students.setRtcCl(&module);
    students.setTbname(QStringLiteral("zxxsxx"));
    students.setSql(QStringLiteral("select NAME, GENDER, STDENT_CLASS1, isselected, isselected2 from zxxsxx "
                                   "where GROUPID = '65010201' order by orderby"));
    students.setTbstru(stru.get());
    students.setShowtitle(true);
    students.setShowtext(true);
    students.refresh();
    QCOMPARE(students.checkSanity(), QString());

    kw::data::DataSource source(&students);
    QTableView grid;
    grid.setWindowTitle(QStringLiteral("乌鲁木齐市第一中学 — 学生抽样"));
    auto *model = new kw::ui::DataSetModel(&grid);
    model->setErrorHandler([&](const QString &message) { prompts.error(message); });
    model->setDataSource(&source);
    grid.setModel(model);
    for (int c = 0; c < model->columnCount(); ++c)
        grid.horizontalHeader()->resizeSection(c, model->columnWidth(c));
    grid.resize(640, 420);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));

    QCOMPARE(model->rowCount(), 320);
    QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("25日抽样"));
    QCOMPARE(model->headerData(4, Qt::Horizontal).toString(), QStringLiteral("26日抽样"));
    // Student 0 sits both exams; student 9 sits only day 25; student 300 only day 26.
    QCOMPARE(model->data(model->index(0, 3)).toString(), QStringLiteral("抽中"));
    QCOMPARE(model->data(model->index(9, 4)).toString(), QStringLiteral("未抽中"));
    QCOMPARE(model->data(model->index(300, 3)).toString(), QStringLiteral("未抽中"));

    // Typing in the grid stores the code; a word that is not in the list is refused with its reason.
    QVERIFY(model->setData(model->index(0, 4), QStringLiteral("未抽中")));
    students.first();
    QCOMPARE(students.fieldByName(QStringLiteral("isselected2"))->asInteger(), 0);
    QVERIFY(!model->setData(model->index(0, 4), QStringLiteral("缺考")));
    QCOMPARE(prompts.errors(), QStringList{QStringLiteral("错误:缺考 不在未抽中;抽中;中")});
    QCOMPARE(students.checkSanity(), QString());

    QVERIFY(grid.grab().save(QStringLiteral("presentation-demo.png")));
    if (qEnvironmentVariableIsSet("KW_DEMO_SHOW")) {
        grid.setAttribute(Qt::WA_DeleteOnClose, false);
        while (grid.isVisible())
            QTest::qWait(100);
    }
    students.closeUnSave();
}

QTEST_MAIN(TestPresentationDemo)
#include "tst_presentationdemo.moc"
