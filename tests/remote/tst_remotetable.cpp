/*
 * Exercises TRtcMemDataSetII as a table loaded from a remote service: opening and its progress
 * reports, attached fields, failures of the client, the service or user handlers, asynchronous
 * calls, change tracking through RtcDataM with applyUpdate, autosave, the held record of a failed
 * save, and the questions asked on close. All tests share one kwservice on SQLite under the open
 * policy; init rebuilds t_scores with three rows and gives fresh scripted prompts. Most tests end
 * by requiring an empty checkSanity report from the table.
 */
#include "uRtcMemDataSetII.h"

#include "ClientModule.h"
#include "Codec.h"
#include "HttpClient.h"
#include "RecordSet.h"
#include "ScriptedPrompts.h"
#include "ServiceProcess.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using kw::data::DataSetEvent;
using kw::data::FieldType;
using kw::rpc::Value;
using kw::sys::Answer;

namespace {

// One onmsg call: its text, its type (1 for the opening line, 2 for progress in these tests) and
// its position.
struct Report
{
    QString msg;
    int type;
    int position;
};

// A peer that answers every call with one fixed value: for answers the real service never gives.
class FixedAnswerPeer
{
public:
    // The answer is encoded once; every request on any connection gets the same bytes, after
    // delayMs if given.
    explicit FixedAnswerPeer(const Value &answer, int delayMs = 0) : m_body(kw::rpc::Codec::encode(answer))
    {
        // Port 0 lets the system pick a free port; url() reads back the one picked.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, delayMs] {
            QTcpSocket *s = m_server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, delayMs] {
                // A request may arrive in pieces, so bytes collect until the head's blank line and
                // the whole body are in.
                m_request += s->readAll();
                const int end = m_request.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = m_request.left(end).toLower();
                const int at = head.indexOf("content-length:");
                // The head is lowercased so the header matches in any case; 15 is the length of
                // "content-length:". For "content-length: 42\r" the text between is " 42", trimmed
                // to 42; no header means no body.
                const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
                if (m_request.size() < end + 4 + length)
                    return;
                // Cleared before replying, so a further request on the same connection is read
                // from its start.
                m_request.clear();
                // The socket is the timer's context, so the reply is dropped if the socket is gone
                // before delayMs ends.
                QTimer::singleShot(delayMs, s, [this, s] {
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/cbor\r\nContent-Length: "
                             + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                });
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
    QByteArray m_body;
    QByteArray m_request;
};

} // namespace

class tst_RemoteTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void defaultsAfterConstruction();
    void openingReportsProgress_data();
    void openingReportsProgress();
    void attachFields();
    void noClient();
    void serviceErrorsKeepTheTableClosed();
    void booleanTrueLeavesTableClosed();
    void progressTicksWhileTheServiceWorks();
    void asyncQueuesTheCall();
    void closeAsksAndSaves_data();
    void closeAsksAndSaves();
    void roundTripOfInsertEditDelete();
    void failedSaveIsHeldAndOfferedAgain();
    void applyUpdateWithoutChangesSendsNothing();
    void autosaveEveryThirdPost();
    void loadStampsNoIdsAndFiresNoAfterInsert();
    void postedRowKeepsCursorInSortedTable();
    void filterIsOffDuringAnInsert();
    void tableWithoutIdAfterOneWithIt();
    void initFieldSizeCountsCharacters();
    void runRemoteSql();
    void userHandlersOnAnOpenTableKeepTracking();
    void throwingAfterScrollDuringReload_data();
    void throwingAfterScrollDuringReload();
    void releasedOpenTableShowsItsCloseError();

private:
    std::unique_ptr<TRtcMemDataSetII> table(const QString &sql, const QString &tbname = QString());
    void exec(const QString &sql);
    int count(const QString &sql);

    // The table's own operations run any SQL on tables of the test's making: the open policy.
    kw::test::ServiceProcess m_service{{QStringLiteral("--policy"), QStringLiteral("open")}};
    kw::rpc::HttpClient m_http;
    kw::rpc::ClientModule m_module;
    // Fresh in init: each test scripts its own answers and sees only its own questions and errors.
    std::unique_ptr<kw::sys::ScriptedPrompts> m_prompts;
};

void tst_RemoteTable::initTestCase()
{
    QString error;
    QVERIFY2(m_service.start(kw::test::ServiceProcess::Backend::Sqlite, &error), qPrintable(error));
    m_http.setServerUrl(m_service.baseUrl());
    m_module.setClient(&m_http);
}

void tst_RemoteTable::cleanupTestCase()
{
    m_service.stop();
}

void tst_RemoteTable::init()
{
    m_prompts = std::make_unique<kw::sys::ScriptedPrompts>();
    // The same three rows each test: a1 张三 90 一班, a2 李四 75 二班, a3 王五 60 一班; several tests count on
    // these scores and classes.
    exec(QStringLiteral("DROP TABLE IF EXISTS t_scores; "
                        "CREATE TABLE t_scores (_id VARCHAR(24) PRIMARY KEY, NAME VARCHAR(20), SCORE INTEGER, CLASS VARCHAR(10)); "
                        "INSERT INTO t_scores VALUES ('a1', '张三', 90, '一班'), ('a2', '李四', 75, '二班'), ('a3', '王五', 60, '一班');"));
}

