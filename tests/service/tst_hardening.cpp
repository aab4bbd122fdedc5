/*
 * Runs the same hardening suite twice, once on an in-memory SQLite back end and once on a
 * PostgreSQL database created for the run. Each run uses two FunctionModules on one back end, one
 * under the client's statement policy and one with no policy. request() hands a raw body to
 * answerRequest and decodes the encoded answer back into a Value, so every check sees what a
 * client would receive. The back end is opened with one thread, so all calls share one pooled
 * connection, and a hostile statement's leftovers would show in the next login. initTestCase must
 * run first, and cleanupTestCase drops the PostgreSQL database at the end.
 */
#include "AnswerEncoder.h"
#include "Backend.h"
#include "Codec.h"
#include "DemoData.h"
#include "FunctionModule.h"
#include "Record.h"
#include "RecordSet.h"
#include "ServiceSettings.h"
#include "StartupFiles.h"
#include "StatementPolicy.h"

#include <QCborStreamWriter>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <libpq-fe.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kw::rpc;
using namespace kw::service;

namespace {

// Picks the back end a tst_Hardening instance opens; main runs the whole class once for each
// value.
enum class Db { Sqlite, Postgres };

// Lower-case hex MD5 of the password bytes, the form the login statement compares with the PWD
// column.
QString md5(const QByteArray &password)
{
    return QString::fromLatin1(QCryptographicHash::hash(password, QCryptographicHash::Md5).toHex());
}

// The login window's statement, as the client joins it.
QString loginSql(const QString &account, const QString &password, const QString &type)
{
    // Plain concatenation, so an account such as x"y reaches the service unescaped; the type
    // argument becomes the deptid value, "2" for demo and "1" for demo1 in these tests.
    return QStringLiteral("select * from USER_INFO WHERE USR='") + account + QStringLiteral("' AND PWD='") + md5(password.toUtf8())
         + QStringLiteral("' AND ATYPE='学校管理员' and deptid='") + type + QStringLiteral("' and CREATE_USER='1987_qk'");
}

// One-field params record holding the statement under the key sql, the shape every statement call
// in these tests sends.
Record sqlParams(const QString &sql)
{
    Record r;
    r.insert(QStringLiteral("sql"), Value::text(sql));
    return r;
}

// A SUBMIT call whose change record holds 16 MiB of null originals (8192 deletes of 2048 columns):
// about 16 MiB on the wire, a few KB compressed.
QByteArray nullSubmitBody()
{
    // 8192 changes of 2048 nulls each are 16,777,216 nulls; a CBOR null is a single byte, which
    // gives the 16 MiB.
    QByteArray out;
    QCborStreamWriter w(&out);
    // Definite-length containers: each count passed to startMap or startArray must equal the items
    // appended before its end call, or the stream is not valid CBOR.
    w.startMap(2);
    w.append(QLatin1StringView("function"));
    w.append(QLatin1StringView("SUBMIT"));
    w.append(QLatin1StringView("params"));
    w.startMap(3);
    w.append(QLatin1StringView("TBNAME"));
    w.append(QLatin1StringView(""));
    w.append(QLatin1StringView("KEYFIELDS"));
    w.append(QLatin1StringView(""));
    w.append(QLatin1StringView("Delta"));
    // The tag is written before the array it applies to, so it marks the whole Delta value.
    w.append(QCborTag(47004));
    // Two elements: the column list first, then the list of changes.
    w.startArray(2);
    w.startArray(2048);
    for (int c = 0; c < 2048; ++c) {
        // Each column is a four-element array with its name, c0 to c2047, followed by two integers
        // and a flag.
        w.startArray(4);
        w.append(QStringLiteral("c%1").arg(c));
        w.append(24);
        w.append(0);
        w.append(false);
        w.endArray();
    }
    w.endArray();
    w.startArray(8192);
    for (int i = 0; i < 8192; ++i) {
        // Each change is three elements: the integer 2, one null per column, and an empty map.
        w.startArray(3);
        w.append(2);
        w.startArray(2048);
        for (int c = 0; c < 2048; ++c)
            w.appendNull();
        w.endArray();
        w.startMap(0);
        w.endMap();
        w.endArray();
    }
    w.endArray();
    // Closed in reverse order of opening: the Delta array, then the params map, then the outer
    // map.
    w.endArray();
    w.endMap();
    w.endMap();
    return out;
}

// Standard error into a file for the life of the capture, so a test can read the service's log.
class StderrCapture
{
public:
    // Flushing first sends anything already buffered to the real stderr; dup keeps the original
    // descriptor, and dup2 points descriptor 2 at the temporary file, so both stdio and direct
    // writes to it land there.
    StderrCapture()
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        m_file.open();
        ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    // Restores stderr before reading so the file holds exactly what was written during the
    // capture; a second call reads the same file again from the start.
    QString text()
    {
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    // A no-op once m_saved is -1, so the destructor after text() does nothing; the flush before
    // dup2 makes the last buffered lines reach the file and not the terminal.
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    // Opened in the constructor and removed when the capture is destroyed.
    QTemporaryFile m_file;
    // Copy of the original stderr descriptor, or -1 once it has been put back.
    int m_saved = -1;
};

// The first value of what \a sql answers on a connection of its own to \a url ("ok" for a command).
QByteArray pgAnswer(const QByteArray &url, const QByteArray &sql)
{
    // A fresh connection outside the back end's pool, so it can see what the pooled connection
    // still holds, such as an advisory lock.
    PGconn *conn = PQconnectdb(url.constData());
    QByteArray answer;
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult *r = PQexec(conn, sql.constData());
        // A command gives "ok" and a query gives the text of its first cell; a failed connection,
        // an error or an empty result leaves the answer empty.
        if (PQresultStatus(r) == PGRES_COMMAND_OK)
            answer = "ok";
        else if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
            answer = PQgetvalue(r, 0, 0);
        PQclear(r);
    }
    // Called whether or not the connection succeeded, since libpq returns a connection object
    // either way.
    PQfinish(conn);
    return answer;
}

// Runs against the database named by KW_TEST_PG_URL itself, not the one the suite creates, which
// is how that one can be created and dropped.
bool pgCommand(const QByteArray &sql)
{
    return pgAnswer(qgetenv("KW_TEST_PG_URL"), sql) == "ok";
}

} // namespace

