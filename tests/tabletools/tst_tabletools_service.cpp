// The toolkit's writes reach the data service like any user edit: merged and scored rows are tracked,
// saved after every autosave count of posted rows, and read back from the service as written.

#include "LocalTable.h"

#include "ClientModule.h"
#include "HttpClient.h"
#include "ScriptedPrompts.h"
#include "ServiceProcess.h"

#include <QRegularExpression>
#include <QTest>

using kw::data::DataSet;
using kw::data::FieldType;
using kw::test::localTable;

// Runs the toolkit's merge and percentile operations against a SQLite-backed service process that
// is started once for the whole test case and reached through the HTTP client and client module
// held as members. Before every test, init recreates t_marks with the same five rows and gives the
// test fresh scripted prompts, so each test starts from known data. The helpers table, exec and
// rows build datasets bound to the module: table returns one unopened, exec runs a statement
// script, and rows reads a query back as strings. Each test writes through a dataset, then
// compares what the service returns before and after applyUpdate.
class tst_TableToolsService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void mergedRowsAreSavedEveryAutosaveCount();
    void scoresAreSavedLikeEdits();

private:
    std::unique_ptr<TRtcMemDataSetII> table(const QString &sql, const QString &tbname = QString());
    void exec(const QString &sql);
    QStringList rows(const QString &sql, const QStringList &fields);

    // The table operations run statements on tables of the test's making: the open policy.
    kw::test::ServiceProcess m_service{{QStringLiteral("--policy"), QStringLiteral("open")}};
    kw::rpc::HttpClient m_http;
    kw::rpc::ClientModule m_module;
    std::unique_ptr<kw::sys::ScriptedPrompts> m_prompts;
};

void tst_TableToolsService::initTestCase()
{
    QString error;
    QVERIFY2(m_service.start(kw::test::ServiceProcess::Backend::Sqlite, &error), qPrintable(error));
    m_http.setServerUrl(m_service.baseUrl());
    m_module.setClient(&m_http);
}

void tst_TableToolsService::cleanupTestCase()
{
    m_service.stop();
}

void tst_TableToolsService::init()
{
    // A new prompt script per test keeps one test's unexpected prompts out of the next test's
    // check.
    m_prompts = std::make_unique<kw::sys::ScriptedPrompts>();
    // One script drops and rebuilds the table, so scores and ids written by an earlier test never
    // leak into the next.
    exec(QStringLiteral("DROP TABLE IF EXISTS t_marks; "
                        "CREATE TABLE t_marks (_id VARCHAR(24) PRIMARY KEY, KSH VARCHAR(10), SCORE INTEGER, P100 INTEGER); "
                        "INSERT INTO t_marks VALUES ('a1', '001', 50, NULL), ('a2', '002', 60, NULL), ('a3', '003', 70, NULL), "
                        "('a4', '004', 80, NULL), ('a5', '005', 90, NULL);"));
}

std::unique_ptr<TRtcMemDataSetII> tst_TableToolsService::table(const QString &sql, const QString &tbname)
{
    auto t = std::make_unique<TRtcMemDataSetII>();
    t->setName(QStringLiteral("marks"));
    t->setRtcCl(&m_module);
    t->setSql(sql);
    // The tests that write pass t_marks here; rows() leaves the name empty.
    t->setTbname(tbname);
    return t;
}

void tst_TableToolsService::exec(const QString &sql)
{
    // A throwaway dataset, used only to send the statement through the module.
    TRtcMemDataSetII runner;
    runner.setRtcCl(&m_module);
    runner.runRemoteSql(sql);
}

QStringList tst_TableToolsService::rows(const QString &sql, const QStringList &fields)
{
    auto t = table(sql);
    t->Opentb();
    QStringList out;
    // readRow positions on row r for the callback, so each cell is read from that row.
    for (int r = 0; r < t->recordCount(); ++r)
        t->readRow(r, [&] {
            QStringList cells;
            for (const QString &f : fields)
                cells << (t->fieldByName(f)->isNull() ? QStringLiteral("-") : t->fieldByName(f)->asString());
            out << cells.join(QLatin1Char('|'));
        });
    return out;
}

void tst_TableToolsService::mergedRowsAreSavedEveryAutosaveCount()
{
    auto dest = table(QStringLiteral("select * from t_marks order by KSH"), QStringLiteral("t_marks"));
    // With a count of 3, the seven posted rows are saved after rows 3 and 6, leaving row 7
    // pending.
    dest->setAutosaveRecordCount(3);
    dest->Opentb();
    // Seven sheet rows: four update, three are new.
    std::vector<QVariantList> sheet;
    for (const auto &[ksh, score] : std::vector<std::pair<const char *, int>>{
             {"002", 61}, {"006", 66}, {"004", 81}, {"007", 77}, {"001", 51}, {"008", 88}, {"005", 91}})
        sheet.push_back({QString::fromLatin1(ksh), score});
    auto src = localTable(QStringLiteral("sheet"), {{QStringLiteral("KSH"), FieldType::String, 10},
                                                    {QStringLiteral("SCORE"), FieldType::Integer, 0}},
                          sheet);
    TRtcMemDataSetII::copyData(QStringLiteral("KSH=KSH"), QStringLiteral("KSH=KSH,SCORE=SCORE"), QString(), QString(),
                               src.get(), dest.get(), false, false);
    // Saved after the third and the sixth posted row; the seventh waits for the next save.
    QCOMPARE(dest->RtcDataM.pendingChanges(), qsizetype(1));
    // Read before applyUpdate: 005 still shows 90 because its update of 91 is the unsaved seventh
    // row.
    QCOMPARE(rows(QStringLiteral("select KSH, SCORE from t_marks where KSH in ('002', '006', '004', '007', '001', '008', '005') "
                                 "order by KSH"),
                  {"KSH", "SCORE"}),
             (QStringList{"001|51", "002|61", "004|81", "005|90", "006|66", "007|77", "008|88"}));
    // Sends the last pending row; afterwards 005 reads 91, and 003, absent from the sheet, keeps
    // 70.
    dest->applyUpdate();
    QCOMPARE(rows(QStringLiteral("select KSH, SCORE from t_marks order by KSH"), {"KSH", "SCORE"}),
             (QStringList{"001|51", "002|61", "003|70", "004|81", "005|91", "006|66", "007|77", "008|88"}));
    // The new rows were stamped with record ids on the client, and the service keeps them.
    const QStringList ids = rows(QStringLiteral("select _id from t_marks where KSH >= '006' order by KSH"), {"_id"});
    QCOMPARE(ids.size(), 3);
    for (const QString &id : ids)
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(id).hasMatch(), qPrintable(id));
    QVERIFY(m_prompts->unexpected().isEmpty());
}

void tst_TableToolsService::scoresAreSavedLikeEdits()
{
    auto t = table(QStringLiteral("select * from t_marks order by KSH"), QStringLiteral("t_marks"));
    t->Opentb();
    // No autosave count is set here, so the five ranked rows stay pending until applyUpdate.
    t->Cacu100(QStringLiteral("SCORE"), QStringLiteral("P100"));
    QCOMPARE(t->RtcDataM.pendingChanges(), qsizetype(5));
    t->applyUpdate();
    // Five values: 50 ranks 1, the next 2, 21, 41, and the top 100.
    QCOMPARE(rows(QStringLiteral("select KSH, P100 from t_marks order by KSH"), {"KSH", "P100"}),
             (QStringList{"001|1", "002|2", "003|21", "004|41", "005|100"}));
}

QTEST_GUILESS_MAIN(tst_TableToolsService)
#include "tst_tabletools_service.moc"
