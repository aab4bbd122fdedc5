/*
 * Drives a running service over raw HTTP connections to check its health probe, its Prometheus
 * metrics page and its access log. A local parser turns each /metrics body into an Exposition of
 * series, types and format errors, so tests can compare counters before and after a batch of
 * requests. One shared service is started on SQLite in initTestCase with an administrator token
 * file, three workers and a limit of 20 header fields. It serves most tests and keeps its counters
 * and log across them, and Qt Test runs the slots in declaration order, so later tests see the
 * calls that earlier ones made. Tests that need other options or a PostgreSQL backend start their
 * own ServiceProcess.
 */
#include "Codec.h"
#include "RawHttp.h"
#include "ServiceProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>

#include <libpq-fe.h>

using namespace kw::rpc;
using kw::test::RawConnection;
using kw::test::ServiceProcess;

namespace {

// Written to the token file in initTestCase and sent as X-Kw-Admin in metricsAccess, where
// replacing its '7' makes a wrong token; it must never show up in a metrics body or the log.
const QByteArray kAdminToken = "the district's administrator token 7f3a";

// Encodes one call of \a function whose only parameter is a text field named sql, the body every
// call in these tests sends.
QByteArray callBody(const QString &function, const QString &sql)
{
    Record params;
    params.insert(QStringLiteral("sql"), Value::text(sql));
    return Codec::encodeCall({function, params});
}

// The demo account's sign-in as the client builds it; initTestCase takes the session token from
// its answer.
QByteArray loginBody()
{
    return callBody(QStringLiteral("SELECT"), kw::test::loginStatement(QStringLiteral("demo"), "demo123"));
}

// \a extraHeaders must end each of its fields with CRLF, because the blank line that closes the
// head is appended straight after them.
QByteArray get(const QByteArray &path, const QByteArray &extraHeaders = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

// One request on a fresh connection (from \a from when given); the whole answer.
QByteArray exchange(int port, const QByteArray &request, const char *from = nullptr)
{
    // An empty answer means the connection could not be opened or the request could not be sent;
    // otherwise the answer is read with a 15 s limit.
    RawConnection c;
    if (!c.open(port, from) || !c.send(request))
        return {};
    return c.readAnswer(15000);
}

// A Prometheus text exposition (0.0.4) read line by line; every line that is none of the three shapes
// is reported in `errors`.
struct Exposition
{
    // Keyed by the sample line up to its value, e.g. kwservice_db_pool_connections{state="idle"},
    // so the labels must be written in the order the service prints them.
    QHash<QByteArray, double> samples; // "name{labels}" → value
    // Family name to the word after # TYPE; familyOf reads it to map histogram series back to
    // their family.
    QHash<QByteArray, QByteArray> types;
    QStringList errors;

    // An absent series reads as -1, which no count can be; callers that take differences clamp the
    // earlier value with qMax(0.0, …), so a series first seen after the requests counts from zero.
    double value(const QByteArray &series) const { return samples.value(series, -1); }
};

// The family a sample belongs to: a histogram's series carry a suffix.
QByteArray familyOf(const QByteArray &name, const QHash<QByteArray, QByteArray> &types)
{
    // Example: kwservice_call_duration_seconds_count maps to kwservice_call_duration_seconds only
    // once that name has been typed histogram; a counter named x_count stays as it is.
    for (const char *suffix : {"_bucket", "_sum", "_count"})
        if (name.endsWith(suffix) && types.value(name.chopped(qstrlen(suffix))) == "histogram")
            return name.chopped(qstrlen(suffix));
    return name;
}

// Each line is tried as HELP, then TYPE, then sample; the patterns are static, so they are
// compiled once.
Exposition parse(const QByteArray &text)
{
    static const QRegularExpression help(QStringLiteral("^# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) \\S.*$"));
    static const QRegularExpression type(QStringLiteral("^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped)$"));
    // Label values may hold no quote, backslash or line break, so a value that would need escaping
    // fails the whole line. Capture 4 is the value: a decimal with an optional fraction and
    // exponent, or +Inf, -Inf or NaN.
    static const QRegularExpression sample(
        QStringLiteral("^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{[a-zA-Z_][a-zA-Z0-9_]*=\"[^\"\\\\\\n]*\"(,[a-zA-Z_][a-zA-Z0-9_]*=\"[^\"\\\\\\n]*\")*\\})? "
                       "(-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?|\\+Inf|-Inf|NaN)$"));
    Exposition e;
    // The format requires a final line break, and the loop cannot see whether it is there, because
    // split leaves an empty last piece that is skipped.
    if (!text.endsWith('\n'))
        e.errors << QStringLiteral("no line break at the end");
    // Families that have had a HELP line so far; a sample is accepted only after both its HELP and
    // its TYPE, so the order within the text matters.
    QSet<QByteArray> helped;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString l = QString::fromUtf8(line);
        if (const auto m = help.match(l); m.hasMatch()) {
            helped.insert(m.captured(1).toUtf8());
        } else if (const auto m = type.match(l); m.hasMatch()) {
            const QByteArray name = m.captured(1).toUtf8();
            if (e.types.contains(name))
                e.errors << QStringLiteral("TYPE twice: ") + l;
            e.types.insert(name, m.captured(2).toUtf8());
            // Counter families must end in _total, which is why the throttle counter is read as
            // kwservice_logins_throttled_total.
            if (m.captured(2) == u"counter" && !name.endsWith("_total"))
                e.errors << QStringLiteral("counter not ending in _total: ") + l;
        } else if (const auto m = sample.match(l); m.hasMatch()) {
            const QByteArray name = m.captured(1).toUtf8();
            const QByteArray family = familyOf(name, e.types);
            if (!e.types.contains(family) || !helped.contains(family))
                e.errors << QStringLiteral("sample before its HELP and TYPE: ") + l;
            // The pattern allows no timestamp, so the last space is the one before the value and
            // the key keeps the name and labels whole.
            const QByteArray series = line.left(line.lastIndexOf(' '));
            if (e.samples.contains(series))
                e.errors << QStringLiteral("series twice: ") + l;
            e.samples.insert(series, m.captured(4).toDouble());
        } else {
            e.errors << QStringLiteral("not a line of the text format: ") + l;
        }
    }
    return e;
}

// Runs \a sql on the test cluster as its administrator; false with the server's message on failure.
bool clusterCommand(const QByteArray &sql, QString *error)
{
    // Connects with the connection string in KW_TEST_PG_URL; PQconnectdb returns a connection
    // object even when it fails, so PQfinish below runs on every path.
    PGconn *conn = PQconnectdb(qgetenv("KW_TEST_PG_URL").constData());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        PGresult *r = PQexec(conn, sql.constData());
        // pg_terminate_backend through SELECT yields tuples and ALTER DATABASE a command status,
        // so both count as success.
        ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
    }
    if (!ok)
        *error = QString::fromUtf8(PQerrorMessage(conn));
    PQfinish(conn);
    return ok;
}

} // namespace

