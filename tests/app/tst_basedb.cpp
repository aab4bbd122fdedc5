/*
 * Tests the client data module Tbasedb and the ClientSettings it is built from. The MD5 digest of
 * a text is taken in the configured code page. The server URL and code page are read from the
 * command line and the environment. The RPC module is wired to its HTTP client with fixed options,
 * and nothing connects before a first call. One data-driven test logs in against a real service
 * process, on SQLite and, when a cluster is configured, on PostgreSQL, by sending the login query
 * through the module's SELECT call. Another starts the built program as a child process and counts
 * connections on a local listening socket.
 */
#include "ClientModule.h"
#include "HttpClient.h"
#include "RecordSet.h"
#include "ServiceProcess.h"
#include "ubasedb.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

using namespace kw::rpc;
using kw::test::ServiceProcess;

class tst_Basedb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each slot with a _data partner runs once per row that partner adds, reading the row's
    // columns with QFETCH.
    void md5str_data();
    void md5str();
    void md5strCodePage_data();
    void md5strCodePage();
    void settings_data();
    void settings();
    void deploymentSettings();
    void emptyContextAndNoConnectionAtStart();
    void demoLogin_data();
    void demoLogin();
    void startUp_data();
    void startUp();
};

void tst_Basedb::md5str_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");
    // The digests are compared as text, so md5str must return the whole 32-digit digest even for
    // an empty input.
    QTest::addRow("empty text: the digest of zero bytes") << "" << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::addRow("abc (RFC 1321)") << "abc" << "900150983cd24fb0d6963f7d28e17f72";
    QTest::addRow("the demo password") << "demo123" << "629ecde99b6124eda55916d7ee4a0ae8";
    QTest::addRow("Chinese in GBK") << "密码" << "d2293e30f0c964c5f6242486aa8a483c";
    // The whole converted text: the digest of only its first 6 bytes would be c459b049….
    QTest::addRow("mixed text, all of its GBK bytes") << "中文密码123" << "7a4bf6257335f6efe8d3e0ba1a62d020";
    // Hashing the replacement character means such texts all share one digest per replaced
    // character, unlike the GB18030 row below, which encodes the same character.
    QTest::addRow("a character GBK lacks becomes ?") << "𠀀" << "d1457b72c3fb323a2671125aef3eab5d";
}

void tst_Basedb::md5str()
{
    QFETCH(QString, text);
    QFETCH(QString, digest);
    // A default ClientSettings is used, so these rows fix the digests of the default code page;
    // the settings test expects that default to be GBK.
    Tbasedb data(ClientSettings{});
    const QString got = data.md5str(text);
    QCOMPARE(got, digest);
    // Besides matching the row, the digest must be exactly 32 lower-case hex digits; the regex is
    // static so it is compiled once for all rows.
    static const QRegularExpression lowerHex(QStringLiteral("^[0-9a-f]{32}$"));
    QVERIFY(lowerHex.match(got).hasMatch());
}

void tst_Basedb::md5strCodePage_data()
{
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");
    // The same supplementary character as the GBK row above gives a different digest here, because
    // GB18030 can encode it rather than replace it.
    QTest::addRow("GB18030 holds the supplementary character") << QByteArray("GB18030") << "𠀀" << "0e651280373d50bc7063064f8fe3c869";
    QTest::addRow("GB18030 agrees with GBK on common text") << QByteArray("GB18030") << "密码" << "d2293e30f0c964c5f6242486aa8a483c";
}

void tst_Basedb::md5strCodePage()
{
    QFETCH(QByteArray, codePage);
    QFETCH(QString, text);
    QFETCH(QString, digest);
    ClientSettings s;
    // The code page is given by codec name as bytes, the same form ClientSettings::from yields in
    // the settings test.
    s.ansiCodePage = codePage;
    QCOMPARE(Tbasedb(s).md5str(text), digest);
}