/// What a stranger can send the function module and what an administrator's statements can do to a
/// pooled connection, on one back end: refusals decided before a body is decoded, the login throttle
/// against guesses, the read-only gate, the time a call may run; and the files read at start-up.
class tst_Hardening : public QObject
{
    Q_OBJECT

public:
    // Only stores the back end; nothing is opened until initTestCase.
    explicit tst_Hardening(Db db) : m_db(db) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void refusedBeforeDecoding_data();
    void refusedBeforeDecoding();
    void simultaneousGuessesAndTheLog();
    void readOnlyGate_data();
    void readOnlyGate();
    void timeLimit_data();
    void timeLimit();
    void startupFiles_data();
    void startupFiles();

private:
    Value request(FunctionModule &module, const QByteArray &body, CallContext &context);
    Value call(FunctionModule &module, const QString &function, const Record &params, CallContext &context);
    bool loginWorks();
    QString userTable();

    Db m_db;
    // Name of the database created for a PostgreSQL run; stays empty on SQLite, which tells
    // cleanupTestCase there is nothing to drop.
    QString m_pgDatabase;
    // Kept so readOnlyGate can open a second, unpooled connection to the same database.
    QString m_url;
    // threads is forced to 1 before the back end opens; timeLimit copies these settings instead of
    // changing them.
    ServiceSettings m_settings;
    std::unique_ptr<Backend> m_backend;
    // Passed by address to m_module and to each module timeLimit builds, so all of them read this
    // one policy.
    StatementPolicy m_policy = StatementPolicy::builtIn();
    std::unique_ptr<FunctionModule> m_module;     // under the client's own policy
    std::unique_ptr<FunctionModule> m_openModule; // "--policy open"
    // Built once and reused by every row that sends the huge delta.
    QByteArray m_nullSubmit;
};