// Builds without opening, so tests can set handlers or options before Opentb.
std::unique_ptr<TRtcMemDataSetII> tst_RemoteTable::table(const QString &sql, const QString &tbname)
{
    auto t = std::make_unique<TRtcMemDataSetII>();
    t->setName(QStringLiteral("probe"));
    t->setRtcCl(&m_module);
    t->setSql(sql);
    t->setTbname(tbname);
    return t;
}

void tst_RemoteTable::exec(const QString &sql)
{
    TRtcMemDataSetII runner;
    runner.setRtcCl(&m_module);
    runner.runRemoteSql(sql);
}

// Opens a fresh table on the query and returns its row count, reading the server apart from the
// table under test.
int tst_RemoteTable::count(const QString &sql)
{
    auto t = table(sql);
    t->Opentb();
    return t->recordCount();
}

void tst_RemoteTable::defaultsAfterConstruction()
{
    TRtcMemDataSetII t;
    QCOMPARE(t.RtcCl(), nullptr);
    QVERIFY(t.tbname().isEmpty() && t.tbcname().isEmpty() && t.sql().isEmpty() && t.keyfields().isEmpty());
    QVERIFY(!t.Async() && !t.RemoteActive() && !t.onmsg());
    QVERIFY(!t.showtitle() && !t.showtext());
    QCOMPARE(t.splitstr(), QStringLiteral("/;/"));
    QCOMPARE(t.autosaveRecordCount(), 0);
    QVERIFY(!t.ApplyUpdatedCloseAndOpen());
    QVERIFY(t.useServerAutoInc());
    QVERIFY(t.attachfields.isEmpty() && t.caculateFields.isEmpty());
    QVERIFY(t.ChangeData.isNull());
    QVERIFY(!t.RtcDataM.active());
    QCOMPARE(t.checkSanity(), QString());
}

void tst_RemoteTable::openingReportsProgress_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("positions"); // the "处理数据..." positions after the first 50
    // With no rows only the closing 100 follows the 50.
    QTest::addRow("no rows") << 0 << QList<int>{100};
    QList<int> ten;
    for (int p = 51; p <= 60; ++p)
        ten << p;
    // Ten rows, one report each: 51 to 60, then 100.
    QTest::addRow("10 rows: one report per row") << 10 << (ten << 100);
    QList<int> many;
    for (int p = 51; p <= 100; ++p)
        many << p;
    // 5000 rows at one report per 100 give 50 reports, positions 51 to 100, then the closing 100
    // again.
    QTest::addRow("5000 rows: one report per 100 rows") << 5000 << (many << 100);
}