/// GET /healthz and GET /metrics through the real service, and the access log beside them.
class tst_Health : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void healthSqlite();
    void healthPostgres();
    void healthDeadlineWhileWorkersBusy();
    void metricsFormatAndCounts();
    void metricsAccess_data();
    void metricsAccess();
    void otherRoutesStillNotFound_data();
    void otherRoutesStillNotFound();
    void accessLogOneLinePerCall();
    void throttledLoginsCounted();

private:
    // The port from the service's base URL, used for every raw connection.
    int port(const ServiceProcess &s) const { return s.baseUrl().port(); }

    // Holds the administrator token file for the whole run.
    QTemporaryDir m_dir;
    QString m_adminFile;
    // Shared SQLite service started in initTestCase; its counters and log build up across all the
    // tests that follow.
    ServiceProcess m_service;
    QByteArray m_token; // a session signed in for the demo school
};

void tst_Health::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QFile admin(m_dir.filePath(QStringLiteral("admin.token")));
    // The token is written with a trailing line break, and the file is restricted to its owner
    // before the service is given its path.
    QVERIFY(admin.open(QIODevice::WriteOnly) && admin.write(kAdminToken + '\n') > 0);
    QVERIFY(admin.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    admin.close();
    m_adminFile = admin.fileName();
    // 127.0.0.1 alone is a trusted proxy: 127.0.0.2 is a client on this machine that is not one.
    m_service.setExtraArguments({QStringLiteral("--admin-token-file"), m_adminFile, QStringLiteral("--trusted-proxies"),
                                 QStringLiteral("127.0.0.1"), QStringLiteral("--threads"), QStringLiteral("3"),
                                 QStringLiteral("--max-header-count"), QStringLiteral("20")});
    QString error;
    // The extra arguments must be set before start. --threads 3 is the pool size
    // metricsFormatAndCounts expects, and --max-header-count 20 is what turns its thirty filler
    // fields into a 431.
    QVERIFY2(m_service.start(ServiceProcess::Backend::Sqlite, &error), qPrintable(error));
    const QByteArray answer = exchange(port(m_service), RawConnection::post(loginBody()));
    QCOMPARE(RawConnection::status(answer), 200);
    // Kept for the RUNSQL call later and checked to stay out of the metrics and the log; issued
    // session tokens start with k1.
    m_token = RawConnection::header(answer, "X-Kw-Session");
    QVERIFY2(m_token.startsWith("k1."), answer.constData());
}