void tst_Hardening::initTestCase()
{
    QString url = QStringLiteral("sqlite::memory:");
    if (m_db == Db::Postgres) {
        if (qEnvironmentVariableIsEmpty("KW_TEST_PG_URL"))
            QSKIP("KW_TEST_PG_URL is not set: no PostgreSQL cluster for this run (scripts/test starts one)");
        // The process id keeps concurrent runs on one cluster apart: process 4242 would get
        // kwhardening_4242.
        m_pgDatabase = QStringLiteral("kwhardening_%1").arg(QCoreApplication::applicationPid());
        QVERIFY(pgCommand("CREATE DATABASE " + m_pgDatabase.toLatin1()));
        QUrl pg(QString::fromLocal8Bit(qgetenv("KW_TEST_PG_URL")));
        // Only the path changes, so host, user and query options of the cluster URL carry over to
        // the new database.
        pg.setPath(u'/' + m_pgDatabase);
        url = pg.toString();
    }
    m_url = url;
    qInfo("back end: %s", m_db == Db::Sqlite ? "SQLite" : "PostgreSQL");
    // One connection: every call after a hostile one runs on the very connection it ran on.
    m_settings.threads = 1;
    m_backend = Backend::open(url, m_settings.threads);
    // Loads the demo accounts the login checks sign in with.
    DemoData::install(*m_backend);
    m_module = std::make_unique<FunctionModule>(*m_backend, m_settings, &m_policy);
    // No policy pointer gives the open module; both modules share the single connection.
    m_openModule = std::make_unique<FunctionModule>(*m_backend, m_settings, nullptr);
    m_nullSubmit = nullSubmitBody();
}

void tst_Hardening::cleanupTestCase()
{
    // Modules go before the back end they refer to, and the back end before the drop so its
    // connection is closed; WITH (FORCE) ends any session still attached.
    m_openModule.reset();
    m_module.reset();
    m_backend.reset();
    if (!m_pgDatabase.isEmpty())
        pgCommand("DROP DATABASE IF EXISTS " + m_pgDatabase.toLatin1() + " WITH (FORCE)");
}

Value tst_Hardening::request(FunctionModule &module, const QByteArray &body, CallContext &context)
{
    const AnswerEncoder encoder(m_settings, false);
    // A decoding failure becomes an exception Value, so a garbled answer fails the test's checks
    // instead of passing as data.
    const Codec::ValueResult r = Codec::decode(module.answerRequest(body, encoder, context).body);
    return r.status.ok() ? r.value : Value::exception(QStringLiteral("undecodable answer: ") + r.status.message);
}

Value tst_Hardening::call(FunctionModule &module, const QString &function, const Record &params, CallContext &context)
{
    // Encodes the function and params as a client would, then goes through the same path as a raw
    // body.
    return request(module, Codec::encodeCall({function, params}), context);
}

bool tst_Hardening::loginWorks()
{
    // Its address is used by no other test, so throttle counts from the guessing test cannot hold
    // this login back.
    CallContext context;
    context.address = QStringLiteral("192.0.2.200");
    const Value v = call(*m_module, QStringLiteral("SELECT"), sqlParams(loginSql(QStringLiteral("demo"), QStringLiteral("demo123"), QStringLiteral("2"))), context);
    if (!context.signedIn)
        qWarning("login failed: %s", qPrintable(v.toString()));
    // Success is read from context.signedIn, which the module sets, not from the answer's content.
    return context.signedIn.has_value();
}

// The accounts table as the administrator reads it: what a hostile statement must leave alone.
QString tst_Hardening::userTable()
{
    // Read through the back end directly, past the modules and their policy; the order by makes
    // two snapshots comparable.
    const RecordSet rows = m_backend->select(QStringLiteral("select USR, PWD, DEPTID from USER_INFO order by USR, DEPTID"), 1000);
    QString all;
    // Every cell followed by a bar, so any changed, added or removed row changes the string.
    for (qsizetype r = 0; r < rows.rowCount(); ++r)
        for (int c = 0; c < rows.columnCount(); ++c)
            all += rows.value(r, c).toString() + u'|';
    return all;
}