void tst_RemoteTable::openingReportsProgress()
{
    QFETCH(int, rows);
    QFETCH(QList<int>, positions);
    // The recursive CTE counts 1 to rows; WHERE %1 > 0 keeps its base row 1 out when rows is 0, so
    // the table is really empty.
    exec(QStringLiteral("DROP TABLE IF EXISTS t_many; CREATE TABLE t_many (ID INTEGER, NAME VARCHAR(20)); "
                        "INSERT INTO t_many WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                        "SELECT x, '学生' || x FROM c WHERE %1 > 0;").arg(rows));
    auto t = table(QStringLiteral("select ID, NAME from t_many order by ID"), QStringLiteral("t_many"));
    t->setTbcname(QStringLiteral("学生"));
    QList<Report> reports;
    QList<int> processed;
    t->setOnmsg([&](const QString &msg, int type, int position) {
        reports.push_back({msg, type, position});
        if (msg == QStringLiteral("处理数据..."))
            processed.push_back(position);
    });
    t->Opentb();
    QVERIFY(t->active());
    QCOMPARE(t->recordCount(), rows);
    QCOMPARE(t->fieldCount(), 2);
    QCOMPARE(reports.first().msg, QStringLiteral("打开学生[t_many]..."));
    QCOMPARE(reports.first().type, 1);
    QCOMPARE(reports.first().position, 0);
    // Every load reports 50 first; it is removed so the rest can be compared with the data row.
    QCOMPARE(processed.first(), 50);
    processed.removeFirst();
    QCOMPARE(processed, positions);
    QVERIFY(t->RtcDataM.active());
    // The cursor rests on the first row, or on 0 when the table is empty.
    QCOMPARE(t->recNo(), rows ? 1 : 0);
    QCOMPARE(t->checkSanity(), QString());
}

void tst_RemoteTable::attachFields()
{
    auto t = table(QStringLiteral("select NAME, SCORE from t_scores order by _id"));
    // Each entry is NAME=type code: 0 gives a 200-character string, 1 an integer, 2 a float, 3 a
    // date-time, and 7 no field at all. The fields follow the query's own and start null.
    t->attachfields << QStringLiteral("NOTE=0") << QStringLiteral("RANK=1") << QStringLiteral("Z=2")
                    << QStringLiteral("WHEN=3") << QStringLiteral("IGNORED=7");
    t->Opentb();
    QStringList names;
    for (int i = 0; i < t->fieldCount(); ++i)
        names << t->field(i)->fieldName();
    QCOMPARE(names, (QStringList{QStringLiteral("NAME"), QStringLiteral("SCORE"), QStringLiteral("NOTE"),
                                 QStringLiteral("RANK"), QStringLiteral("Z"), QStringLiteral("WHEN")}));
    QCOMPARE(t->fieldByName(QStringLiteral("NOTE"))->dataType(), FieldType::String);
    QCOMPARE(t->fieldByName(QStringLiteral("NOTE"))->size(), 200);
    QCOMPARE(t->fieldByName(QStringLiteral("RANK"))->dataType(), FieldType::Integer);
    QCOMPARE(t->fieldByName(QStringLiteral("Z"))->dataType(), FieldType::Float);
    QCOMPARE(t->fieldByName(QStringLiteral("WHEN"))->dataType(), FieldType::DateTime);
    QVERIFY(t->fieldByName(QStringLiteral("NOTE"))->isNull());
    QCOMPARE(t->recordCount(), 3);

    // A code that is not a number makes the open throw and leaves tracking off.
    t->attachfields << QStringLiteral("BAD=abc");
    QVERIFY_THROWS_EXCEPTION(kw::Error, t->Opentb());
    QVERIFY(!t->RtcDataM.active());
    QCOMPARE(t->checkSanity(), QString());
}

void tst_RemoteTable::noClient()
{
    TRtcMemDataSetII t;
    t.setSql(QStringLiteral("select 1"));
    try {
        t.Opentb();
        QFAIL("opened without a client");
    } catch (const kw::Error &e) {
        QCOMPARE(e.message(), QStringLiteral("未配置远程连接属性"));
    }
    QCOMPARE(t.checkSanity(), QString());
}

void tst_RemoteTable::serviceErrorsKeepTheTableClosed()
{
    // The service reports the missing table, so the load fails before any data reaches the table.
    auto t = table(QStringLiteral("select * from no_such_table"));
    QList<int> types;
    t->setOnmsg([&](const QString &, int type, int) { types << type; });
    try {
        t->Opentb();
        QFAIL("no error");
    } catch (const kw::Error &e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("打开远程数据错误失败,失败信息:\r")), qPrintable(e.message()));
    }
    QVERIFY(!t->active());
    QVERIFY(!t->RtcDataM.active());
    QCOMPARE(t->checkSanity(), QString()); // loading flag, timer and counters are reset

    // A service that cannot be reached: the client's own text, and the table stays usable.
    kw::rpc::HttpClient down;
    // Nothing listens on local port 1, so the client cannot connect and Opentb throws.
    down.setServerUrl(QUrl(QStringLiteral("http://127.0.0.1:1")));
    kw::rpc::ClientModule module;
    module.setClient(&down);
    t->setRtcCl(&module);
    QVERIFY_THROWS_EXCEPTION(kw::Error, t->Opentb());
    // Switching back to the working module shows the failed opens left nothing that blocks the
    // next.
    t->setRtcCl(&m_module);
    t->setSql(QStringLiteral("select NAME from t_scores"));
    t->Opentb();
    QCOMPARE(t->recordCount(), 3);
}

void tst_RemoteTable::booleanTrueLeavesTableClosed()
{
    // A true answer is a success without data: Opentb returns with the table still closed.
    FixedAnswerPeer peer(Value::boolean(true));
    kw::rpc::HttpClient http;
    http.setServerUrl(peer.url());
    kw::rpc::ClientModule module;
    module.setClient(&http);
    TRtcMemDataSetII t;
    t.setRtcCl(&module);
    t.setSql(QStringLiteral("select 1"));
    t.Opentb();
    QVERIFY(!t.active());
    QVERIFY(!t.RtcDataM.active());
    QCOMPARE(t.fieldCount(), 0); // initFieldSize had nothing to size

    // false gives the error text with nothing after it; another kind, here an integer, gives the
    // second text, whose detail after the colon is empty.
    FixedAnswerPeer refusing(Value::boolean(false));
    http.setServerUrl(refusing.url());
    try {
        t.Opentb();
        QFAIL("boolean false accepted");
    } catch (const kw::Error &e) {
        QCOMPARE(e.message(), QStringLiteral("打开远程数据错误失败"));
    }
    FixedAnswerPeer odd(Value::integer(7));
    http.setServerUrl(odd.url());
    try {
        t.Opentb();
        QFAIL("an integer accepted");
    } catch (const kw::Error &e) {
        QCOMPARE(e.message(), QStringLiteral("打开远程数据错误失败,未知错误:"));
    }
}