void tst_Basedb::settings_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<bool>("valid");
    // With no arguments and no variables the deployment default applies; the url and codePage
    // columns of invalid rows are never read, since they are compared only when valid is true.
    QTest::addRow("deployment default") << QStringList() << QStringList() << "http://127.0.0.1:85" << QByteArray("GBK") << true;
    QTest::addRow("--server") << QStringList{"--server", "http://10.0.0.5:85"} << QStringList() << "http://10.0.0.5:85" << QByteArray("GBK") << true;
    QTest::addRow("--server=") << QStringList{"--server=https://kw.example:8443"} << QStringList() << "https://kw.example:8443" << QByteArray("GBK") << true;
    QTest::addRow("environment") << QStringList() << QStringList{"KWPRINT_SERVER=http://db:85"} << "http://db:85" << QByteArray("GBK") << true;
    // Both sources name a server; the command line value is kept and the environment value
    // ignored.
    QTest::addRow("command line wins") << QStringList{"--server", "http://a:1"} << QStringList{"KWPRINT_SERVER=http://b:2"} << "http://a:1" << QByteArray("GBK") << true;
    QTest::addRow("code page from the environment") << QStringList() << QStringList{"KWPRINT_ANSI_CODEPAGE=GB18030"} << "http://127.0.0.1:85" << QByteArray("GB18030") << true;
    // An unknown code page name, a scheme other than http or https, or a URL without a host each
    // make from() fill the error text.
    QTest::addRow("unknown code page") << QStringList{"--ansi-codepage", "no-such-page"} << QStringList() << "" << QByteArray() << false;
    QTest::addRow("not http") << QStringList{"--server", "ftp://a:21"} << QStringList() << "" << QByteArray() << false;
    QTest::addRow("no host") << QStringList{"--server", "http://:85"} << QStringList() << "" << QByteArray() << false;
}

void tst_Basedb::settings()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, url);
    QFETCH(QByteArray, codePage);
    QFETCH(bool, valid);
    // The environment starts empty rather than from the system, so only the row's variables can
    // reach from().
    QProcessEnvironment env;
    // section(u'=', 1) returns everything after the first '=', so a value that itself contains '='
    // is kept whole.
    for (const QString &e : environment)
        env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
    QString error;
    const ClientSettings s = ClientSettings::from(arguments, env, &error);
    // Validity is judged only by whether the error text was filled: an empty text must mean a
    // valid row.
    QCOMPARE(error.isEmpty(), valid);
    if (valid) {
        QCOMPARE(s.serverUrl.toString(), url);
        QCOMPARE(s.ansiCodePage, codePage);
    }
}

void tst_Basedb::deploymentSettings()
{
    Tbasedb data(ClientSettings{});
    // The RPC module must be driven by the data module's own HTTP client; the remaining checks fix
    // its module path, maximum compression, automatic sessions, automatic connect, reconnect on a
    // lost connection and port 85.
    QCOMPARE(data.RtcCl->client(), data.RtcHttpClient1);
    QCOMPARE(data.RtcCl->moduleFileName(), QStringLiteral("/dbservice"));
    QCOMPARE(data.RtcCl->compression(), ClientModule::Compression::Max);
    QVERIFY(data.RtcCl->autoSessions());
    QVERIFY(data.RtcHttpClient1->autoConnect());
    QVERIFY(data.RtcHttpClient1->reconnectOnConnectLost());
    QCOMPARE(data.RtcHttpClient1->serverUrl().port(), 85);
}

void tst_Basedb::emptyContextAndNoConnectionAtStart()
{
    QTcpServer service;
    // Listening on LocalHost with no port takes any free port, and every connection the client
    // attempts arrives here.
    QVERIFY(service.listen(QHostAddress::LocalHost));
    ClientSettings s;
    s.serverUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(service.serverPort()));
    Tbasedb data(s);
    // A short wait in the event loop gives an early connect attempt time to reach the listener
    // before it is checked.
    QTest::qWait(20);
    QVERIFY(!service.hasPendingConnections());
    QVERIFY(!data.RtcHttpClient1->isConnected());
    // The school fields stay empty until a successful login fills them, as demoLogin does below.
    QVERIFY(data.school_code.isEmpty());
    QVERIFY(data.school_name.isEmpty());
    QVERIFY(data.schooltype.isEmpty());
}

void tst_Basedb::demoLogin_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("schoolType");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    // Every row is added once per backend; %s puts the backend's label in front of the row name so
    // the two sets stay apart.
    for (auto backend : {ServiceProcess::Backend::Sqlite, ServiceProcess::Backend::Postgres}) {
        const char *b = backend == ServiceProcess::Backend::Sqlite ? "SQLite" : "PostgreSQL";
        QTest::addRow("%s: demo, middle school", b) << int(backend) << "demo" << "demo123" << "2" << "65010201" << "乌鲁木齐市第一中学";
        QTest::addRow("%s: demo1, primary school", b) << int(backend) << "demo1" << "demo123" << "1" << "65010101" << "天山区实验小学";
        // The apostrophe exercises the doubling in the query below; without it the quote would end
        // the USR value early and the query would fail.
        QTest::addRow("%s: an account with an apostrophe", b) << int(backend) << "o'neil" << "demo123" << "2" << "65010201" << "乌鲁木齐市第一中学";
        // An empty code marks a failed login: the test then expects zero rows and stops before
        // reading any column.
        QTest::addRow("%s: wrong password", b) << int(backend) << "demo" << "demo12" << "2" << "" << "";
    }
}