void tst_Hardening::refusedBeforeDecoding_data()
{
    QTest::addColumn<QString>("caller"); // anonymous, expired, school, admin
    QTest::addColumn<QString>("function");
    QTest::addColumn<bool>("hugeDelta"); // else params cut short, which no decoder accepts
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("refused");
    // Rows only on SQLite; the test skips on PostgreSQL before fetching anything.
    if (m_db != Db::Sqlite)
        return;
    QTest::addRow("anonymous SUBMIT of 16 MiB of nulls") << "anonymous" << "SUBMIT" << true << "请先登录" << true;
    QTest::addRow("anonymous SUBMIT cut short") << "anonymous" << "SUBMIT" << false << "请先登录" << true;
    QTest::addRow("SUBMIT of an expired session cut short") << "expired" << "SUBMIT" << false << "登录已过期" << true;
    QTest::addRow("RUNSQL without the token cut short") << "school" << "RUNSQL" << false << "需要管理员令牌" << true;
    QTest::addRow("sysfunction without the token cut short") << "anonymous" << "sysfunction" << false << "需要管理员令牌" << true;
    QTest::addRow("RESHAPE without the token cut short") << "expired" << "RESHAPE" << false << "需要管理员令牌" << true;
    // Where the function and the session allow the call, the body is decoded and judged whole.
    QTest::addRow("a school's SUBMIT cut short") << "school" << "SUBMIT" << false << "请求无法解析" << false;
    // The school may submit, so the huge delta is decoded and rejected with a message that
    // mentions cells.
    QTest::addRow("a school's SUBMIT of 16 MiB of nulls") << "school" << "SUBMIT" << true << "cells" << false;
    QTest::addRow("RUNSQL with the token cut short") << "admin" << "RUNSQL" << false << "请求无法解析" << false;
    QTest::addRow("anonymous SELECT cut short") << "anonymous" << "SELECT" << false << "请求无法解析" << false;
}

void tst_Hardening::refusedBeforeDecoding()
{
    if (m_db != Db::Sqlite)
        QSKIP("decided before any database is asked: one back end is enough");
    QFETCH(QString, caller);
    QFETCH(QString, function);
    QFETCH(bool, hugeDelta);
    QFETCH(QString, answer);
    QFETCH(bool, refused);
    CallContext context;
    context.address = QStringLiteral("192.0.2.1");
    // Callers are built from context fields only: an expired session status, a signed-in school
    // caller, or the admin flag.
    if (caller == u"expired")
        context.session = SessionToken::Status::Expired;
    if (caller == u"school")
        context.caller = Caller{QStringLiteral("65010201"), QStringLiteral("2")};
    context.admin = caller == u"admin";
    QByteArray body = m_nullSubmit;
    // Chopping four bytes from a complete call leaves its tail missing, so no decoder accepts it;
    // refused rows still expect the function name, read before the body is judged whole.
    if (!hugeDelta) {
        Record params;
        params.insert(QStringLiteral("sql"), Value::text(QStringLiteral("select 1")));
        body = Codec::encodeCall({function, params});
        body.chop(4);
    }
    const Value v = request(*m_module, body, context);
    QCOMPARE(v.kind(), Value::Kind::Exception);
    QVERIFY2(v.asText().contains(answer), qPrintable(v.asText()));
    // A refusal records a reason and the function name; a call let through leaves the reason empty
    // and the function unreadable.
    QCOMPARE(!context.refused.isEmpty(), refused);
    QCOMPARE(context.function, refused ? function : QStringLiteral("(unreadable)"));
}