void tst_RemoteTable::progressTicksWhileTheServiceWorks()
{
    // One row in one wide-string column, answered only after 2.5 seconds so the client has time to
    // tick.
    kw::rpc::RecordSet rs({kw::rpc::Column{QStringLiteral("NAME"), int(FieldType::WideString), 20, false}});
    rs.appendRow(std::vector<Value>{Value::text(QStringLiteral("张三"))});
    FixedAnswerPeer slow(Value::recordSet(rs), 2500);
    kw::rpc::HttpClient http;
    http.setServerUrl(slow.url());
    kw::rpc::ClientModule module;
    module.setClient(&http);
    TRtcMemDataSetII t;
    t.setRtcCl(&module);
    t.setSql(QStringLiteral("select NAME from slow"));
    QStringList seen;
    t.setOnmsg([&](const QString &msg, int type, int position) {
        seen << QStringLiteral("%1,%2,%3").arg(msg).arg(type).arg(position);
    });
    bool otherWorkRan = false;
    // Fires 100 ms into the wait; it can only run if Opentb keeps processing events while it
    // waits.
    QTimer::singleShot(100, [&] { otherWorkRan = true; }); // the wait keeps the event loop going
    t.Opentb();
    QVERIFY(otherWorkRan);
    // No tbcname or tbname is set, so the opening line has nothing before or inside the brackets.
    QCOMPARE(seen.first(), QStringLiteral("打开[]...,1,0"));
    // Once a second while the service works, rising by one.
    int ticks = 0;
    // Counts the ticks after the opening line; about two fit in 2.5 seconds, and at least one is
    // required.
    while (seen.at(1 + ticks).startsWith(QStringLiteral("从服务器提取数据...")))
        ++ticks;
    QVERIFY(ticks >= 1);
    for (int i = 0; i < ticks; ++i)
        QCOMPARE(seen.at(1 + i), QStringLiteral("从服务器提取数据...,2,%1").arg(i + 1));
    // One row: 50, then 51 for it, then 100.
    QCOMPARE(seen.mid(seen.size() - 3),
             (QStringList{QStringLiteral("处理数据...,2,50"), QStringLiteral("处理数据...,2,51"), QStringLiteral("处理数据...,2,100")}));
    QCOMPARE(t.recordCount(), 1);
    QCOMPARE(t.checkSanity(), QString());
}

void tst_RemoteTable::asyncQueuesTheCall()
{
    auto t = table(QStringLiteral("select NAME from t_scores"));
    // In async mode Opentb only sends the call; the answer goes to RtcResult().OnReturn from the
    // event loop.
    t->setAsync(true);
    Value got;
    t->RtcResult().OnReturn = [&](const Value &v) { got = v; };
    t->Opentb();
    QVERIFY(!t->active());
    QVERIFY(!t->RtcDataM.active());
    QVERIFY(got.isNull());
    // QTRY_COMPARE spins the event loop until the queued answer arrives or its timeout ends.
    QTRY_COMPARE(got.kind(), Value::Kind::RecordSet);
    QCOMPARE(got.asRecordSet().rowCount(), 3);
    QVERIFY(!t->active()); // the queued answer is the handler's, not the table's
}

void tst_RemoteTable::closeAsksAndSaves_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addRow("Yes sends the change") << true;
    QTest::addRow("No discards it") << false;
}

void tst_RemoteTable::closeAsksAndSaves()
{
    QFETCH(bool, yes);
    auto t = table(QStringLiteral("select * from t_scores order by _id"), QStringLiteral("t_scores"));
    t->Opentb();
    t->edit();
    t->fieldByName(QStringLiteral("SCORE"))->setAsInteger(99);
    // The answer is scripted before close, which asks the question itself.
    m_prompts->answer(QStringLiteral("数据未保存，保存吗？"), yes ? Answer::Yes : Answer::No);
    t->close(); // the pending edit is posted, then the question comes
    QCOMPARE(m_prompts->questions(), QStringList{QStringLiteral("保存数据|数据未保存，保存吗？")});
    QVERIFY(!t->active());
    QVERIFY(!t->RtcDataM.active());
    t->Opentb();
    // Reopening reads the server: 99 if Yes sent the edit, the original 90 if No dropped it.
    QCOMPARE(t->fieldByName(QStringLiteral("SCORE"))->asInteger(), yes ? 99 : 90);

    // Nothing changed: no question.
    t->close();
    QCOMPARE(m_prompts->questions().size(), 1);
}

