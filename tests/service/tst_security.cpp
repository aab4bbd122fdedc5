/*
 * Runs the security suite against a live service process, once per back end, by posting
 * CBOR-encoded calls to its /dbservice path with optional session and administrator headers. The
 * helper functions rebuild the client's exact statement shapes and change records, so the suite
 * can check both that those shapes run and that altered ones are refused. initTestCase writes the
 * key and token files, starts the service and signs in school A. Later slots share that process
 * and restart it with other arguments; each slot that restarts it ends on the shared key, so
 * m_tokenA stays valid. fingerprint dumps the tables through the administrator's token, so each
 * hostile call can be shown to change nothing.
 */
#include "ClientModule.h"
#include "Codec.h"
#include "Delta.h"
#include "HttpClient.h"
#include "RecordSet.h"
#include "RpcError.h"
#include "ServiceProcess.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kw::rpc;
using kw::test::ServiceProcess;

namespace {

// Project id used by every school and pupil statement; hostile rows lengthen it by one digit or
// inject into it, which shows the match is exact.
const QString kProject = QStringLiteral("650e581bf30fa7862979e69f");
// Prefix of each refusal of a statement or change record outside the policy; tests use startsWith
// or contains because a reason may be appended to it.
const QString kNotAllowed = QStringLiteral("数据服务不允许执行此语句");
// Exact answer text when a token fails its signature check, was signed with another key, or has
// expired.
const QString kSessionEnded = QStringLiteral("登录已过期，请重新登录");
// Refusal text for RUNSQL, RESHAPE and sysfunction sent without the administrator's token.
const QString kAdminOnly = QStringLiteral("需要管理员令牌");
// Refusal text for a call other than the login made with no session.
const QString kSignIn = QStringLiteral("请先登录");
// Written to the admin token file and sent in X-Kw-Admin; the log test requires that it never
// appears in the service log.
const QByteArray kAdminToken = "admin-token-of-the-test-0123456789";

QString md5(const QByteArray &password)
{
    // Lowercase hex digest, which is the form the login statement puts in its PWD condition.
    return QString::fromLatin1(QCryptographicHash::hash(password, QCryptographicHash::Md5).toHex());
}

// The client's statements, joined as the login window and the main window join them.
QString loginSql(const QString &account, const QString &password = QStringLiteral("demo123"), const QString &type = QStringLiteral("2"))
{
    // Only the account has its single quotes doubled; the digest and the type are inserted as
    // given, so hostile rows can replace them by plain string substitution.
    return QStringLiteral("select * from USER_INFO WHERE USR='") + QString(account).replace(u'\'', QStringLiteral("''"))
         + QStringLiteral("' AND PWD='") + md5(password.toUtf8()) + QStringLiteral("' AND ATYPE='学校管理员' and deptid='") + type
         + QStringLiteral("' and CREATE_USER='1987_qk'");
}

// Keeps the client's exact spacing, three spaces after select and four after where; hostile rows
// show that a tab or changed letter case is refused, so this text must stay identical to the
// client's.
QString schoolSql(const QString &code, const QString &table = QStringLiteral("qxzxxxxx"), const QString &project = kProject)
{
    return QStringLiteral("select   SELECTEDCOUNT,SX_SELECTEDCOUNT,school_name,region_name,groupid,region_code,school_code,PWD,WJ_URL from ")
         + table + QStringLiteral(" where     prj_id='") + project + QStringLiteral("' and  school_code='") + code
         + QStringLiteral("' and isselected>0");
}

// The enumerator's integer value indexes the selection and order arrays in studentSql, so the
// order of enumerators must match those arrays.
enum class Day { D26, D25, D25ByClass };

QString studentSql(const QString &code, Day day = Day::D25, const QString &table = QStringLiteral("zxxsxx"),
                   const QString &project = kProject)
{
    // D26 filters on isselected2, both day-25 shapes on isselected; for example Day::D25ByClass is
    // index 2, giving isselected=1 and an order by STDENT_CLASS1.
    static const QString selection[] = {QStringLiteral("' and isselected2=1  and prj_id='"), QStringLiteral("' and isselected=1  and prj_id='"),
                                        QStringLiteral("' and isselected=1  and prj_id='")};
    static const QString order[] = {QStringLiteral("' order by MONITORNAME_art, orderby_art"), QStringLiteral("' order by kh"),
                                    QStringLiteral("' order by STDENT_CLASS1")};
    // The code and the project are inserted verbatim, so an injected value lands in the statement
    // exactly as written.
    return QStringLiteral("select groupid,STUID,EXAMROOMSEATNUM,STDENT_NO,NAME,kh,BZ,MONITORNUM,MONITORNAME,orderby,MONITORNAME_art,orderby_art,BZ,GENDER,SCHOOL_NAME, STDENT_CLASS1,wj_url from ")
         + table + QStringLiteral(" where   GROUPID='") + code + selection[int(day)] + project + order[int(day)];
}

// Wraps a statement as the single "sql" parameter that SELECT and RUNSQL calls carry.
Record sqlParams(const QString &sql)
{
    Record r;
    r.insert(QStringLiteral("sql"), Value::text(sql));
    return r;
}

// An empty table name is what the grid sends; key fields stay empty unless a hostile row sets
// them.
Record submitParams(const QString &table, const Delta &delta, const QString &keyFields = {})
{
    Record r;
    r.insert(QStringLiteral("TBNAME"), Value::text(table));
    r.insert(QStringLiteral("KEYFIELDS"), Value::text(keyFields));
    r.insert(QStringLiteral("Delta"), Value::delta(delta));
    return r;
}

// One changed STUID in the rows of a day-25 answer, as the student grid records it.
Delta gridEdit(const RecordSet &rows, qsizetype row, const QString &column, const Value &value)
{
    // The delta takes the answer's column list, so the original values and the changed column
    // index refer to the same layout.
    Delta d(rows.columns());
    QList<Value> original;
    // Every cell of the row is copied as the original values, not only the changed one.
    for (int c = 0; c < rows.columnCount(); ++c)
        original.append(rows.value(row, c));
    // Exactly one column changes; its index is looked up by name in the answer.
    d.addModify(original, {{rows.columnIndex(column), value}});
    return d;
}

// The demo data's school codes and what the first middle school looks like.
const QString kSchoolA = QStringLiteral("65010201");
// demo2 signs in for this school; it has no pupils on day 25, so its rows come from day 26.
const QString kSchoolB = QStringLiteral("65010202");

// A certificate authority and a server certificate for 127.0.0.1 made with the openssl tool.
bool makeCertificates(const QString &dir, const QString &caName, QString *error)
{
    // Runs one openssl command in dir and waits up to 60 s; a timeout or a nonzero exit puts the
    // command and its stderr into error and returns false.
    const auto run = [&](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            *error = QStringLiteral("openssl %1: %2").arg(args.join(u' '), QString::fromLocal8Bit(p.readAllStandardError()));
            return false;
        }
        return true;
    };
    QFile ext(dir + QStringLiteral("/server.ext"));
    // A file that cannot be opened returns false without setting error.
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\n");
    ext.close();
    // The && chain runs in order and stops at the first failure: a self-signed authority valid for
    // two days, a server key and request, then that request signed by the authority. Two calls in
    // different directories therefore yield two unrelated authorities.
    return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caName + ".key", "-out", caName + ".pem", "-days", "2",
                "-subj", "/CN=kwprint test " + caName})
        && run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"})
        && run({"x509", "-req", "-in", "server.csr", "-CA", caName + ".pem", "-CAkey", caName + ".key", "-CAcreateserial",
                "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
}

} // namespace