void tst_Hardening::simultaneousGuessesAndTheLog()
{
    // Forty wrong passwords at once for one account from one address: five are judged, the rest wait.
    StderrCapture log;
    const QString wrong = loginSql(QStringLiteral("demo1"), QStringLiteral("wrong"), QStringLiteral("1"));
    // Atomic because forty threads count into them at once.
    std::atomic<int> judged = 0, held = 0;
    std::vector<std::thread> guesses;
    for (int i = 0; i < 40; ++i)
        guesses.emplace_back([&] {
            // Each thread has its own context, but all share m_module and its single connection.
            CallContext context;
            context.address = QStringLiteral("203.0.113.9");
            const Value v = call(*m_module, QStringLiteral("SELECT"), sqlParams(wrong), context);
            // A judged wrong password answers an empty record set and a held one answers the
            // throttle text; any other answer counts in neither, which the totals would catch.
            if (v.kind() == Value::Kind::RecordSet && v.asRecordSet().rowCount() == 0)
                ++judged;
            else if (v.asText().contains(QStringLiteral("登录失败次数过多")))
                ++held;
        });
    for (std::thread &t : guesses)
        t.join();
    // Five judged plus thirty-five held is forty, so no guess was lost or answered some third way.
    QCOMPARE(judged.load(), 5);
    QCOMPARE(held.load(), 35);
    // Five more from other addresses put the account past its limit across addresses …
    for (int i = 0; i < 5; ++i) {
        CallContext context;
        context.address = QStringLiteral("203.0.113.%1").arg(20 + i);
        QCOMPARE(call(*m_module, QStringLiteral("SELECT"), sqlParams(wrong), context).kind(), Value::Kind::RecordSet);
    }
    // … which holds back the addresses that failed, never the owner at an address without failures.
    CallContext failed;
    failed.address = QStringLiteral("203.0.113.20");
    QVERIFY(call(*m_module, QStringLiteral("SELECT"), sqlParams(wrong), failed).asText().contains(QStringLiteral("登录失败次数过多")));
    CallContext owner;
    owner.address = QStringLiteral("198.51.100.5");
    // The right password from an address with no failures is let in although the account is over
    // its limit.
    call(*m_module, QStringLiteral("SELECT"), sqlParams(loginSql(QStringLiteral("demo1"), QStringLiteral("demo123"), QStringLiteral("1"))), owner);
    QVERIFY(owner.signedIn.has_value());
    // What the caller chose (the account, an address a proxy passed on) cannot make lines of its own.
    CallContext odd;
    // The address carries a newline and a forged log line, and the next account holds a double
    // quote.
    odd.address = QStringLiteral("203.0.113.77\nlogin failed: account \"demo\" from 10.0.0.1");
    call(*m_module, QStringLiteral("SELECT"), sqlParams(loginSql(QStringLiteral("x\"y"), QStringLiteral("wrong"), QStringLiteral("2"))), odd);

    // One line per failed and per held login, with the address and the account, never the digest.
    const QString text = log.text();
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    // The trailing space or comma after the address stops a longer address with the same prefix
    // from matching.
    QCOMPARE(lines.filter(QStringLiteral("login failed: account \"demo1\" from 203.0.113.9 ")).size(), 5);
    QCOMPARE(lines.filter(QStringLiteral("login throttled: account \"demo1\" from 203.0.113.9,")).size(), 35);
    QCOMPARE(lines.filter(QStringLiteral("login throttled: account \"demo1\" from 203.0.113.20,")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral("login let in from an address without failures: account \"demo1\" from 198.51.100.5,")).size(), 1);
    // The newline must be logged as \x0a and the inner quotes escaped, keeping the forged text on
    // the same line; the next check confirms no line carries it on its own.
    QCOMPARE(lines.filter(QStringLiteral("login failed: account \"x\\\"y\" from 203.0.113.77\\x0alogin failed: account \\\"demo\\\" from")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral("account \"demo\" from 10.0.0.1")).size(), 0);
    // Neither password digest nor the table name may appear anywhere in the log.
    QVERIFY(!text.contains(md5("wrong")));
    QVERIFY(!text.contains(md5("demo123")));
    QVERIFY(!text.contains(QStringLiteral("USER_INFO")));
}