void tst_RemoteTable::roundTripOfInsertEditDelete()
{
    auto t = table(QStringLiteral("select * from t_scores order by _id"), QStringLiteral("t_scores"));
    t->Opentb();
    // Edit, insert, delete, and edit and then delete a row inserted in the same batch.
    t->edit();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("张三丰"));
    t->post();
    t->append();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("O'Neil 欧阳"));
    t->fieldByName(QStringLiteral("SCORE"))->setAsInteger(88);
    t->post();
    // Read after post: the 24-digit id generated on insert, used below to find the row on the
    // server.
    const QString newId = t->fieldByName(QStringLiteral("_id"))->asString();
    QCOMPARE(newId.size(), 24); // stamped on insert
    t->edit();
    t->fieldByName(QStringLiteral("CLASS"))->setAsString(QStringLiteral("三班"));
    t->post();
    t->append();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("临时"));
    // This row is inserted and deleted in the same batch, so it must never reach the server.
    t->post();
    t->deleteRecord();
    QVERIFY(t->locate(QStringLiteral("_id"), QStringLiteral("a2")));
    t->deleteRecord();
    QCOMPARE(t->checkSanity(), QString());
    // One applyUpdate sends the whole batch and clears ChangeData.
    t->applyUpdate();
    QVERIFY(t->ChangeData.isNull());

    auto check = table(QStringLiteral("select * from t_scores order by _id"));
    check->Opentb();
    // a1 and a3 remain, a2 is gone and the inserted row is added: 3 - 1 + 1.
    QCOMPARE(check->recordCount(), 3);
    QVERIFY(check->locate(QStringLiteral("_id"), QStringLiteral("a1")));
    QCOMPARE(check->fieldByName(QStringLiteral("NAME"))->asString(), QStringLiteral("张三丰"));
    QVERIFY(!check->locate(QStringLiteral("_id"), QStringLiteral("a2")));
    QVERIFY(check->locate(QStringLiteral("_id"), newId));
    QCOMPARE(check->fieldByName(QStringLiteral("NAME"))->asString(), QStringLiteral("O'Neil 欧阳"));
    QCOMPARE(check->fieldByName(QStringLiteral("CLASS"))->asString(), QStringLiteral("三班"));
    QVERIFY(!check->locate(QStringLiteral("NAME"), QStringLiteral("临时")));
}

void tst_RemoteTable::failedSaveIsHeldAndOfferedAgain()
{
    // The table name points nowhere, so the first save fails on the server.
    auto t = table(QStringLiteral("select * from t_scores order by _id"), QStringLiteral("no_such_table"));
    t->Opentb();
    t->append();
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("新生"));
    t->post();
    const QString newId = t->fieldByName(QStringLiteral("_id"))->asString();
    m_prompts->answer(QStringLiteral("数据未保存，保存吗？"), Answer::Yes);
    try {
        // close posts, asks, is told Yes and tries to save; the failed save comes back as a thrown
        // error.
        t->close();
        QFAIL("saving to a missing table succeeded");
    } catch (const kw::Error &e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("保存数据错误失败:")), qPrintable(e.message()));
    }
    // Nothing is lost: the table stays open with tracking on, the record is held.
    QVERIFY(t->active());
    QVERIFY(t->RtcDataM.active());
    // The unsaved changes stay in ChangeData as a delta.
    QCOMPARE(t->ChangeData.kind(), Value::Kind::Delta);
    QCOMPARE(t->checkSanity(), QString());

    // The next change edits the row the held record inserts: it can only apply after it.
    QVERIFY(t->locate(QStringLiteral("_id"), newId));
    t->edit();
    t->fieldByName(QStringLiteral("SCORE"))->setAsInteger(77);
    t->post();
    t->setTbname(QStringLiteral("t_scores"));
    // The table now asks about the held record before sending; Yes sends it first, then the new
    // edit that depends on it.
    m_prompts->answer(QStringLiteral("检测到上次保存失败的数据，要先保存吗？"), Answer::Yes);
    t->applyUpdate();
    QVERIFY(t->ChangeData.isNull());
    // Every question asked had a scripted answer.
    QVERIFY(m_prompts->unexpected().isEmpty());
    QCOMPARE(count(QStringLiteral("select * from t_scores where _id = '%1' and SCORE = 77").arg(newId)), 1);

    // Answering No forgets a held record.
    t->setTbname(QStringLiteral("no_such_table"));
    // Edited but not posted: applyUpdate still takes this edit into the batch that fails.
    t->edit();
    t->fieldByName(QStringLiteral("SCORE"))->setAsInteger(1);
    QVERIFY_THROWS_EXCEPTION(kw::Error, t->applyUpdate());
    QVERIFY(!t->ChangeData.isNull());
    t->setTbname(QStringLiteral("t_scores"));
    m_prompts->answer(QStringLiteral("检测到上次保存失败的数据，要先保存吗？"), Answer::No);
    // No throws the held record away; the score of 1 was only in it, so the server never sees it.
    t->applyUpdate();
    QVERIFY(t->ChangeData.isNull());
    QCOMPARE(count(QStringLiteral("select * from t_scores where SCORE = 1")), 0);
}