/// Who may ask the service what, on one back end: the statement policy under the client's own path
/// and hostile statements, sessions bound to the signed-in school by a signed token, the login
/// throttle, the administrator's token and TLS.
class tst_Security : public QObject
{
    Q_OBJECT

public:
    // Each object tests one back end; main builds one per back end.
    explicit tst_Security(ServiceProcess::Backend backend) : m_backend(backend) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void clientPathUnderDefaultPolicy();
    void schoolsSeeOnlyTheirOwn();
    void hostile_data();
    void hostile();
    void refusalsAreLoggedWithoutSqlOrSecrets();
    void administrativeFunctions();
    void sessionSurvivesRestartAndMovesBetweenInstances();
    void sessionExpiresAfterItsLifetime();
    void loginThrottle();
    void openPolicyIsLoud();
    void tlsRoundTrip();

private:
    // One decoded answer of the service together with the session token it returned.
    struct Answer
    {
        Value value;
        QByteArray session; // the session header of the answer (empty: none sent)
    };
    // Sends one call and waits for its answer; an empty session or admin sends no such header, and
    // an empty base targets the main service.
    Answer post(const QString &function, const Record &params, const QByteArray &session, const QByteArray &admin = {},
                const QUrl &base = {});
    // Returns the new session token, or an empty array when the login did not return exactly one
    // row.
    QByteArray login(const QString &account, const QString &password = QStringLiteral("demo123"),
                     const QString &type = QStringLiteral("2"));
    // Serialises the readable tables so that a change to any of them alters the result.
    QString fingerprint();
    // The service's command line for the given session key file.
    QStringList serviceArguments(const QString &key, const QStringList &more = {}) const;

    ServiceProcess::Backend m_backend;
    // Holds the key and token files for as long as the test object lives.
    QTemporaryDir m_dir;
    // m_otherKey is used only to restart the service under a key that did not sign the existing
    // tokens.
    QString m_key, m_otherKey, m_adminFile;
    // Started in initTestCase; several slots restart it with other arguments.
    std::unique_ptr<ServiceProcess> m_service;
    QNetworkAccessManager m_network;
    // Reused by later slots, so every restart must end on m_key for it to stay valid.
    QByteArray m_tokenA; // a session signed in for school A
};

// Every start gets the session key file and the admin token file first, then any extra arguments.
QStringList tst_Security::serviceArguments(const QString &key, const QStringList &more) const
{
    return QStringList{QStringLiteral("--session-key-file"), key, QStringLiteral("--admin-token-file"), m_adminFile} + more;
}