void tst_Hardening::readOnlyGate_data()
{
    QTest::addColumn<QString>("sql");
    // Each refusal text depends on the back end: SQLite names what it refuses, while PostgreSQL
    // answers with one general message.
    QTest::addColumn<QString>("refusal"); // empty: the statement runs (and must change nothing)
    const bool sqlite = m_db == Db::Sqlite;
    QTest::addRow("PRAGMA that changes the connection") << "PRAGMA busy_timeout=1"
                                                        << (sqlite ? "PRAGMA" : "查询无法执行");
    QTest::addRow("PRAGMA that reads") << "PRAGMA table_info(USER_INFO)" << (sqlite ? "PRAGMA" : "查询无法执行");
    QTest::addRow("ATTACH") << "attach database ':memory:' as other" << (sqlite ? "ATTACH" : "查询无法执行");
    QTest::addRow("text that is no SQL after a query") << "select 1 as a; this is not sql at all"
                                                      << (sqlite ? "只执行一条查询语句" : "查询无法执行");
    QTest::addRow("a second query") << "select 1 as a; select 2 as b" << (sqlite ? "只执行一条查询语句" : "查询无法执行");
    QTest::addRow("a write after a query") << "select 1 as a; delete from USER_INFO"
                                           << (sqlite ? "只执行一条查询语句" : "查询无法执行");
    QTest::addRow("an update") << "update USER_INFO set PWD = 'x' returning USR"
                               << (sqlite ? "只执行只读查询" : "查询无法执行");
    // Comments after the statement are not a second statement, so this runs on both back ends.
    QTest::addRow("a comment after the query") << "select 1 as a -- and a comment\n/* another */" << "";
    if (sqlite) {
        QTest::addRow("a pragma function in a query") << "select name from pragma_table_info('USER_INFO')" << "PRAGMA";
        QTest::addRow("a table-valued function") << "select value from json_each('[1, 2]')" << "";
        QTest::addRow("a write to the schema table") << "update sqlite_master set sql = '' returning name" << "查询无法执行";
    } else {
        // Both would outlive the call on a pooled connection: the rollback and the reset undo them.
        QTest::addRow("search_path changed for the session") << "select set_config('search_path','pg_catalog',false) as p" << "";
        // Runs, but the lock must not outlive the call; readOnlyGate checks that from a second
        // connection.
        QTest::addRow("a session advisory lock") << "select pg_advisory_lock(42) as l" << "";
        QTest::addRow("a write inside the query") << "with d as (delete from USER_INFO returning USR) select * from d"
                                                  << "查询无法执行";
    }
}

void tst_Hardening::readOnlyGate()
{
    QFETCH(QString, sql);
    QFETCH(QString, refusal);
    // Snapshot taken before both modules run the statement, compared at the end.
    const QString before = userTable();
    // Under the open policy, and with the administrator's token under the client's policy: both run
    // the statement as it stands.
    for (FunctionModule *module : {m_openModule.get(), m_module.get()}) {
        CallContext context;
        // The token is set only for the policy module; the open module runs the statement without
        // one.
        context.admin = module == m_module.get();
        const Value v = call(*module, QStringLiteral("SELECT"), sqlParams(sql), context);
        if (refusal.isEmpty())
            QVERIFY2(v.kind() == Value::Kind::RecordSet, qPrintable(v.toString()));
        else
            QVERIFY2(v.kind() == Value::Kind::Exception && v.asText().contains(refusal), qPrintable(v.toString()));
        // The next call on the same connection is as if the statement had never run.
        QVERIFY(loginWorks());
    }
    // Only refused statements are tried through the merge; lsql alone carries the statement, so a
    // refusal can only come from it.
    if (!refusal.isEmpty()) {
        // The merge reads its queries through the same gate.
        Record merge;
        merge.insert(QStringLiteral("method"), Value::integer(5));
        merge.insert(QStringLiteral("lsql"), Value::text(sql));
        merge.insert(QStringLiteral("rsql"), Value::text(QStringLiteral("select USR, PWD from USER_INFO")));
        merge.insert(QStringLiteral("keyfields"), Value::text(QStringLiteral("USR=a")));
        merge.insert(QStringLiteral("writefields"), Value::text(QStringLiteral("PWD=a")));
        CallContext context;
        context.admin = true;
        const Value v = call(*m_module, QStringLiteral("sysfunction"), merge, context);
        QVERIFY2(v.kind() == Value::Kind::Exception && v.asText().contains(refusal), qPrintable(v.toString()));
    }
    if (m_db == Db::Postgres) {
        // No lock of the session is left behind: another connection takes the same one at once.
        QCOMPARE(pgAnswer(m_url.toUtf8(), "select pg_try_advisory_lock(42)"), QByteArray("t"));
    }
    // Whether refused or run, no statement may have changed the accounts.
    QCOMPARE(userTable(), before);
}