void tst_RemoteTable::applyUpdateWithoutChangesSendsNothing()
{
    auto t = table(QStringLiteral("select * from t_scores"));
    t->Opentb();
    // Without a table name applyUpdate refuses even with nothing to save.
    try {
        t->applyUpdate();
        QFAIL("saved without a table name");
    } catch (const kw::Error &e) {
        QCOMPARE(e.message(), QStringLiteral("没有设置要保存的表，请设置后再保存！"));
    }
    // With a name that does not exist: nothing is sent, so nothing fails.
    t->setTbname(QStringLiteral("no_such_table"));
    // No changes means no call, so the missing table is never reached and no question is asked.
    t->applyUpdate();
    QVERIFY(t->ChangeData.isNull());
    QVERIFY(m_prompts->questions().isEmpty());
}

void tst_RemoteTable::autosaveEveryThirdPost()
{
    auto t = table(QStringLiteral("select * from t_scores order by _id"), QStringLiteral("t_scores"));
    t->setAutosaveRecordCount(3);
    t->Opentb(); // the load's own posts do not count
    QCOMPARE(t->RtcDataM.pendingChanges(), 0);
    for (int i = 1; i <= 7; ++i) {
        t->append();
        t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("自动%1").arg(i));
        t->post();
        QCOMPARE(t->RtcDataM.pendingChanges(), qsizetype(i % 3)); // saved at 3 and 6
        // The server gets rows only in batches of three: after post 4 it holds 3, after post 7 it
        // holds 6.
        QCOMPARE(count(QStringLiteral("select * from t_scores where NAME like '自动%'")), i / 3 * 3);
    }
}

void tst_RemoteTable::loadStampsNoIdsAndFiresNoAfterInsert()
{
    // Both rows have a null _id, to see whether loading fills it.
    exec(QStringLiteral("DROP TABLE IF EXISTS t_noid; CREATE TABLE t_noid (_id VARCHAR(24), NAME VARCHAR(20)); "
                        "INSERT INTO t_noid VALUES (NULL, 'a'), (NULL, 'b');"));
    auto t = table(QStringLiteral("select * from t_noid"), QStringLiteral("t_noid"));
    int afterInserts = 0;
    t->setHandler(DataSetEvent::AfterInsert, [&](kw::data::DataSet &) { ++afterInserts; });
    t->Opentb();
    // Loading appends rows without firing AfterInsert.
    QCOMPARE(afterInserts, 0);
    t->first();
    while (!t->eof()) {
        QVERIFY(t->fieldByName(QStringLiteral("_id"))->isNull());
        t->next();
    }
    // A user's append fires AfterInsert once and stamps an _id.
    t->append();
    QCOMPARE(afterInserts, 1);
    QVERIFY(!t->fieldByName(QStringLiteral("_id"))->isNull());
    t->cancel();
}

void tst_RemoteTable::postedRowKeepsCursorInSortedTable()
{
    auto t = table(QStringLiteral("select * from t_scores"), QStringLiteral("t_scores"));
    t->Opentb();
    // Ascending by SCORE: a3 60, a2 75, a1 90.
    t->sortOn(QStringLiteral("SCORE"));
    t->first(); // 王五 60
    t->edit();
    t->fieldByName(QStringLiteral("SCORE"))->setAsInteger(100);
    // a3 now scores 100 and sorts last; the cursor follows it to row 3.
    t->post();
    QCOMPARE(t->fieldByName(QStringLiteral("_id"))->asString(), QStringLiteral("a3"));
    QCOMPARE(t->recNo(), 3);
    t->append();
    t->fieldByName(QStringLiteral("SCORE"))->setAsInteger(80);
    // 80 sorts between 75 and 90, so the new row is row 2 and the cursor stays on it.
    t->post();
    QCOMPARE(t->fieldByName(QStringLiteral("SCORE"))->asInteger(), 80);
    QCOMPARE(t->recNo(), 2);
    QCOMPARE(t->checkSanity(), QString());
    // closeUnSave drops the changes without a question.
    t->closeUnSave();
}

void tst_RemoteTable::filterIsOffDuringAnInsert()
{
    auto t = table(QStringLiteral("select * from t_scores order by _id"), QStringLiteral("t_scores"));
    t->Opentb();
    t->setOnFilterRecord([](kw::data::DataSet &ds) {
        return ds.fieldByName(QStringLiteral("CLASS"))->asString() == QStringLiteral("一班");
    });
    t->setFiltered(true);
    // Two of the three rows are in 一班.
    QCOMPARE(t->recordCount(), 2);
    t->append();
    // Filtering is off while the new row is edited.
    QVERIFY(!t->filtered());
    t->fieldByName(QStringLiteral("CLASS"))->setAsString(QStringLiteral("一班"));
    t->post();
    QVERIFY(t->filtered());
    // The new row is in 一班, so with the filter back on three rows show.
    QCOMPARE(t->recordCount(), 3);
    t->append();
    // A cancelled insert also restores the filter.
    t->cancel();
    QVERIFY(t->filtered());
    QCOMPARE(t->checkSanity(), QString());
    t->closeUnSave();
}