// The login query exactly as the login window joins it, the account's apostrophes doubled so the
// typed text cannot end the quoted value.
void tst_Basedb::demoLogin()
{
    QFETCH(int, backend);
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, schoolType);
    QFETCH(QString, code);
    QFETCH(QString, name);
    if (backend == int(ServiceProcess::Backend::Postgres) && !ServiceProcess::postgresAvailable())
        QSKIP("KW_TEST_PG_URL is not set: no PostgreSQL cluster for this run (scripts/test starts one)");
    ServiceProcess service;
    QString error;
    // The service is started with the row's backend; when start() fails, its error text is shown
    // as the failure message.
    QVERIFY2(service.start(ServiceProcess::Backend(backend), &error), qPrintable(error));
    ClientSettings s;
    s.serverUrl = service.baseUrl();
    Tbasedb data(s);

    // The password goes into the query as its md5str digest, so a row matches only if the stored
    // PWD holds the digest of the same text in the same code page.
    const QString sql = QStringLiteral("select * from USER_INFO WHERE USR='") + QString(account).replace(u'\'', QStringLiteral("''"))
                      + QStringLiteral("' AND PWD='") + data.md5str(password)
                      + QStringLiteral("' AND ATYPE='学校管理员' and deptid='") + schoolType
                      + QStringLiteral("' and CREATE_USER='1987_qk'");
    Record params;
    params.insert(QStringLiteral("sql"), Value::text(sql));
    // SELECT takes the statement under the "sql" key and must answer with a record set; any other
    // kind fails the test here.
    const Value result = data.RtcCl->call(QStringLiteral("SELECT"), params);
    QCOMPARE(result.kind(), Value::Kind::RecordSet);
    const RecordSet &rows = result.asRecordSet();
    // A good login must find exactly one row and a wrong password none.
    QCOMPARE(rows.rowCount(), code.isEmpty() ? 0 : 1);
    if (code.isEmpty())
        return;
    // The three fields are filled from the first row as a login does, then compared with the row's
    // expected values.
    data.school_code = rows.value(0, rows.columnIndex(u"user_id")).toString();
    data.school_name = rows.value(0, rows.columnIndex(u"name")).toString();
    data.schooltype = rows.value(0, rows.columnIndex(u"DEPTID")).toString();
    QCOMPARE(data.school_code, code);
    QCOMPARE(data.school_name, name);
    QCOMPARE(data.schooltype, schoolType);
}

void tst_Basedb::startUp_data()
{
    QTest::addColumn<QStringList>("arguments");
    // -1 means the program must still be running when checked; any other value is the exit code it
    // must finish with.
    QTest::addColumn<int>("exitCode"); // -1: keeps running with its login window
    // %PORT% is replaced below with the listener's port, so this row names the same server as the
    // environment does.
    QTest::addRow("--server names the service") << QStringList{"--server", "http://127.0.0.1:%PORT%"} << -1;
    // With no arguments the program can only learn the server from KWPRINT_SERVER, which is always
    // set to the listener below.
    QTest::addRow("KWPRINT_SERVER names the service") << QStringList() << -1;
    // A --server value that is not a URL must make the program exit with code 2 instead of showing
    // its window.
    QTest::addRow("a bad --server") << QStringList{"--server", "nonsense"} << 2;
}

// Start-up creates the data module and shows the login window; it opens no connection (the first
// call does).
void tst_Basedb::startUp()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QTcpServer service;
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    // Each new connection on the listener is counted; the rows that keep running require the count
    // to stay at zero.
    connect(&service, &QTcpServer::newConnection, this, [&] { ++connections; });
    for (QString &a : arguments)
        a.replace(QStringLiteral("%PORT%"), QString::number(service.serverPort()));

    QProcess client;
    // Starting from the system environment keeps the child's usual variables; the offscreen
    // platform lets its window open without a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KWPRINT_SERVER"), QStringLiteral("http://127.0.0.1:%1").arg(service.serverPort()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(KWPRINT_BIN), arguments);
    QVERIFY(client.waitForStarted());
    if (exitCode >= 0) {
        // The child may take up to 60 seconds to exit; the exit code is then compared with the
        // row.
        QVERIFY(client.waitForFinished(60000));
        QCOMPARE(client.exitCode(), exitCode);
        return;
    }
    // Still running: the login window waits for the user.
    QVERIFY2(!client.waitForFinished(1500), client.readAllStandardError().constData());
    // A last short wait lets a connection that arrived just before it still be counted.
    QTest::qWait(100);
    QCOMPARE(connections, 0);
    // The child would keep waiting for a login, so it is killed and then waited for before the
    // test ends.
    client.kill();
    client.waitForFinished();
}

QTEST_GUILESS_MAIN(tst_Basedb)
#include "tst_basedb.moc"