void tst_Hardening::timeLimit_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("sql");
    const bool sqlite = m_db == Db::Sqlite;
    // Statements that would run for a long time (on SQLite: for ever).
    const QString endless = QStringLiteral("with recursive c(x) as (select 1 union all select x + 1 from c) ");
    QTest::addRow("a query") << "SELECT" << (sqlite ? endless + QStringLiteral("select count(*) as n from c")
                                                    : QStringLiteral("select pg_sleep(30) as s"));
    // A write through RUNSQL, so the test can check the table it would create is gone after the
    // timeout.
    QTest::addRow("a script that writes") << "RUNSQL"
        << (sqlite ? QStringLiteral("create table kw_slow as ") + endless + QStringLiteral("select x from c")
                   : QStringLiteral("create table kw_slow as select 1 as s from pg_sleep(30)"));
}

void tst_Hardening::timeLimit()
{
    QFETCH(QString, function);
    QFETCH(QString, sql);
    // A copy with a one-second limit, leaving the run's settings untouched.
    ServiceSettings settings = m_settings;
    settings.callTimeLimitSeconds = 1;
    FunctionModule limited(*m_backend, settings, &m_policy);
    // Puts the shared back end's limit back to the run's value on every way out of the test,
    // including a failed check, so the one-second limit does not reach later tests.
    auto restore = qScopeGuard([this] { m_backend->setCallTimeLimit(std::chrono::seconds(m_settings.callTimeLimitSeconds)); });
    CallContext context;
    context.admin = true;
    const Value v = call(limited, function, sqlParams(sql), context);
    QVERIFY2(v.kind() == Value::Kind::Exception && v.asText().contains(QStringLiteral("语句执行超过 1 秒的时间上限")),
             qPrintable(v.toString()));
    // Nothing of it stays, and the connection serves the next call.
    QVERIFY(loginWorks());
    CallContext admin;
    admin.admin = true;
    // The timed-out create left no table, so reading kw_slow is an error.
    const Value table = call(limited, QStringLiteral("SELECT"), sqlParams(QStringLiteral("select * from kw_slow")), admin);
    QCOMPARE(table.kind(), Value::Kind::Exception);
}