void tst_RemoteTable::tableWithoutIdAfterOneWithIt()
{
    auto t = table(QStringLiteral("select * from t_scores"), QStringLiteral("t_scores"));
    t->Opentb();
    // The second open replaces the field list; the table must forget that the first had _id.
    t->setSql(QStringLiteral("select NAME, SCORE from t_scores"));
    t->Opentb();
    t->append(); // would reach for a missing "_id" if the table still believed it had one
    t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("无编号"));
    t->post();
    // Three loaded rows and the appended one.
    QCOMPARE(t->recordCount(), 4);
    QCOMPARE(t->checkSanity(), QString());
    t->closeUnSave();
}

void tst_RemoteTable::initFieldSizeCountsCharacters()
{
    auto t = table(QStringLiteral("select NAME, SCORE as ab from t_scores"));
    t->Opentb();
    QCOMPARE(t->fieldByName(QStringLiteral("NAME"))->displayWidth(), 9);
    QCOMPARE(t->fieldByName(QStringLiteral("ab"))->displayWidth(), 7);
    t->fieldByName(QStringLiteral("NAME"))->setDisplayLabel(QStringLiteral("姓名"));
    // initFieldSize recomputes widths from the labels: a two-character label gives 7.
    t->initFieldSize();
    QCOMPARE(t->fieldByName(QStringLiteral("NAME"))->displayWidth(), 7);
    // The first character is one code point in two UTF-16 units; counted once, three characters
    // give 8, one more than two.
    t->fieldByName(QStringLiteral("NAME"))->setDisplayLabel(QStringLiteral("𪚥名称"));
    t->initFieldSize();
    QCOMPARE(t->fieldByName(QStringLiteral("NAME"))->displayWidth(), 8);
}

void tst_RemoteTable::runRemoteSql()
{
    TRtcMemDataSetII t;
    t.setRtcCl(&m_module);
    // runRemoteSql runs a statement that returns no rows; count reads the change back.
    t.runRemoteSql(QStringLiteral("UPDATE t_scores SET SCORE = 1 WHERE _id = 'a1'"));
    QCOMPARE(count(QStringLiteral("select * from t_scores where SCORE = 1")), 1);
    try {
        t.runRemoteSql(QStringLiteral("UPDATE no_such_table SET x = 1"));
        QFAIL("no error");
    } catch (const kw::Error &e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("执行远程语句失败:")), qPrintable(e.message()));
    }
}

void tst_RemoteTable::userHandlersOnAnOpenTableKeepTracking()
{
    auto t = table(QStringLiteral("select * from t_scores order by _id"), QStringLiteral("t_scores"));
    t->Opentb();
    QVERIFY(t->RtcDataM.active());
    // A window's handler and one given through the table's own setter, both set on the open table.
    QStringList calls;
    qsizetype trackedWhenFormRan = -1;
    // Setting a handler on the open table must not stop RtcDataM from recording posts.
    t->setHandler(DataSetEvent::AfterPost, [&](kw::data::DataSet &) {
        calls << QStringLiteral("form");
        // Captures how many changes the tracker already holds when this handler runs.
        trackedWhenFormRan = t->RtcDataM.pendingChanges();
    });
    t->setAfterPost([&](kw::data::DataSet &) { calls << QStringLiteral("setter"); });
    t->setBeforeEdit([&](kw::data::DataSet &) { calls << QStringLiteral("before edit"); });
    // AfterPost() returns the handler set with setHandler; the setter's handlers are kept apart,
    // so BeforeEdit() reads empty although setBeforeEdit was called.
    QVERIFY(t->AfterPost()); // reading gives the handler set with setHandler
    QVERIFY(!t->BeforeEdit());
    t->edit();
    t->fieldByName(QStringLiteral("SCORE"))->setAsInteger(95);
    t->post();
    // The setter's before-edit handler runs on edit; after post, the setHandler handler runs
    // before the setter's.
    QCOMPARE(calls, (QStringList{QStringLiteral("before edit"), QStringLiteral("form"), QStringLiteral("setter")}));
    QCOMPARE(trackedWhenFormRan, 1); // the tracker read the row first
    QVERIFY(t->RtcDataM.active());
    QCOMPARE(t->checkSanity(), QString());
    t->applyUpdate();
    QCOMPARE(count(QStringLiteral("select * from t_scores where _id = 'a1' and SCORE = 95")), 1);

    // Every reload releases the tracker and takes it on again: the handlers stay, each runs once a post,
    // and changes are still tracked and reach the service.
    for (int reload = 0; reload < 2; ++reload) {
        t->Opentb();
        QVERIFY(t->RtcDataM.active());
        calls.clear();
        t->append();
        t->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("新生%1").arg(reload));
        t->post();
        QCOMPARE(calls, (QStringList{QStringLiteral("form"), QStringLiteral("setter")}));
        QCOMPARE(t->RtcDataM.pendingChanges(), 1);
        QCOMPARE(t->checkSanity(), QString());
        // Each close asks once, so the answer is scripted each time round.
        m_prompts->answer(QStringLiteral("数据未保存，保存吗？"), Answer::Yes);
        t->close();
        QCOMPARE(count(QStringLiteral("select * from t_scores where NAME = '新生%1'").arg(reload)), 1);
    }

    // Releasing the tracker leaves the handlers in place; none comes back that was replaced.
    t->Opentb();
    t->setHandler(DataSetEvent::AfterPost, [&](kw::data::DataSet &) { calls << QStringLiteral("second form"); });
    // Turning the tracker off by hand keeps the current handlers; the handler replaced just above
    // does not come back.
    t->RtcDataM.setActive(false);
    calls.clear();
    t->edit();
    t->fieldByName(QStringLiteral("SCORE"))->setAsInteger(1);
    t->post();
    QCOMPARE(calls, (QStringList{QStringLiteral("before edit"), QStringLiteral("second form"), QStringLiteral("setter")}));
    // With tracking off the post is not recorded.
    QCOMPARE(t->RtcDataM.pendingChanges(), 0);
    QCOMPARE(t->checkSanity(), QString());
    t->closeUnSave();
    QVERIFY(m_prompts->unexpected().isEmpty());
}