void tst_Health::healthSqlite()
{
    QByteArray answer = exchange(port(m_service), get("/healthz"));
    QCOMPARE(RawConnection::status(answer), 200);
    QVERIFY(RawConnection::header(answer, "Content-Type").startsWith("text/plain"));
    QCOMPARE(RawConnection::body(answer), QByteArray("ok\n"));

    // The file moved away while the service holds it open: what it would write now is lost to the next
    // start, and no new connection could open it.
    const QString file = m_service.sqliteFile(), away = file + QStringLiteral(".moved");
    QVERIFY(QFile::rename(file, away));
    answer = exchange(port(m_service), get("/healthz"));
    // The file is put back before any comparison, because a failing QCOMPARE returns at once and
    // would leave the tests that follow without their database.
    const bool restored = QFile::rename(away, file);
    QCOMPARE(RawConnection::status(answer), 503);
    QVERIFY(RawConnection::header(answer, "Content-Type").startsWith("text/plain"));
    QCOMPARE(RawConnection::body(answer), QByteArray("database unavailable: the database file is no longer where the service opened it\n"));
    // The reason concerns the file, yet the file's path stays out of the answer.
    QVERIFY(!RawConnection::body(answer).contains(file.toUtf8()));
    QVERIFY(restored);
    // The detailed reason goes to the log under this prefix.
    QVERIFY(m_service.log().contains("health: database unavailable: "));

    // Back in its place: healthy again, and said so once in the log.
    answer = exchange(port(m_service), get("/healthz"));
    QCOMPARE(RawConnection::status(answer), 200);
    QVERIFY(m_service.log().contains("health: the database answers again"));
}