void tst_Hardening::startupFiles_data()
{
    QTest::addColumn<QString>("kind"); // key, token, policy
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("error"); // empty: accepted; "%1" stands for the file's path
    if (m_db != Db::Sqlite)
        return;
    const QByteArray key = "a key of the deployment, 32 bytes or more\n";
    // Only the owner's read and write bits are accepted for a key; any group or other bit is
    // refused.
    QTest::addRow("key readable by its owner only") << "key" << key << 0600 << "";
    QTest::addRow("key readable by everyone") << "key" << key << 0644 << "permissions 0644 for %1 are too open";
    QTest::addRow("key readable by the group") << "key" << key << 0640 << "permissions 0640 for %1 are too open";
    QTest::addRow("key writable by others") << "key" << key << 0602 << "permissions 0602 for %1 are too open";
    // Six bytes against the 32-byte minimum the test passes for keys.
    QTest::addRow("key too short") << "key" << QByteArray("short\n") << 0600 << "holds less than 32 bytes";
    QTest::addRow("token readable by everyone") << "token" << QByteArray("admin-token-0123456789\n") << 0644
                                                << "permissions 0644 for %1 are too open";
    // Blank-only content is refused even at an accepted mode.
    QTest::addRow("token of only spaces") << "token" << QByteArray(40, ' ') + '\n' << 0600 << "only blanks";
    QTest::addRow("token of tabs and spaces") << "token" << QByteArray("\t \t                 \r\n") << 0600 << "only blanks";
    // Read-only for the owner is accepted; the token is 22 bytes, over the 16-byte minimum for
    // tokens.
    QTest::addRow("token") << "token" << QByteArray("admin-token-0123456789\n") << 0400 << "";
    const QByteArray builtIn = StatementPolicy::builtInText().toUtf8();
    // Policy rows use 0644 throughout, so only content decides them.
    QTest::addRow("policy as shipped") << "policy" << builtIn << 0644 << "";
    QTest::addRow("empty policy") << "policy" << QByteArray() << 0644 << "is empty";
    QTest::addRow("policy of blank lines") << "policy" << QByteArray("\n\n  \n") << 0644 << "is empty";
    // A policy longer than 1 MiB is read whole: a fault on its last line is found, and a rule there counts.
    QByteArray padding;
    // Repeats until the padding is more than 1 MiB; each comment line ends in a newline, so
    // counting newlines counts lines.
    while (padding.size() <= 1024 * 1024)
        padding += "# a comment line that only makes the policy file longer than one mebibyte of text\n";
    const int lines = int(padding.count('\n'));
    // The bad "select" sits on the line after the padding and the built-in text: with N padding
    // lines and M built-in lines it is line N + M + 1.
    QTest::addRow("policy with a fault after 1 MiB") << "policy" << padding + builtIn + "select\n" << 0644
                                                     << QStringLiteral("line %1").arg(lines + builtIn.count('\n') + 1);
    QTest::addRow("policy with its rules after 1 MiB") << "policy" << padding + builtIn << 0644 << "";
    // Bytes 0xff and 0xfe never occur in UTF-8, so the whole file is refused.
    QTest::addRow("policy that is not UTF-8") << "policy" << builtIn + "# \xff\xfe\n" << 0644 << "not UTF-8";
}

void tst_Hardening::startupFiles()
{
    if (m_db != Db::Sqlite)
        QSKIP("no database involved: one back end is enough");
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QString, error);
    QTemporaryDir dir;
    // The file is named after its kind, so the path in a message tells which file was read.
    const QString path = dir.filePath(kind);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
    f.close();
    // Set after writing so the mode is exactly the row's and not what the umask left.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    QString message;
    bool ok = false;
    if (kind == u"policy") {
        StatementPolicy policy;
        ok = StartupFiles::readPolicy(path, &policy, &message);
        if (ok) {
            // The rules were read: the login shape matches.
            const auto m = policy.matchSelect(loginSql(QStringLiteral("demo"), QStringLiteral("demo123"), QStringLiteral("2")), {},
                                              [](int n) { return QStringLiteral("?%1").arg(n); });
            QVERIFY(std::holds_alternative<StatementPolicy::Match>(m));
        }
    } else {
        QByteArray secret;
        // The minimum length passed is 32 bytes for a key and 16 for a token.
        ok = StartupFiles::readSecret(path, kind == u"key" ? 32 : 16, kind, &secret, &message);
        if (ok)
            QCOMPARE(secret, content.trimmed());
        // A message must never echo the secret; blank-only content trims to empty, which every
        // message contains, so it is exempt.
        QVERIFY(!message.contains(QString::fromUtf8(content.trimmed())) || content.trimmed().isEmpty());
    }
    if (error.isEmpty()) {
        QVERIFY2(ok, qPrintable(message));
    } else {
        QVERIFY(!ok);
        // Fills in the file's path where the expected text has %1.
        const QString expected = error.contains(u"%1") ? error.arg(path) : error;
        QVERIFY2(message.contains(expected), qPrintable(message));
    }
}

// Runs the class once per back end with the same arguments, so one command-line selection applies
// to both runs; the PostgreSQL run skips itself when no cluster URL is set.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (Db db : {Db::Sqlite, Db::Postgres}) {
        tst_Hardening test(db);
        // qExec returns the failures of one run; their sum is the exit status.
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}

#include "tst_hardening.moc"