void tst_RemoteTable::throwingAfterScrollDuringReload_data()
{
    QTest::addColumn<bool>("everyMove");
    QTest::addColumn<int>("rowsLeft");
    // A new row is a cursor move too: the load fails on its first row and keeps none.
    QTest::addRow("fails while rows are copied") << true << 0;
    // Only the load's final move onto the first row fails: every row is there.
    QTest::addRow("fails on the move to the first row") << false << 3;
}

void tst_RemoteTable::throwingAfterScrollDuringReload()
{
    QFETCH(bool, everyMove);
    QFETCH(int, rowsLeft);
    // Without "_id": a posted row with one is found again by locate, a cursor move of its own.
    auto t = table(QStringLiteral("select NAME, SCORE from t_scores order by _id"), QStringLiteral("t_scores"));
    t->Opentb();
    bool armed = true;
    // While armed it throws on every cursor move, or, with everyMove false, only once the table is
    // browsing a non-empty set, which during the load is only the final move to the first row.
    t->setHandler(DataSetEvent::AfterScroll, [&](kw::data::DataSet &ds) {
        if (armed && (everyMove || (ds.state() == kw::data::DataSetState::Browse && !ds.isEmpty())))
            throw kw::Error(QStringLiteral("学校信息读取失败"));
    });
    try {
        t->Opentb();
        QFAIL("the handler's error did not reach the caller");
    } catch (const kw::Error &e) {
        QCOMPARE(e.message(), QStringLiteral("学校信息读取失败"));
    }
    // After the throw the table is open, browsing, with controls enabled and tracking off, holding
    // only the rows copied before the throw.
    QVERIFY(t->active());
    QCOMPARE(t->recordCount(), rowsLeft);
    QCOMPARE(t->state(), kw::data::DataSetState::Browse);
    QVERIFY(!t->controlsDisabled());
    QVERIFY(!t->RtcDataM.active());
    QCOMPARE(t->recNo(), rowsLeft ? 1 : 0);
    QCOMPARE(t->checkSanity(), QString());

    // Disarmed, a reload works again and turns tracking back on.
    armed = false;
    t->Opentb();
    QCOMPARE(t->recordCount(), 3);
    QVERIFY(t->RtcDataM.active());
    QCOMPARE(t->checkSanity(), QString());
}

void tst_RemoteTable::releasedOpenTableShowsItsCloseError()
{
    // A table released while open closes as its last act. What goes wrong there cannot reach a
    // caller; it must reach the error box, whatever kind of error it is, and end nothing.
    {
        // An edit posted against a missing table with Yes scripted, so the close on destruction
        // tries to save and fails.
        auto t = table(QStringLiteral("select * from t_scores order by _id"), QStringLiteral("no_such_table"));
        t->Opentb();
        t->edit();
        t->fieldByName(QStringLiteral("SCORE"))->setAsInteger(5);
        t->post();
        m_prompts->answer(QStringLiteral("数据未保存，保存吗？"), Answer::Yes);
    }
    // The save failure is shown once in the error box instead of leaving the destructor.
    QCOMPARE(m_prompts->errors().size(), 1);
    QVERIFY2(m_prompts->errors().at(0).startsWith(QStringLiteral("保存数据错误失败:")), qPrintable(m_prompts->errors().at(0)));
    {
        auto t = table(QStringLiteral("select * from t_scores order by _id"));
        t->Opentb();
        // Throws a standard exception, not kw::Error; its what() text is what the box shows.
        t->setHandler(DataSetEvent::BeforeClose, [](kw::data::DataSet &) { throw std::runtime_error("closing refused"); });
    }
    QCOMPARE(m_prompts->errors().size(), 2);
    QCOMPARE(m_prompts->errors().at(1), QStringLiteral("closing refused"));
    // The score of 5 never reached t_scores, since the save went to the missing table.
    QCOMPARE(count(QStringLiteral("select * from t_scores where SCORE = 5")), 0);
}

QTEST_GUILESS_MAIN(tst_RemoteTable)
#include "tst_remotetable.moc"