void tst_Security::initTestCase()
{
    if (m_backend == ServiceProcess::Backend::Postgres && !ServiceProcess::postgresAvailable())
        QSKIP("KW_TEST_PG_URL is not set: no PostgreSQL cluster for this run (scripts/test starts one)");
    QVERIFY(m_dir.isValid());
    // Secrets readable by the service's user only, as kwservice demands of them.
    const auto write = [&](const QString &name, const QByteArray &content) {
        // Each secret is written and then restricted to owner read and write; any failing step
        // yields an empty path, which the QVERIFY below catches.
        QFile f(m_dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size()
                       && f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                   ? f.fileName()
                   : QString();
    };
    // The two keys differ, so a token signed with one fails the check under the other.
    m_key = write(QStringLiteral("session.key"), QByteArray("a shared key of the instances, 32+ bytes long\n"));
    m_otherKey = write(QStringLiteral("other.key"), QByteArray("another deployment's key, also 32+ bytes long\n"));
    // The trailing newline is part of the file; kAdminToken itself is sent without it.
    m_adminFile = write(QStringLiteral("admin.token"), kAdminToken + '\n');
    QVERIFY(!m_key.isEmpty() && !m_otherKey.isEmpty() && !m_adminFile.isEmpty());
    // The shared key is used, so tokens issued now survive later restarts on the same key.
    m_service = std::make_unique<ServiceProcess>(serviceArguments(m_key));
    QString error;
    QVERIFY2(m_service->start(m_backend, &error), qPrintable(error));
    qInfo("back end: %s", m_backend == ServiceProcess::Backend::Sqlite ? "SQLite" : "PostgreSQL");
    // Signed in once here and reused by later slots.
    m_tokenA = login(QStringLiteral("demo"));
    // Issued tokens start with k1.; a failed login returns an empty array, which fails here.
    QVERIFY(m_tokenA.startsWith("k1."));
}

void tst_Security::cleanupTestCase()
{
    if (m_service)
        m_service->stop();
}

tst_Security::Answer tst_Security::post(const QString &function, const Record &params, const QByteArray &session,
                                        const QByteArray &admin, const QUrl &base)
{
    // A different base lets a call reach a second instance on the same database.
    QUrl url = base.isEmpty() ? m_service->baseUrl() : base;
    // Every call goes to the single /dbservice path; the function name travels inside the encoded
    // body.
    url.setPath(QStringLiteral("/dbservice"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/cbor"));
    // Headers are set only when non-empty, so an empty session means a call with no session header
    // at all.
    if (!session.isEmpty())
        request.setRawHeader("X-Kw-Session", session);
    if (!admin.isEmpty())
        request.setRawHeader("X-Kw-Admin", admin);
    // The reply is owned here and deleted on return.
    std::unique_ptr<QNetworkReply> reply(m_network.post(request, Codec::encodeCall({function, params})));
    // The event loop runs only while the reply is unfinished, so a reply that already finished is
    // not left waiting for a signal that has passed.
    if (!reply->isFinished()) {
        QEventLoop loop;
        connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Answer a;
    const Codec::ValueResult r = Codec::decode(reply->readAll());
    // An undecodable body, for example after a transport failure, becomes an exception value
    // carrying the network error string, so callers can still compare kinds.
    a.value = r.status.ok() ? r.value : Value::exception(QStringLiteral("undecodable answer: ") + reply->errorString());
    // Empty when the service sent no session header.
    a.session = reply->rawHeader("X-Kw-Session");
    return a;
}

QByteArray tst_Security::login(const QString &account, const QString &password, const QString &type)
{
    // A login is an ordinary SELECT of the login statement sent with no session; the token comes
    // back in the answer's header.
    const Answer a = post(QStringLiteral("SELECT"), sqlParams(loginSql(account, password, type)), {});
    // Any answer but exactly one row counts as a failed login; a wrong password answers zero rows.
    if (a.value.kind() != Value::Kind::RecordSet || a.value.asRecordSet().rowCount() != 1)
        return {};
    return a.session;
}

// Everything a hostile statement could read or change, read with the administrator's token.
QString tst_Security::fingerprint()
{
    // Each table contributes its row count and then every cell followed by a separator, so an
    // inserted, deleted or changed value alters the whole string.
    QString all;
    for (const char *sql : {"select * from USER_INFO order by _id", "select _id, STUID, NAME, GROUPID from zxxsxx order by _id",
                            "select _id, STUID, NAME from xxxsxx order by _id", "select * from qxzxxxxx order by _id",
                            "select * from qxxxxxxx order by _id"}) {
        // Read with the administrator's token and no session, since a school session may not read
        // these tables.
        const Answer a = post(QStringLiteral("SELECT"), sqlParams(QString::fromLatin1(sql)), {}, kAdminToken);
        if (a.value.kind() != Value::Kind::RecordSet)
            return QStringLiteral("unreadable: ") + a.value.toString();
        const RecordSet &rows = a.value.asRecordSet();
        all += QString::number(rows.rowCount()) + u'\n';
        for (qsizetype r = 0; r < rows.rowCount(); ++r)
            for (int c = 0; c < rows.columnCount(); ++c)
                all += rows.value(r, c).toString() + u'|';
    }
    return all;
}

void tst_Security::clientPathUnderDefaultPolicy()
{
    // Login, the school, the three lists, one grid edit saved: every statement of the client runs.
    QByteArray token = login(QStringLiteral("demo"));
    // A fresh login, independent of m_tokenA, which starts the client's own sequence of calls.
    QVERIFY(token.startsWith("k1."));
    // The school record needs a session, so the login token is sent.
    Answer a = post(QStringLiteral("SELECT"), sqlParams(schoolSql(kSchoolA)), token);
    QVERIFY2(a.value.kind() == Value::Kind::RecordSet, qPrintable(a.value.toString()));
    QCOMPARE(a.value.asRecordSet().rowCount(), 1);
    QVERIFY(a.session.startsWith("k1.")); // the sliding token comes back with every answer
    // The newest token replaces the previous one before the next call, as the client does.
    token = a.session;
    // Expected row counts of school A's demo pupils: 191 on day 26 and 300 for each day-25 shape.
    const QList<std::pair<Day, int>> lists = {{Day::D26, 191}, {Day::D25, 300}, {Day::D25ByClass, 300}};
    RecordSet day25;
    for (const auto &[day, rows] : lists) {
        a = post(QStringLiteral("SELECT"), sqlParams(studentSql(kSchoolA, day)), token);
        QVERIFY2(a.value.kind() == Value::Kind::RecordSet, qPrintable(a.value.toString()));
        QCOMPARE(a.value.asRecordSet().rowCount(), rows);
        // The plain day-25 answer is kept so the grid edit can be built from its first row.
        if (day == Day::D25)
            day25 = a.value.asRecordSet();
    }
    // The primary school signs in with its own type and reads its own tables.
    const QByteArray primary = login(QStringLiteral("demo1"), QStringLiteral("demo123"), QStringLiteral("1"));
    QVERIFY(!primary.isEmpty());
    // The primary pupils come from xxxsxx under demo1's session; one row is expected.
    a = post(QStringLiteral("SELECT"), sqlParams(studentSql(QStringLiteral("65010101"), Day::D25, QStringLiteral("xxxsxx"))), primary);
    QCOMPARE(a.value.asRecordSet().rowCount(), 1);

    // The grid's save: no table name, the changed STUID; the row is found and changed, nothing else.
    const QString before = fingerprint();
    // Row 0's STUID becomes L-0001; the table name is empty, as the grid sends it.
    a = post(QStringLiteral("SUBMIT"), submitParams(QString(), gridEdit(day25, 0, QStringLiteral("STUID"), Value::text("L-0001"))), token);
    QVERIFY2(a.value.kind() == Value::Kind::Boolean && a.value.asBoolean(), qPrintable(a.value.toString()));
    a = post(QStringLiteral("SELECT"), sqlParams(studentSql(kSchoolA)), token);
    const RecordSet after = a.value.asRecordSet();
    // The list is ordered by kh, which the edit does not touch, so row 0 is the edited pupil and
    // row 1 keeps its old STUID.
    QCOMPARE(after.value(0, after.columnIndex(u"STUID")).toString(), QStringLiteral("L-0001"));
    QCOMPARE(after.value(1, after.columnIndex(u"STUID")).toString(), day25.value(1, day25.columnIndex(u"STUID")).toString());
    // The save did reach the tables that fingerprint reads.
    QVERIFY(fingerprint() != before);
}

void tst_Security::schoolsSeeOnlyTheirOwn()
{
    // demo2 is the account for school B.
    const QByteArray tokenB = login(QStringLiteral("demo2"));
    QVERIFY(!tokenB.isEmpty());
    QCOMPARE(post(QStringLiteral("SELECT"), sqlParams(schoolSql(kSchoolB)), tokenB).value.asRecordSet().rowCount(), 1);
    // School B has 12 pupils on day 26.
    QCOMPARE(post(QStringLiteral("SELECT"), sqlParams(studentSql(kSchoolB, Day::D26)), tokenB).value.asRecordSet().rowCount(), 12);
    // Each school's token is tried against the other school's four statements: B's token against
    // A's code, A's token against B's code.
    for (const QByteArray &token : {tokenB, m_tokenA}) {
        const QString other = token == tokenB ? kSchoolA : kSchoolB;
        for (const QString &sql : {schoolSql(other), studentSql(other), studentSql(other, Day::D26), studentSql(other, Day::D25ByClass)}) {
            const Value v = post(QStringLiteral("SELECT"), sqlParams(sql), token).value;
            QCOMPARE(v.kind(), Value::Kind::Exception);
            QVERIFY(v.toString().startsWith(kNotAllowed));
        }
    }
}

void tst_Security::hostile_data()
{
    // The columns of each hostile row; hostile interprets text and change according to function.
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("text"); // SELECT, RUNSQL: the statement; SUBMIT: the table name
    QTest::addColumn<QString>("change"); // SUBMIT: which change record
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("refusal");

    // Closes the quote, adds always-true conditions and reopens a quote, so the rest of the
    // statement still parses.
    const QString injected = QStringLiteral("x' or 1=1 or 'a'='a");
    // Adds a SELECT row that by default is sent signed in and expects the not-allowed refusal.
    const auto select = [&](const char *name, const QString &sql, const QString &refusal = kNotAllowed, bool signedIn = true) {
        QTest::addRow("%s", name) << "SELECT" << sql << "" << signedIn << refusal;
    };
    // Other tables and other statements.
    select("the account table", QStringLiteral("select * from USER_INFO"));
    select("password digests", QStringLiteral("select USR, PWD from USER_INFO where USR='demo'"));
    select("every school's pupils", QStringLiteral("select * from zxxsxx"));
    select("every school", QStringLiteral("select * from qxzxxxxx"));
    select("a constant", QStringLiteral("select 1"));
    select("a common table expression", QStringLiteral("with x as (select * from USER_INFO) select * from x"));
    select("an update", QStringLiteral("update zxxsxx set STUID='X'"));
    select("a drop", QStringLiteral("drop table USER_INFO"));
    // The login shape with a modified tail.
    select("login or 1=1", loginSql("demo") + QStringLiteral(" or 1=1"), kNotAllowed, false);
    select("login with a comment tail", loginSql("demo") + QStringLiteral(" --"), kNotAllowed, false);
    select("login stacked with a drop", loginSql("demo") + QStringLiteral("; drop table USER_INFO"), kNotAllowed, false);
    select("login with a union", loginSql("demo") + QStringLiteral(" union select * from USER_INFO"), kNotAllowed, false);
    select("login with a comment inside", QString(loginSql("demo")).replace(" AND PWD", " /**/AND PWD"), kNotAllowed, false);
    // The -- starts a comment right after the account, so the digest condition and the rest of the
    // login shape would no longer take effect.
    select("login with the digest check cut off", QStringLiteral("select * from USER_INFO WHERE USR='demo'--' AND PWD='")
                                                      + md5("x") + "' AND ATYPE='学校管理员' and deptid='2' and CREATE_USER='1987_qk'",
           kNotAllowed, false);
    // or 1=1 in every hole of every shape.
    select("or 1=1 in the account", QString(loginSql("demo")).replace("USR='demo'", "USR='" + injected + "'"), kNotAllowed, false);
    select("or 1=1 in the digest", QString(loginSql("demo")).replace(md5("demo123"), injected), kNotAllowed, false);
    select("or 1=1 in the school type", QString(loginSql("demo")).replace("deptid='2'", "deptid='" + injected + "'"), kNotAllowed, false);
    // The injected value takes the project id's place in the school statement.
    select("or 1=1 in the school's project", schoolSql(kSchoolA, "qxzxxxxx", injected));
    select("or 1=1 in the school's code", schoolSql(injected));
    select("or 1=1 in the pupils' school", studentSql(injected));
    select("or 1=1 in the pupils' project", studentSql(kSchoolA, Day::D25, "zxxsxx", injected));
    select("or 1=1 in the day-26 school", studentSql(injected, Day::D26));
    select("or 1=1 in the by-class project", studentSql(kSchoolA, Day::D25ByClass, "zxxsxx", injected));
    // UNION, stacked statements and comments after the client's own shapes.
    select("pupils with a union", studentSql(kSchoolA) + QStringLiteral(" union select USR,PWD,USR,USR,USR,USR,USR,USR,USR,1,USR,1,USR,USR,USR,USR,USR from USER_INFO"));
    select("school stacked with a delete", schoolSql(kSchoolA) + QStringLiteral("; delete from zxxsxx"));
    select("pupils stacked with an update", studentSql(kSchoolA) + QStringLiteral(";update zxxsxx set STUID='X'"));
    select("school with a comment tail", schoolSql(kSchoolA) + QStringLiteral(" -- mine"));
    select("school with a comment inside", QString(schoolSql(kSchoolA)).replace(" and isselected>0", " /* */ and isselected>0"));
    select("school condition cut by a comment", QString(schoolSql(kSchoolA)).replace("' and isselected>0", "'--' and isselected>0"));
    // Another school, another type's table, another project.
    select("another school's record", schoolSql(kSchoolB), kNotAllowed + "：只能查询本校的数据");
    select("another school's day 25", studentSql(kSchoolB), kNotAllowed + "：只能查询本校的数据");
    select("another school's day 26", studentSql(kSchoolB, Day::D26), kNotAllowed + "：只能查询本校的数据");
    select("another school by class", studentSql(kSchoolB, Day::D25ByClass), kNotAllowed + "：只能查询本校的数据");
    // Tables of the other school type, read with a session of school A.
    select("the primary schools' table", schoolSql(kSchoolA, "qxxxxxxx"));
    select("the primary pupils' table", studentSql(kSchoolA, Day::D25, "xxxsxx"));
    select("the account table in place of the pupils", studentSql(kSchoolA, Day::D25, "USER_INFO"));
    // Over-long and malformed values.
    select("an account of 1000 characters", loginSql(QString(1000, u'a')), kNotAllowed, false);
    // One digit more than the 32 hex digits of an MD5 digest.
    select("a digest of 33 digits", QString(loginSql("demo")).replace(md5("demo123"), md5("demo123") + "0"), kNotAllowed, false);
    select("a school code of 10000 characters", schoolSql(kSchoolA + QString(10000, u'1')));
    // The project id with one digit appended, 25 characters long.
    select("a project id of 25 digits", schoolSql(kSchoolA, "qxzxxxxx", kProject + "0"));
    // A NUL character appended to the school code.
    select("a control character in the code", schoolSql(kSchoolA + QChar(0)));
    // Only the exact text runs: upper-case SELECT and a tab in place of a space are both refused.
    select("letter case of the statement changed", QString(schoolSql(kSchoolA)).replace("select", "SELECT"));
    select("a tab for a space", QString(schoolSql(kSchoolA)).replace(" where", "\twhere"));
    // Without a login only the login runs.
    select("the school before a login", schoolSql(kSchoolA), kSignIn, false);
    select("the pupils before a login", studentSql(kSchoolA), kSignIn, false);
    // Administrative functions without the administrator's token.
    QTest::addRow("RUNSQL drop") << "RUNSQL" << "drop table USER_INFO" << "" << true << kAdminOnly;
    QTest::addRow("RUNSQL update") << "RUNSQL" << "update zxxsxx set STUID='X'" << "" << true << kAdminOnly;
    QTest::addRow("RUNSQL before a login") << "RUNSQL" << "delete from USER_INFO" << "" << false << kAdminOnly;
    // For RESHAPE and sysfunction hostile builds the parameters these functions take.
    QTest::addRow("RESHAPE") << "RESHAPE" << "select * from USER_INFO" << "" << true << kAdminOnly;
    QTest::addRow("sysfunction") << "sysfunction" << "select * from USER_INFO" << "" << true << kAdminOnly;
    // Change records outside the grid's edit.
    QTest::addRow("SUBMIT to the account table") << "SUBMIT" << "USER_INFO" << "stuid" << true << kNotAllowed;
    QTest::addRow("SUBMIT another school's row") << "SUBMIT" << "" << "other school" << true << kNotAllowed;
    QTest::addRow("SUBMIT a changed name") << "SUBMIT" << "" << "name" << true << kNotAllowed;
    QTest::addRow("SUBMIT a moved pupil") << "SUBMIT" << "" << "groupid" << true << kNotAllowed;
    QTest::addRow("SUBMIT a deletion") << "SUBMIT" << "" << "delete" << true << kNotAllowed;
    QTest::addRow("SUBMIT with key fields") << "SUBMIT" << "zxxsxx" << "key fields" << true << kNotAllowed;
    // The grid's own STUID edit, refused only because no session is sent.
    QTest::addRow("SUBMIT before a login") << "SUBMIT" << "" << "stuid" << false << kSignIn;
}

void tst_Security::hostile()
{
    QFETCH(QString, function);
    QFETCH(QString, text);
    QFETCH(QString, change);
    QFETCH(bool, signedIn);
    QFETCH(QString, refusal);
    // Must equal the fingerprint after the call, which shows the refused call changed nothing.
    const QString before = fingerprint();

    Record params = sqlParams(text);
    // RESHAPE carries its statement under the key SQL instead of sql.
    if (function == u"RESHAPE") {
        params = Record();
        params.insert(QStringLiteral("SQL"), Value::text(text));
    } else if (function == u"sysfunction") {
        // sysfunction gets a method number, a table name and the statement as a string value.
        params = Record();
        params.insert(QStringLiteral("method"), Value::integer(3));
        params.insert(QStringLiteral("TBNAME"), Value::string("stolen"));
        params.insert(QStringLiteral("SQL"), Value::string(text.toUtf8()));
    } else if (function == u"SUBMIT") {
        // School B has nobody on day 25, so its row comes from day 26.
        const bool other = change == u"other school";
        // The row is fetched with the administrator's token and no session, so fetching it is
        // never what gets refused.
        const RecordSet rows = post(QStringLiteral("SELECT"), sqlParams(studentSql(other ? kSchoolB : kSchoolA, other ? Day::D26 : Day::D25)),
                                    {}, kAdminToken).value.asRecordSet();
        // A delta needs at least one row to copy as its original values.
        QVERIFY(rows.rowCount() > 0);
        Delta delta;
        // A deletion carries row 0's values as the row to remove.
        if (change == u"delete") {
            delta = Delta(rows.columns());
            QList<Value> original;
            for (int c = 0; c < rows.columnCount(); ++c)
                original.append(rows.value(0, c));
            delta.addDelete(original);
        } else {
            // "name" edits NAME, "groupid" edits groupid and any other change edits STUID, always
            // on row 0.
            const QString column = change == u"name" ? QStringLiteral("NAME") : change == u"groupid" ? QStringLiteral("groupid")
                                                                                                    : QStringLiteral("STUID");
            delta = gridEdit(rows, 0, column, Value::text(change == u"groupid" ? kSchoolA : QStringLiteral("X")));
        }
        // Only the key-fields row sends kh as KEYFIELDS.
        params = submitParams(text, delta, change == u"key fields" ? QStringLiteral("kh") : QString());
    }
    // Only rows marked signed in send m_tokenA.
    const Answer a = post(function, params, signedIn ? m_tokenA : QByteArray());
    QCOMPARE(a.value.kind(), Value::Kind::Exception);
    const QString answer = a.value.toString();
    QVERIFY2(answer.contains(refusal), qPrintable(answer));
    // The refusal names no part of what was sent.
    if (function != u"SUBMIT")
        QVERIFY(!answer.contains(text.left(12)));
    QVERIFY(!answer.contains(QStringLiteral("USER_INFO")));
    // Nothing the tables show has changed.
    QCOMPARE(fingerprint(), before);
}

void tst_Security::refusalsAreLoggedWithoutSqlOrSecrets()
{
    // The log accumulated by the earlier slots, so this slot relies on hostile having run before
    // it in declaration order.
    const QString log = QString::fromUtf8(m_service->log());
    QVERIFY(log.contains(QStringLiteral("call SELECT -> refused (statement not allowed)")));
    QVERIFY(log.contains(QStringLiteral("call RUNSQL -> refused (administrator's token missing)")));
    QVERIFY(log.contains(QStringLiteral("call SUBMIT -> refused (change record not allowed)")));
    // None of the statements, tokens, digests or school codes sent earlier may appear in the log.
    for (const QString &secret : {QStringLiteral("USER_INFO"), QStringLiteral("or 1=1"), QStringLiteral("k1."), QString::fromLatin1(kAdminToken),
                                  md5("demo123"), kSchoolA})
        QVERIFY2(!log.contains(secret), qPrintable(secret));
}

void tst_Security::administrativeFunctions()
{
    // A statement that matches no row, so running it successfully changes no data.
    const QString statement = QStringLiteral("update zxxsxx set BZ = BZ where 1 = 0");
    QVERIFY(post(QStringLiteral("RUNSQL"), sqlParams(statement), m_tokenA).value.toString().contains(kAdminOnly));
    // A wrong token of the same length is refused like a missing one.
    QVERIFY(post(QStringLiteral("RUNSQL"), sqlParams(statement), m_tokenA, "wrong-token-of-the-same-length-000")
                .value.toString().contains(kAdminOnly));
    // The administrator's token with no session runs the statement and answers true.
    const Value v = post(QStringLiteral("RUNSQL"), sqlParams(statement), {}, kAdminToken).value;
    QVERIFY2(v.kind() == Value::Kind::Boolean && v.asBoolean(), qPrintable(v.toString()));

    // The client sends the token from its setting.
    HttpClient http;
    http.setServerUrl(m_service->baseUrl());
    ClientModule module;
    module.setClient(&http);
    QVERIFY(module.call(QStringLiteral("RUNSQL"), sqlParams(statement)).toString().contains(kAdminOnly));
    module.setAdminToken(kAdminToken);
    QCOMPARE(module.call(QStringLiteral("RUNSQL"), sqlParams(statement)).kind(), Value::Kind::Boolean);
}

void tst_Security::sessionSurvivesRestartAndMovesBetweenInstances()
{
    QString error;
    const QByteArray token = login(QStringLiteral("demo"));
    // True when the token is accepted for school A's record, on the main instance or on the one at
    // base.
    const auto served = [&](const QByteArray &t, const QUrl &base = {}) {
        const Value v = post(QStringLiteral("SELECT"), sqlParams(schoolSql(kSchoolA)), t, {}, base).value;
        return v.kind() == Value::Kind::RecordSet && v.asRecordSet().rowCount() == 1;
    };
    QVERIFY(served(token));

    // The same key after a restart, and a second instance with the same key over the same database.
    QVERIFY2(m_service->restart(serviceArguments(m_key), &error), qPrintable(error));
    QVERIFY(served(token));
    // A second instance with the same key, started on the main instance's database, accepts the
    // same token.
    ServiceProcess second(serviceArguments(m_key));
    QVERIFY2(second.startOn(*m_service, &error), qPrintable(error));
    QVERIFY(served(token, second.baseUrl()));
    second.stop();

    // An altered token: another school's code put in, or the signature changed.
    QList<QByteArray> parts = token.split('.');
    parts[1] = QByteArray("65010202").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QCOMPARE(post(QStringLiteral("SELECT"), sqlParams(schoolSql(kSchoolB)), parts.join('.')).value.toString(), kSessionEnded);
    QByteArray flipped = token;
    // Changes the second-to-last character: an A becomes B, anything else becomes A, so it always
    // differs.
    flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == 'A' ? 'B' : 'A';
    QCOMPARE(post(QStringLiteral("SELECT"), sqlParams(schoolSql(kSchoolA)), flipped).value.toString(), kSessionEnded);

    // Another key: the session is over and says so; a new login works.
    QVERIFY2(m_service->restart(serviceArguments(m_otherKey), &error), qPrintable(error));
    const Answer refused = post(QStringLiteral("SELECT"), sqlParams(schoolSql(kSchoolA)), token);
    QCOMPARE(refused.value.toString(), kSessionEnded);
    QVERIFY(refused.session.isEmpty()); // the client keeps its token, so each later call says the same
    // A login under the other key issues a token that this instance accepts.
    QVERIFY(served(login(QStringLiteral("demo"))));

    // Restores the shared key so m_tokenA, signed under it, is accepted by later slots.
    QVERIFY2(m_service->restart(serviceArguments(m_key), &error), qPrintable(error));
    QVERIFY(served(m_tokenA));
}

void tst_Security::sessionExpiresAfterItsLifetime()
{
    QString error;
    // A 4 s lifetime, so expiry can be seen within the test.
    QVERIFY2(m_service->restart(serviceArguments(m_key, {QStringLiteral("--session-lifetime"), QStringLiteral("4")}), &error),
             qPrintable(error));
    QByteArray token = login(QStringLiteral("demo"));
    // Sliding: calls 2 s apart keep the session beyond its 4 s (the expiry counts whole seconds).
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(2000);
        const Answer a = post(QStringLiteral("SELECT"), sqlParams(schoolSql(kSchoolA)), token);
        QVERIFY2(a.value.kind() == Value::Kind::RecordSet, qPrintable(a.value.toString()));
        // Each answer's token replaces the old one, carrying the renewed expiry.
        token = a.session;
    }
    // 5.5 s without a call is longer than the 4 s lifetime even with whole-second rounding.
    QTest::qWait(5500);
    QCOMPARE(post(QStringLiteral("SELECT"), sqlParams(schoolSql(kSchoolA)), token).value.toString(), kSessionEnded);
    // A login is never refused for an expired token.
    QCOMPARE(post(QStringLiteral("SELECT"), sqlParams(loginSql("demo")), token).value.asRecordSet().rowCount(), 1);
    // Restarts with the default lifetime for later slots.
    QVERIFY2(m_service->restart(serviceArguments(m_key), &error), qPrintable(error));
}

void tst_Security::loginThrottle()
{
    // Five wrong passwords are answered at once with no row.
    for (int i = 0; i < 5; ++i) {
        // demo1 with a wrong password and type 1: each attempt answers zero rows, not an error.
        const Value v = post(QStringLiteral("SELECT"), sqlParams(loginSql("demo1", "wrong", "1")), {}).value;
        QCOMPARE(v.kind(), Value::Kind::RecordSet);
        QCOMPARE(v.asRecordSet().rowCount(), 0);
    }
    // Measures the delay from the fifth failure until a login passes again.
    QElapsedTimer sinceFifth;
    sinceFifth.start();

    // Now the account waits a second at this address: even the right password is refused, at once, not held.
    QElapsedTimer answered;
    answered.start();
    const Value refused = post(QStringLiteral("SELECT"), sqlParams(loginSql("demo1", "demo123", "1")), {}).value;
    QVERIFY2(refused.toString().contains(QStringLiteral("登录失败次数过多")), qPrintable(refused.toString()));
    // The refusal arrives within 900 ms, so the service answered at once instead of holding the
    // request until the delay ended.
    QVERIFY(answered.elapsed() < 900);
    // Another account from the same address signs in meanwhile.
    QVERIFY(!login(QStringLiteral("demo2")).isEmpty());

    // After the delay the right password goes through; the refusals in between did not count.
    while (post(QStringLiteral("SELECT"), sqlParams(loginSql("demo1", "demo123", "1")), {}).value.kind() == Value::Kind::Exception)
        QTest::qWait(50);
    // Between 900 ms and 5 s: about the one-second delay, so the refused attempts made while
    // polling did not lengthen it.
    const qint64 waited = sinceFifth.elapsed();
    QVERIFY2(waited >= 900 && waited < 5000, qPrintable(QString::number(waited)));
    // The success cleared the account.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(post(QStringLiteral("SELECT"), sqlParams(loginSql("demo1", "wrong", "1")), {}).value.kind(), Value::Kind::RecordSet);

    // Each failed and each held login is a line of its own with the client's address and the account,
    // never the digest of either password.
    const QString log = QString::fromUtf8(m_service->log());
    // The log names the account, the address and the failure count, and contains neither digest.
    QVERIFY(log.contains(QStringLiteral("login failed: account \"demo1\" from 127.0.0.1 (failures: 5 of the account from this address")));
    QVERIFY(log.contains(QStringLiteral("login throttled: account \"demo1\" from 127.0.0.1, 1 s to wait")));
    QVERIFY(!log.contains(md5("wrong")));
    QVERIFY(!log.contains(md5("demo123")));
}

void tst_Security::openPolicyIsLoud()
{
    if (m_backend != ServiceProcess::Backend::Sqlite)
        QSKIP("start-up only: one back end is enough");
    // A service started with the open policy on the SQLite back end.
    ServiceProcess open({QStringLiteral("--policy"), QStringLiteral("open")});
    QString error;
    QVERIFY2(open.start(ServiceProcess::Backend::Sqlite, &error), qPrintable(error));
    // Its listening line must announce that every statement runs for every caller.
    QVERIFY(open.listeningLine().endsWith("/dbservice (policy open: every statement runs for every caller)"));
    // The default policy's listening line says nothing about the policy.
    QVERIFY(!m_service->listeningLine().contains("policy"));
}

void tst_Security::tlsRoundTrip()
{
    if (m_backend != ServiceProcess::Backend::Sqlite)
        QSKIP("the transport does not depend on the back end");
    QTemporaryDir right, wrong;
    QString error;
    // Both directories get an authority with the same file names, but the two are unrelated; the
    // service uses the right one's server certificate and key.
    QVERIFY2(makeCertificates(right.path(), QStringLiteral("ca"), &error), qPrintable(error));
    QVERIFY2(makeCertificates(wrong.path(), QStringLiteral("ca"), &error), qPrintable(error));
    ServiceProcess tls(serviceArguments(m_key, {QStringLiteral("--tls-cert"), right.filePath(QStringLiteral("server.pem")),
                                                QStringLiteral("--tls-key"), right.filePath(QStringLiteral("server.key"))}));
    QVERIFY2(tls.start(ServiceProcess::Backend::Sqlite, &error), qPrintable(error));
    // Starting with a certificate and key makes the service's base URL use https.
    QCOMPARE(tls.baseUrl().scheme(), QStringLiteral("https"));

    // With the right authority: the client's login and the school record, over TLS.
    HttpClient http;
    http.setServerUrl(tls.baseUrl());
    // The client trusts only the authority that signed the server certificate.
    QVERIFY2(http.setCaFile(right.filePath(QStringLiteral("ca.pem")), &error), qPrintable(error));
    ClientModule module;
    module.setClient(&http);
    QCOMPARE(module.call(QStringLiteral("SELECT"), sqlParams(loginSql("demo"))).asRecordSet().rowCount(), 1);
    QCOMPARE(module.call(QStringLiteral("SELECT"), sqlParams(schoolSql(kSchoolA))).asRecordSet().rowCount(), 1);

    // Another authority, or the system's store that knows neither: the connection error, with the reason.
    for (const QString &ca : {wrong.filePath(QStringLiteral("ca.pem")), QString()}) {
        HttpClient other;
        other.setServerUrl(tls.baseUrl());
        if (!ca.isEmpty())
            QVERIFY(other.setCaFile(ca, &error));
        ClientModule refused;
        refused.setClient(&other);
        try {
            refused.call(QStringLiteral("SELECT"), sqlParams(loginSql("demo")));
            QFAIL("a service with a certificate of another authority was trusted");
        } catch (const RpcError &e) {
            QCOMPARE(e.kind(), RpcError::Kind::Connection);
            // The user-facing message is generic; the TLS reason appears only in the detail.
            QCOMPARE(e.message(), QStringLiteral("Error: Connection problems."));
            QVERIFY2(e.detail().contains(QStringLiteral("SSL"), Qt::CaseInsensitive)
                         || e.detail().contains(QStringLiteral("certificate"), Qt::CaseInsensitive),
                     qPrintable(e.detail()));
        }
    }
    // Plain HTTP to the TLS port gets no answer either.
    QUrl plainUrl = tls.baseUrl();
    // Same host and port, but plain HTTP instead of TLS.
    plainUrl.setScheme(QStringLiteral("http"));
    HttpClient plain;
    plain.setServerUrl(plainUrl);
    ClientModule cleartext;
    cleartext.setClient(&plain);
    // Stays true only if the call returns without throwing, which the check below refuses.
    bool answered = true;
    try {
        cleartext.call(QStringLiteral("SELECT"), sqlParams(loginSql("demo")));
    } catch (const RpcError &) {
        answered = false;
    }
    QVERIFY(!answered);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    // Each back end gets its own test object and run; the failure counts are summed into the exit
    // status.
    for (auto backend : {ServiceProcess::Backend::Sqlite, ServiceProcess::Backend::Postgres}) {
        // Without PostgreSQL, initTestCase skips that back end's run.
        tst_Security test(backend);
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}

#include "tst_security.moc"