void tst_Health::healthPostgres()
{
    if (!ServiceProcess::postgresAvailable())
        QSKIP("KW_TEST_PG_URL is not set: no PostgreSQL cluster for this run (scripts/test starts one)");
    ServiceProcess service({QStringLiteral("--threads"), QStringLiteral("2")});
    QString error;
    QVERIFY2(service.start(ServiceProcess::Backend::Postgres, &error), qPrintable(error));
    QCOMPARE(RawConnection::status(exchange(port(service), get("/healthz"))), 200);

    // The database goes away under the service: its connections are ended and no new one is let in.
    const QByteArray database = QUrl(service.databaseUrl()).path().mid(1).toLatin1();
    const auto allow = [&](bool yes) {
        return clusterCommand("ALTER DATABASE " + database + " ALLOW_CONNECTIONS " + (yes ? "true" : "false"), &error);
    };
    // New connections are forbidden first, so that once the backends are terminated the service
    // cannot reconnect.
    QVERIFY2(allow(false), qPrintable(error));
    // If a check below fails and returns early, the guard allows connections again so the cluster
    // stays usable; it is dismissed once allow(true) has run.
    auto reopen = qScopeGuard([&] { allow(true); });
    QVERIFY2(clusterCommand("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + database + "'", &error),
             qPrintable(error));
    for (int probe = 0; probe < 2; ++probe) { // the dead connection, then a refused new one
        const QByteArray answer = exchange(port(service), get("/healthz"));
        QCOMPARE(RawConnection::status(answer), 503);
        // Both states give the same public reason, whatever the server said.
        QCOMPARE(RawConnection::body(answer), QByteArray("database unavailable: the database does not answer a trivial query\n"));
    }
    // The server's own words go to the log only.
    QVERIFY(service.log().contains("health: database unavailable: "));

    QVERIFY2(allow(true), qPrintable(error));
    reopen.dismiss();
    // Once connections are allowed again, the probe recovers without a restart of the service.
    QCOMPARE(RawConnection::status(exchange(port(service), get("/healthz"))), 200);
}

void tst_Health::healthDeadlineWhileWorkersBusy()
{
    // One worker, held by a query that runs until the call time limit stops it.
    ServiceProcess busy({QStringLiteral("--threads"), QStringLiteral("1"), QStringLiteral("--policy"), QStringLiteral("open"),
                         QStringLiteral("--call-time-limit"), QStringLiteral("10")});
    QString error;
    // slow keeps its connection and its call open for the rest of the test and is never read.
    QVERIFY2(busy.startOn(m_service, &error), qPrintable(error));
    RawConnection slow;
    QVERIFY(slow.open(port(busy)));
    // Counting up to 4000000000 rows holds the only worker far longer than this test waits.
    QVERIFY(slow.send(RawConnection::post(callBody(
        QStringLiteral("SELECT"),
        QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4000000000) SELECT count(*) FROM c")))));
    // Gives the call time to reach the worker before the scrapes below.
    QTest::qWait(300);

    // The event loop is free: the metrics answer at once and show the connection on loan.
    QElapsedTimer timer;
    timer.start();
    const Exposition e = parse(RawConnection::body(exchange(port(busy), get("/metrics"))));
    // Under two seconds while the worker is held shows that /metrics is answered without a worker.
    QVERIFY(timer.elapsed() < 2000);
    // The one pool connection in use is the slow call's.
    QCOMPARE(e.value(R"(kwservice_db_pool_connections{state="in_use"})"), 1.0);

    // Probes do not wait with the query: each is answered at its deadline (the probes share one
    // health query, queued behind the busy worker).
    timer.restart();
    // Both probes are sent before either is read, so they overlap and share one pending health
    // query.
    RawConnection probes[2];
    for (RawConnection &probe : probes)
        QVERIFY(probe.open(port(busy)) && probe.send(get("/healthz")));
    for (RawConnection &probe : probes) {
        const QByteArray answer = probe.readAnswer(15000);
        QCOMPARE(RawConnection::status(answer), 503);
        QCOMPARE(RawConnection::body(answer), QByteArray("database unavailable: no answer within 5 s\n"));
    }
    // At least 4.5 s and under 8 s: both were answered at one 5 s deadline, not one after the
    // other, which would take 10 s.
    QVERIFY2(timer.elapsed() >= 4500 && timer.elapsed() < 8000, QByteArray::number(timer.elapsed()).constData());
    // One log line for the two probes, since they shared one health query.
    QCOMPARE(busy.log().count("health: database unavailable: no answer within 5 s"), 1);
}

void tst_Health::metricsFormatAndCounts()
{
    const int p = port(m_service);
    // Prints the whole answer when the scrape fails, then returns it for the caller to check.
    const auto scrape = [&] {
        const QByteArray answer = exchange(p, get("/metrics"));
        if (RawConnection::status(answer) != 200)
            qWarning("%s", answer.constData());
        return answer;
    };
    const Exposition before = parse(RawConnection::body(scrape()));
    // The counters are read before the requests, so the checks below compare differences and do
    // not depend on calls made in earlier tests.
    QVERIFY2(before.errors.isEmpty(), qPrintable(before.errors.join(u'\n')));

    // A refused call (RUNSQL without the administrator's token), a refusal of the front (too many
    // header fields), a path the service does not serve, and one more login.
    QByteArray runsql = exchange(p, RawConnection::post(callBody(QStringLiteral("RUNSQL"), QStringLiteral("delete from USER_INFO")),
                                                        "X-Kw-Session: " + m_token + "\r\n"));
    // A refused call still answers 200: the refusal travels in the encoded body and shows in the
    // metrics as result refused.
    QCOMPARE(RawConnection::status(runsql), 200);
    QByteArray manyFields;
    // Thirty fields exceed the --max-header-count 20 given in initTestCase, so the front answers
    // 431 before any call runs.
    for (int i = 0; i < 30; ++i)
        manyFields += "X-Filler-" + QByteArray::number(i) + ": x\r\n";
    QCOMPARE(RawConnection::status(exchange(p, RawConnection::post(loginBody(), manyFields))), 431);
    QCOMPARE(RawConnection::status(exchange(p, get("/nowhere"))), 404);
    QCOMPARE(RawConnection::status(exchange(p, RawConnection::post(loginBody()))), 200);

    const QByteArray answer = scrape();
    QCOMPARE(RawConnection::status(answer), 200);
    QCOMPARE(RawConnection::header(answer, "Content-Type"), QByteArray("text/plain; version=0.0.4; charset=utf-8"));
    const QByteArray text = RawConnection::body(answer);
    const Exposition after = parse(text);
    QVERIFY2(after.errors.isEmpty(), qPrintable(after.errors.join(u'\n')));

    // Growth since the first scrape; a series absent then counts from 0, e.g. before -1 and after
    // 1 gives 1.
    const auto grew = [&](const QByteArray &series) { return after.value(series) - qMax(0.0, before.value(series)); };
    // Only the last login is a SELECT that ran; the login refused at the front never became a
    // call.
    QCOMPARE(grew(R"(kwservice_calls_total{function="SELECT",result="ok"})"), 1.0);
    QCOMPARE(grew(R"(kwservice_calls_total{function="RUNSQL",result="refused"})"), 1.0);
    QCOMPARE(grew(R"(kwservice_refusals_total{layer="policy",reason="admin_token_missing"})"), 1.0);
    QCOMPARE(grew(R"(kwservice_refusals_total{layer="front",reason="header_fields"})"), 1.0);
    QCOMPARE(grew(R"(kwservice_refusals_total{layer="front",reason="not_found"})"), 1.0);
    QCOMPARE(after.value("kwservice_logins_throttled_total"), 0.0);
    QCOMPARE(after.types.value("kwservice_call_duration_seconds"), QByteArray("histogram"));
    // Two calls ran, the RUNSQL and the login, so the histogram count grows by two; the 431 and
    // 404 requests are counted only as front refusals.
    QCOMPARE(grew("kwservice_call_duration_seconds_count"), 2.0);
    // The +Inf bucket holds every observation, so it equals the count.
    QCOMPARE(after.value(R"(kwservice_call_duration_seconds_bucket{le="+Inf"})"),
             after.value("kwservice_call_duration_seconds_count"));
    // Buckets are cumulative.
    double last = 0;
    // The bounds are listed in ascending order, and each bucket must hold at least as many as the
    // one before it.
    for (const char *le : {"0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "5", "10", "30", "+Inf"}) {
        const double n = after.value(QByteArray(R"(kwservice_call_duration_seconds_bucket{le=")") + le + "\"}");
        QVERIFY2(n >= last, le);
        last = n;
    }
    // The scrape's own connection is open; the pool has as many places as workers.
    QVERIFY(after.value("kwservice_http_connections_open") >= 1);
    // Three, the --threads given in initTestCase.
    QCOMPARE(after.value("kwservice_db_pool_size"), 3.0);
    QVERIFY(after.value(R"(kwservice_db_pool_connections{state="idle"})") >= 1);
    // No call is running while this scrape is served.
    QCOMPARE(after.value(R"(kwservice_db_pool_connections{state="in_use"})"), 0.0);
    // A function the service does not know is counted as "other", never under its own name.
    QVERIFY(exchange(p, RawConnection::post(callBody(QStringLiteral("DROPALL\nforged"), QStringLiteral("x")))).startsWith("HTTP/1.1 200"));
    const Exposition third = parse(RawConnection::body(scrape()));
    QCOMPARE(third.value(R"(kwservice_calls_total{function="other",result="error"})")
                 - qMax(0.0, after.value(R"(kwservice_calls_total{function="other",result="error"})")),
             1.0);
    // A further scrape shows the forged name nowhere in the text.
    QVERIFY(!RawConnection::body(scrape()).contains("DROPALL"));

    // No pupil, account, statement or secret in it: only ASCII, and none of what the calls carried.
    for (const QByteArray &body : {text, RawConnection::body(exchange(p, get("/healthz")))}) {
        for (const char c : body)
            QVERIFY(uchar(c) < 0x80);
        // The session, the administrator token, the account, table and statement words, and the
        // database path must appear in neither body.
        for (const QByteArray &secret : {m_token, kAdminToken, QByteArray("demo"), QByteArray("USER_INFO"), QByteArray("delete"),
                                         QByteArray("select"), m_service.sqliteFile().toUtf8()})
            QVERIFY2(!body.contains(secret), secret.constData());
    }
}

// Rows give the address the connection comes from, an optional X-Forwarded-For and X-Kw-Admin
// value, whether the service started with --metrics-from any is used, and the status expected.
void tst_Health::metricsAccess_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("forwardedFor");
    QTest::addColumn<QByteArray>("admin");
    QTest::addColumn<bool>("anyAddress");
    QTest::addColumn<int>("status");
    // 127.0.0.1 is the trusted proxy: what it forwards for is the client.
    QTest::newRow("loopback") << QByteArray("127.0.0.1") << QByteArray() << QByteArray() << false << 200;
    QTest::newRow("another loopback address") << QByteArray("127.0.0.2") << QByteArray() << QByteArray() << false << 200;
    QTest::newRow("forged forwarded-for, not read") << QByteArray("127.0.0.2") << QByteArray("203.0.113.5") << QByteArray() << false << 200;
    // The proxy forwards for an outside client, and without a token that client is refused.
    QTest::newRow("through the proxy from outside") << QByteArray("127.0.0.1") << QByteArray("203.0.113.5") << QByteArray() << false << 403;
    QTest::newRow("... with the token") << QByteArray("127.0.0.1") << QByteArray("203.0.113.5") << kAdminToken << false << 200;
    // Changing each '7' to '8' gives a token of the same length that differs, and the prefix row
    // gives a shorter one; both are refused like no token at all.
    QTest::newRow("... with a wrong token") << QByteArray("127.0.0.1") << QByteArray("203.0.113.5") << QByteArray(kAdminToken).replace('7', '8') << false << 403;
    QTest::newRow("... with a token's prefix") << QByteArray("127.0.0.1") << QByteArray("203.0.113.5") << kAdminToken.left(10) << false << 403;
    // A forwarded client that is itself a loopback address is let in.
    QTest::newRow("through the proxy from this machine") << QByteArray("127.0.0.1") << QByteArray("127.0.0.9") << QByteArray() << false << 200;
    QTest::newRow("from outside, --metrics-from any") << QByteArray("127.0.0.1") << QByteArray("203.0.113.5") << QByteArray() << true << 200;
}

void tst_Health::metricsAccess()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, forwardedFor);
    QFETCH(QByteArray, admin);
    QFETCH(bool, anyAddress);
    QFETCH(int, status);
    // This second service is built for every row but started only for the anyAddress row; the
    // other rows go to m_service.
    ServiceProcess open({QStringLiteral("--trusted-proxies"), QStringLiteral("127.0.0.1"), QStringLiteral("--metrics-from"),
                         QStringLiteral("any")});
    if (anyAddress) {
        QString error;
        QVERIFY2(open.startOn(m_service, &error), qPrintable(error));
    }
    QByteArray headers;
    if (!forwardedFor.isEmpty())
        headers += "X-Forwarded-For: " + forwardedFor + "\r\n";
    if (!admin.isEmpty())
        headers += "X-Kw-Admin: " + admin + "\r\n";
    const QByteArray answer = exchange(port(anyAddress ? open : m_service), get("/metrics", headers), from.constData());
    QCOMPARE(RawConnection::status(answer), status);
    if (status == 403) {
        QVERIFY(!RawConnection::body(answer).contains("kwservice_"));
        // Refusals are logged by m_service with the forwarded client address, which is why only
        // rows on m_service expect 403.
        QVERIFY(m_service.log().contains("refused " + forwardedFor + ": /metrics from outside loopback"));
    } else {
        QVERIFY(RawConnection::body(answer).contains("kwservice_calls_total"));
    }
}

void tst_Health::otherRoutesStillNotFound_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("GET /dbservice") << get("/dbservice");
    // A method other than GET on a served path is not routed either.
    QTest::newRow("POST /metrics") << QByteArray("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("HEAD /healthz") << QByteArray("HEAD /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::newRow("GET /healthz/more") << get("/healthz/more");
    QTest::newRow("GET /") << get("/");
}

void tst_Health::otherRoutesStillNotFound()
{
    QFETCH(QByteArray, request);
    const QByteArray answer = exchange(port(m_service), request);
    QCOMPARE(RawConnection::status(answer), 404);
    // Unrouted requests are answered in the RPC's CBOR form, unlike the text/plain of /healthz and
    // /metrics.
    QCOMPARE(RawConnection::header(answer, "Content-Type"), QByteArray("application/cbor"));
}

// Relies on the calls that earlier slots made on m_service, so it has to run after them.
void tst_Health::accessLogOneLinePerCall()
{
    // Each call so far left exactly one line of this shape, and so many the counters count.
    static const QRegularExpression shape(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z call \\S+ -> .+, \\d+ ms, \\d+ bytes in, \\d+ bytes out, from [0-9a-f.:]+$"));
    qsizetype lines = 0;
    for (const QByteArray &line : m_service.log().split('\n')) {
        // Only lines containing " call " are access lines; the other log lines, such as the health
        // messages, are skipped.
        if (!line.contains(" call "))
            continue;
        QVERIFY2(shape.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        ++lines;
    }
    const Exposition e = parse(RawConnection::body(exchange(port(m_service), get("/metrics"))));
    double calls = 0;
    // Sums every kwservice_calls_total series across the function and result labels, so each
    // logged call must match one counted call.
    for (auto it = e.samples.cbegin(); it != e.samples.cend(); ++it)
        if (it.key().startsWith("kwservice_calls_total"))
            calls += it.value();
    // At least the initTestCase login and the RUNSQL, login and unknown-function calls of
    // metricsFormatAndCounts.
    QVERIFY(lines >= 4);
    QCOMPARE(double(lines), calls);
    // The login's line: its rows, what came in and went out, and who asked.
    const QByteArray log = m_service.log();
    // The login returned one row.
    QVERIFY(log.contains("call SELECT -> record set of 1 rows, "));
    QVERIFY(!log.contains(m_token));
    QVERIFY(!log.contains(kAdminToken));
}

void tst_Health::throttledLoginsCounted()
{
    const int p = port(m_service);
    // A wrong password, so every admitted attempt fails and counts toward the throttle.
    const QByteArray wrong = callBody(QStringLiteral("SELECT"), kw::test::loginStatement(QStringLiteral("demo2"), "not the password"));
    // The throttle's free failures of one account from one address, then attempts that wait.
    int throttled = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        QCOMPARE(RawConnection::status(exchange(p, RawConnection::post(wrong))), 200);
        // Counts one throttled attempt each time the log holds more throttle lines than counted so
        // far, so at most one per attempt; the status is 200 either way.
        throttled += m_service.log().count("call SELECT -> refused (login throttled)") > throttled ? 1 : 0;
    }
    // Eight wrong attempts for one account from one address go past the free failures, so at least
    // one of them was held.
    QVERIFY(throttled >= 1);
    const QByteArray text = RawConnection::body(exchange(p, get("/metrics")));
    const Exposition e = parse(text);
    QVERIFY2(e.errors.isEmpty(), qPrintable(e.errors.join(u'\n')));
    // The throttle counter and the policy refusal for login_throttled must both equal the
    // throttled attempts found in the log.
    QCOMPARE(e.value("kwservice_logins_throttled_total"), double(throttled));
    QCOMPARE(e.value(R"(kwservice_refusals_total{layer="policy",reason="login_throttled"})"), double(throttled));
    // The account name stays out of the metrics.
    QVERIFY(!text.contains("demo2"));
}

QTEST_GUILESS_MAIN(tst_Health)
#include "tst_health.moc"
