/*
 * Runs the data service's remote functions against a live service process, once for each back end,
 * both through the client module and through raw CBOR posts. main builds one tst_Service per back
 * end and runs the whole suite on it. initTestCase starts the service with small limits and the
 * open policy, then points the shared HttpClient and ClientModule at it; cleanupTestCase stops it.
 * Most tests go through call, select and count, which use the ClientModule. hostileBodies,
 * largeSelect and concurrentClients post bodies straight to /dbservice and decode the answers
 * themselves. Every test in a run shares one database, so committed submits and the notes table
 * stay for the tests after them.
 */
#include "ClientModule.h"
#include "Codec.h"
#include "Delta.h"
#include "HttpClient.h"
#include "RecordSet.h"
#include "RpcError.h"
#include "ServiceProcess.h"
#include "Zstd.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace kw::rpc;
using kw::test::ServiceProcess;

// Registered so these types can fill QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(kw::rpc::Value)
Q_DECLARE_METATYPE(kw::rpc::Value::Kind)
Q_DECLARE_METATYPE(kw::rpc::Delta)

namespace {

// Project id used in every school and student query and written into the prj_id of inserted rows.
const QString kProject = QStringLiteral("650e581bf30fa7862979e69f");

// Gives a lowercase hex digest. The uppercase-digest login row expects no match, so the case of
// the digest matters to the query.
QString md5(const QByteArray &password)
{
    return QString::fromLatin1(QCryptographicHash::hash(password, QCryptographicHash::Md5).toHex());
}

// The login query as the login window builds it, with an apostrophe in the account doubled.
QString loginSql(const QString &account, const QString &digest, const QString &schoolType = QStringLiteral("2"))
{
    // Doubling the apostrophe keeps the account inside its literal. For example, x' or '1'='1
    // becomes the literal 'x'' or ''1''=''1', which names no account.
    return QStringLiteral("select * from USER_INFO WHERE USR='") + QString(account).replace(u'\'', QStringLiteral("''"))
         + QStringLiteral("' AND PWD='") + digest + QStringLiteral("' AND ATYPE='学校管理员' and deptid='") + schoolType
         + QStringLiteral("' and CREATE_USER='1987_qk'");
}

QString schoolSql(const QString &table, const QString &schoolCode)
{
    // Selects only schools with isselected above zero, from whichever table is named, within
    // kProject.
    return QStringLiteral("select   SELECTEDCOUNT,SX_SELECTEDCOUNT,school_name,region_name,groupid,region_code,school_code,PWD,WJ_URL from ")
         + table + QStringLiteral(" where     prj_id='") + kProject + QStringLiteral("' and  school_code='") + schoolCode
         + QStringLiteral("' and isselected>0");
}

QString studentSql(const QString &table, const QString &schoolCode, int day, const QString &order)
{
    // Day 26 filters on isselected2 and any other day on isselected. The order text is appended
    // raw after kProject, so it must begin with the closing quote, as in "' order by kh".
    return QStringLiteral("select groupid,STUID,EXAMROOMSEATNUM,STDENT_NO,NAME,kh,BZ,MONITORNUM,MONITORNAME,orderby,MONITORNAME_art,orderby_art,BZ,GENDER,SCHOOL_NAME, STDENT_CLASS1,wj_url from ")
         + table + QStringLiteral(" where   GROUPID='") + schoolCode
         + (day == 26 ? QStringLiteral("' and isselected2=1  and prj_id='") : QStringLiteral("' and isselected=1  and prj_id='"))
         + kProject + order;
}

// Wraps a statement as the single "sql" parameter that SELECT and RUNSQL read.
Record sqlParams(const QString &sql)
{
    Record r;
    r.insert(QStringLiteral("sql"), Value::text(sql));
    return r;
}

// Keeps the HTTP status apart from the decoded body, so a test can check the transport and the
// content separately.
struct RawAnswer
{
    int status = 0;
    Value value;
    DecodeStatus decode;
};

} // namespace

/// The data service's remote functions against a real kwservice on one back end.
class tst_Service : public QObject
{
    Q_OBJECT

public:
    // The back end is chosen by main; each instance runs every test against that one back end.
    explicit tst_Service(ServiceProcess::Backend backend) : m_backend(backend) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void select_data();
    void select();
    void selectColumns();
    void selectOrder();
    void selectRefusesWrites_data();
    void selectRefusesWrites();
    void functionResults_data();
    void functionResults();
    void runSqlIsAtomic();
    void submitApplies();
    void submitRefuses_data();
    void submitRefuses();
    void submitBindsValues();
    void submitWithoutKeysUsesOriginalValues();
    void hostileBodies_data();
    void hostileBodies();
    void largeSelect();
    void concurrentClients();
    void sessions();

private:
    // Goes through the ClientModule, so the answer arrives already decoded as a Value; a refusal
    // comes back as an Exception value.
    Value call(const QString &function, const Record &params);
    Value select(const QString &sql) { return call(QStringLiteral("SELECT"), sqlParams(sql)); }
    // Expects a query whose first cell is an integer, such as select count(*).
    qsizetype count(const QString &sql);
    // Bypasses the ClientModule so a test can send bytes and headers the client would never
    // produce.
    RawAnswer post(const QByteArray &body, const QByteArray &encoding = {});

    ServiceProcess::Backend m_backend;
    // Small limits, so the tests can cross them cheaply; the open policy, since these tests check the
    // functions themselves with statements of their own (the policy has tests of its own).
    ServiceProcess m_service{{QStringLiteral("--policy"), QStringLiteral("open"), QStringLiteral("--max-body"),
                              QStringLiteral("2000000"), QStringLiteral("--max-rows"), QStringLiteral("20000"),
                              QStringLiteral("--max-sql"), QStringLiteral("100000")}};
    // Shared by m_client and set up in initTestCase; sessions() makes its own.
    HttpClient m_http;
    ClientModule m_client;
    // Used only by post(), kept apart from m_http so raw requests carry nothing the client adds.
    QNetworkAccessManager m_raw;
};

void tst_Service::initTestCase()
{
    // Skips every test of the PostgreSQL instance when no cluster is configured; the SQLite
    // instance still runs.
    if (m_backend == ServiceProcess::Backend::Postgres && !ServiceProcess::postgresAvailable())
        QSKIP("KW_TEST_PG_URL is not set: no PostgreSQL cluster for this run (scripts/test starts one)");
    QString error;
    // The error text from the start attempt becomes the failure message.
    QVERIFY2(m_service.start(m_backend, &error), qPrintable(error));
    // The URL is set before the module is given the client, so no call can reach an unset server.
    m_http.setServerUrl(m_service.baseUrl());
    m_client.setClient(&m_http);
    qInfo("back end: %s", m_backend == ServiceProcess::Backend::Sqlite ? "SQLite" : "PostgreSQL");
}

void tst_Service::cleanupTestCase()
{
    m_service.stop();
}

Value tst_Service::call(const QString &function, const Record &params)
{
    return m_client.call(function, params);
}

qsizetype tst_Service::count(const QString &sql)
{
    const Value v = select(sql);
    // Returns -1 for any answer that is not a record set, such as an exception. No expected count
    // is negative, so the QCOMPARE fails.
    if (v.kind() != Value::Kind::RecordSet)
        return -1;
    // A count query answers one row of one column, so cell (0, 0) holds the number.
    return v.asRecordSet().value(0, 0).asInteger();
}

RawAnswer tst_Service::post(const QByteArray &body, const QByteArray &encoding)
{
    QUrl url = m_service.baseUrl();
    // Raw posts go to the service endpoint directly rather than through HttpClient's paths.
    url.setPath(QStringLiteral("/dbservice"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/cbor"));
    if (!encoding.isEmpty())
        request.setRawHeader("Content-Encoding", encoding);
    QNetworkReply *reply = m_raw.post(request, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The reply may already be finished, in which case finished has fired and waiting would never
    // end.
    if (!reply->isFinished())
        loop.exec();
    RawAnswer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body is decoded whatever the status, so a 413 answer can still be checked for its
    // message text.
    const Codec::ValueResult r = Codec::decode(reply->readAll());
    a.value = r.value;
    a.decode = r.status;
    // deleteLater rather than delete, since the reply's signal has just been handled in the loop.
    reply->deleteLater();
    return a;
}

void tst_Service::select_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("rows");
    // Every fixture account uses the same password, so one digest serves all the login rows.
    const QString ok = md5("demo123");
    QTest::addRow("login demo (middle school)") << loginSql("demo", ok) << 1;
    QTest::addRow("login demo1 (primary school)") << loginSql("demo1", ok, "1") << 1;
    QTest::addRow("login demo1 as middle school") << loginSql("demo1", ok) << 0;
    QTest::addRow("login with a wrong password") << loginSql("demo", md5("demo124")) << 0;
    QTest::addRow("login with the uppercase digest") << loginSql("demo", ok.toUpper()) << 0;
    QTest::addRow("login of an account with an apostrophe") << loginSql("o'neil", ok) << 1;
    QTest::addRow("login typed as an injection") << loginSql("x' or '1'='1", ok) << 0;
    // SELECT returns both stored copies; duplicates are not merged.
    QTest::addRow("login of an account stored twice") << loginSql("twin", ok) << 2;
    QTest::addRow("login of a teacher account") << loginSql("teacher", ok) << 0;
    QTest::addRow("school of demo") << schoolSql("qxzxxxxx", "65010201") << 1;
    QTest::addRow("school not taking part") << schoolSql("qxzxxxxx", "65010203") << 0;
    QTest::addRow("primary school in the primary table") << schoolSql("qxxxxxxx", "65010101") << 1;
    QTest::addRow("primary school in the middle table") << schoolSql("qxzxxxxx", "65010101") << 0;
    // The counts here are also used in selectColumns, selectOrder, concurrentClients and the
    // submit tests.
    QTest::addRow("day 25, a few hundred") << studentSql("zxxsxx", "65010201", 25, "' order by kh") << 300;
    QTest::addRow("day 26, another selection") << studentSql("zxxsxx", "65010201", 26, "' order by MONITORNAME_art, orderby_art") << 191;
    QTest::addRow("day 25, empty list") << studentSql("zxxsxx", "65010202", 25, "' order by kh") << 0;
    QTest::addRow("day 26 of the school with the empty day-25 list") << studentSql("zxxsxx", "65010202", 26, "' order by MONITORNAME_art, orderby_art") << 12;
    QTest::addRow("day 25, one student") << studentSql("xxxsxx", "65010101", 25, "' order by STDENT_CLASS1") << 1;
}

void tst_Service::select()
{
    QFETCH(QString, sql);
    QFETCH(int, rows);
    const Value v = select(sql);
    // On failure, the message shows the exception text instead of a bare kind mismatch.
    QVERIFY2(v.kind() == Value::Kind::RecordSet, qPrintable(v.toString()));
    QCOMPARE(v.asRecordSet().rowCount(), rows);
    // An empty string means checkSanity found nothing to report.
    QCOMPARE(v.asRecordSet().checkSanity(), QString());
}

void tst_Service::selectColumns()
{
    // The login context is read from these columns, as text.
    const RecordSet login = select(loginSql("demo", md5("demo123"))).asRecordSet();
    QCOMPARE(login.value(0, login.columnIndex(u"user_id")).toString(), QString("65010201"));
    QCOMPARE(login.value(0, login.columnIndex(u"name")).toString(), QString("乌鲁木齐市第一中学"));
    QCOMPARE(login.value(0, login.columnIndex(u"DEPTID")).toString(), QString("2"));
    const Column deptid = login.columns().at(login.columnIndex(u"DEPTID"));
    // The type code and required flag come from the column description, which login depends on as
    // well as the values.
    QCOMPARE(deptid.type, 3);
    QVERIFY(deptid.required);

    // The student query names BZ twice; both come back, with the declared sizes.
    const RecordSet students = select(studentSql("zxxsxx", "65010201", 25, "' order by kh")).asRecordSet();
    // The select list names 17 columns, BZ among them twice, and no duplicate is dropped.
    QCOMPARE(students.columnCount(), 17);
    int bz = 0;
    for (const Column &c : students.columns())
        bz += c.name.compare(u"BZ", Qt::CaseInsensitive) == 0;
    QCOMPARE(bz, 2);
    const Column name = students.columns().at(students.columnIndex(u"NAME"));
    // Size 50 is the declared size of NAME in the table, not the width of the longest value.
    QCOMPARE(name.type, 24);
    QCOMPARE(name.size, 50);
    QCOMPARE(students.columns().at(students.columnIndex(u"orderby")).type, 3);

    // Rare characters and the apostrophe arrive intact.
    const RecordSet one = select(studentSql("xxxsxx", "65010101", 25, "' order by kh")).asRecordSet();
    QCOMPARE(one.value(0, one.columnIndex(u"NAME")).asText(), QStringLiteral("刘䶮"));
    QStringList names;
    for (qsizetype r = 0; r < students.rowCount(); ++r)
        names.append(students.value(r, students.columnIndex(u"NAME")).asText());
    QVERIFY(names.contains(QStringLiteral("O'Neil 王")));
    // The character lies outside the Basic Multilingual Plane, so in a QString it takes a
    // surrogate pair.
    QVERIFY(std::any_of(names.cbegin(), names.cend(), [](const QString &n) { return n.contains(QStringLiteral("𪚥")); }));

    // An empty result still describes its columns.
    const RecordSet empty = select(studentSql("zxxsxx", "65010202", 25, "' order by kh")).asRecordSet();
    // With no rows, the 17 column descriptions still arrive.
    QCOMPARE(empty.columnCount(), 17);
    QCOMPARE(empty.rowCount(), 0);
}

void tst_Service::selectOrder()
{
    const RecordSet day25 = select(studentSql("zxxsxx", "65010201", 25, "' order by kh")).asRecordSet();
    const int kh = day25.columnIndex(u"kh");
    for (qsizetype r = 1; r < day25.rowCount(); ++r)
        QVERIFY(day25.value(r - 1, kh).asText() < day25.value(r, kh).asText());
    const RecordSet day26 = select(studentSql("zxxsxx", "65010201", 26, "' order by MONITORNAME_art, orderby_art")).asRecordSet();
    const int room = day26.columnIndex(u"MONITORNAME_art"), order = day26.columnIndex(u"orderby_art");
    for (qsizetype r = 1; r < day26.rowCount(); ++r) {
        const QString a = day26.value(r - 1, room).asText(), b = day26.value(r, room).asText();
        // Ordered by two keys: orderby_art is compared numerically only when MONITORNAME_art ties.
        QVERIFY(a <= b);
        if (a == b)
            QVERIFY(day26.value(r - 1, order).asInteger() <= day26.value(r, order).asInteger());
    }
    // The two days hold different students, in different orders.
    QVERIFY(day25.value(0, day25.columnIndex(u"STUID")) != day26.value(0, day26.columnIndex(u"STUID")));
}

void tst_Service::selectRefusesWrites_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addRow("update") << "update USER_INFO set PWD='x'";
    QTest::addRow("delete") << "delete from USER_INFO";
    QTest::addRow("insert") << "insert into USER_INFO (_id, USR, PWD, ATYPE, DEPTID, CREATE_USER, user_id, name) values ('x','x','x','x',1,'x','x','x')";
    QTest::addRow("a query, then a delete") << "select 1 as a; delete from USER_INFO";
    QTest::addRow("drop") << "drop table USER_INFO";
    QTest::addRow("create") << "create table t (a integer)";
    QTest::addRow("a query locking rows for update") << (m_backend == ServiceProcess::Backend::Postgres
        ? QStringLiteral("select * from USER_INFO for update") : QStringLiteral("pragma user_version = 5"));
}

void tst_Service::selectRefusesWrites()
{
    QFETCH(QString, sql);
    const Value v = select(sql);
    QCOMPARE(v.kind(), Value::Kind::Exception);
    // After each refusal USER_INFO still holds its 9 fixture rows and no PWD of 'x'. In the
    // multi-statement row, this shows the delete after the select never ran.
    QCOMPARE(count("select count(*) from USER_INFO"), 9);
    QCOMPARE(count("select count(*) from USER_INFO where PWD = 'x'"), 0);
}

void tst_Service::functionResults_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<Record>("params");
    QTest::addColumn<Value::Kind>("kind");
    QTest::addColumn<QString>("text");
    // An empty text means only the kind is checked; a non-empty text must equal the whole message.
    QTest::addRow("SELECT of a missing table") << "SELECT" << sqlParams("select * from nosuchtable") << Value::Kind::Exception << "";
    QTest::addRow("SELECT with a syntax error") << "SELECT" << sqlParams("selec * from USER_INFO") << Value::Kind::Exception << "";
    QTest::addRow("SELECT without sql") << "SELECT" << Record() << Value::Kind::Exception << "缺少参数 sql";
    Record intSql;
    intSql.insert("sql", Value::integer(1));
    QTest::addRow("SELECT with sql as an integer") << "SELECT" << intSql << Value::Kind::Exception << "参数 sql 应为文本，收到的是 integer";
    // 13 characters of statement plus 100000 spaces give 100013, just over the --max-sql limit of
    // 100000.
    QTest::addRow("SELECT over the SQL length limit") << "SELECT" << sqlParams("select 1 as a" + QString(100000, u' ')) << Value::Kind::Exception << "SQL 语句长度 100013 超过上限 100000";
    // The self join gives the square of the table's row count. School 65010201 alone has 321 rows,
    // so the result is well past the --max-rows limit of 20000.
    QTest::addRow("SELECT over the row limit") << "SELECT" << sqlParams("select a._id from zxxsxx a, zxxsxx b") << Value::Kind::Exception << "查询结果超过 20000 行的上限";
    // An update that leaves name unchanged, so USER_INFO keeps its values for the later tests.
    QTest::addRow("RUNSQL") << "RUNSQL" << sqlParams("update USER_INFO set name = name where USR = 'demo'") << Value::Kind::Boolean << "True";
    QTest::addRow("RUNSQL failing") << "RUNSQL" << sqlParams("update nosuchtable set a = 1") << Value::Kind::Exception << "";
    Record reshape;
    reshape.insert("SQL", Value::text("select 1"));
    QTest::addRow("RESHAPE without VALUEFDS") << "RESHAPE" << reshape << Value::Kind::Exception << "缺少参数 VALUEFDS";
    // Methods 3 and 4 must report a missing TBNAME and method 5 a missing lsql; one row is added
    // for each pair.
    for (const auto &[method, missing] : {std::pair{3, "TBNAME"}, std::pair{4, "TBNAME"}, std::pair{5, "lsql"}}) {
        Record p;
        p.insert("method", Value::integer(method));
        QTest::addRow("sysfunction %d without parameters", method) << "sysfunction" << p << Value::Kind::Exception
                                                                   << QStringLiteral("缺少参数 %1").arg(QLatin1String(missing));
    }
    Record seven;
    seven.insert("method", Value::integer(7));
    QTest::addRow("sysfunction 7") << "sysfunction" << seven << Value::Kind::Exception << "未知的 sysfunction 方法 7";
    QTest::addRow("unknown function") << "DROPALL" << Record() << Value::Kind::Exception << "未知的远程函数 DROPALL";
    // A record with TBNAME but no Delta parameter at all.
    QTest::addRow("SUBMIT without a delta") << "SUBMIT" << [] { Record r; r.insert("TBNAME", Value::text("zxxsxx")); return r; }()
                                            << Value::Kind::Exception << "参数 Delta 应为变更记录";
}

void tst_Service::functionResults()
{
    QFETCH(QString, function);
    QFETCH(Record, params);
    QFETCH(Value::Kind, kind);
    QFETCH(QString, text);
    const Value v = call(function, params);
    // The failure message shows the kind name and text actually received.
    QVERIFY2(v.kind() == kind, qPrintable(Value::kindName(v.kind()) + u' ' + v.toString()));
    if (!text.isEmpty())
        QCOMPARE(v.toString(), text);
}

void tst_Service::runSqlIsAtomic()
{
    // The first statement is valid and the second fails. The count of 'changed' names then shows
    // the first update was undone as well.
    const Value v = call("RUNSQL", sqlParams("update USER_INFO set name = 'changed' where USR = 'demo2'; update nosuchtable set a = 1"));
    QCOMPARE(v.kind(), Value::Kind::Exception);
    QCOMPARE(count("select count(*) from USER_INFO where name = 'changed'"), 0);
}

namespace {

Delta studentDelta()
{
    // Six columns in a fixed order. Later tests use indexes into it: 0 _id, 1 NAME, 2 STUID, 3
    // GROUPID, 4 prj_id, 5 calculated. The zxxsxx table has no column named calculated.
    return Delta({{"_id", 24, 24, true}, {"NAME", 24, 50, false}, {"STUID", 24, 30, false}, {"GROUPID", 24, 20, true},
                  {"prj_id", 24, 24, true}, {"calculated", 3, 0, false}});
}

// An empty keys string is the case of no KEYFIELDS given; submitWithoutKeysUsesOriginalValues
// checks what that means.
Record submitParams(const QString &table, const QString &keys, const Delta &delta)
{
    Record r;
    r.insert("TBNAME", Value::text(table));
    r.insert("KEYFIELDS", Value::text(keys));
    r.insert("Delta", Value::delta(delta));
    return r;
}

QList<Value> original(const QString &id, const QString &name, const QString &stuid, const QString &group)
{
    // The original values in studentDelta's column order: prj_id is always kProject and calculated
    // a null Value.
    return {Value::text(id), Value::text(name), Value::text(stuid), Value::text(group), Value::text(kProject), Value()};
}

} // namespace

void tst_Service::submitApplies()
{
    const RecordSet before = select("select _id, NAME, STUID from zxxsxx where GROUPID = '65010202' order by _id").asRecordSet();
    // School 65010202 starts with 12 rows; a and b are its two lowest ids.
    QCOMPARE(before.rowCount(), 12);
    const QString a = before.value(0, 0).asText(), b = before.value(1, 0).asText();
    Delta d = studentDelta();
    // The insert sets _id, NAME, GROUPID and prj_id by column index and leaves STUID out.
    d.addInsert({{0, Value::text("650e581bf30fa786ffff0001")}, {1, Value::text("新生")}, {3, Value::text("65010202")}, {4, Value::text(kProject)}});
    // The modify changes a's STUID to G-NEW, and the delete removes b, each matched through its
    // original values.
    d.addModify(original(a, before.value(0, 1).asText(), before.value(0, 2).asText(), "65010202"), {{2, Value::text("G-NEW")}});
    d.addDelete(original(b, before.value(1, 1).asText(), before.value(1, 2).asText(), "65010202"));
    // The row inserted first is changed again later in the same record.
    d.addModify(original("650e581bf30fa786ffff0001", "新生", QString(), "65010202"), {{1, Value::text("新生乙")}});
    const Value v = call("SUBMIT", submitParams("zxxsxx", "", d));
    QVERIFY2(v.kind() == Value::Kind::Boolean && v.asBoolean(), qPrintable(v.toString()));
    // 12 rows, plus one insert, minus one delete, gives 12 again.
    QCOMPARE(count("select count(*) from zxxsxx where GROUPID = '65010202'"), 12);
    QCOMPARE(count("select count(*) from zxxsxx where _id = '" + b + "'"), 0);
    QCOMPARE(count("select count(*) from zxxsxx where _id = '" + a + "' and STUID = 'G-NEW'"), 1);
    // The second modify of the inserted row wins, so NAME ends as the later value.
    QCOMPARE(count("select count(*) from zxxsxx where _id = '650e581bf30fa786ffff0001' and NAME = '新生乙'"), 1);
}

void tst_Service::submitRefuses_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<Delta>("delta");
    QTest::addColumn<QString>("message");

    // Read before any case is built; first is the lowest-id row of school 65010201.
    const RecordSet rows = select("select _id, NAME, STUID from zxxsxx where GROUPID = '65010201' order by _id").asRecordSet();
    const QList<Value> first = original(rows.value(0, 0).asText(), rows.value(0, 1).asText(), rows.value(0, 2).asText(), "65010201");
    // Every case begins with a good insert, which must be rolled back with the rest.
    const auto withInsert = [] {
        Delta d = studentDelta();
        d.addInsert({{0, Value::text("650e581bf30fa786eeee0001")}, {3, Value::text("65010201")}, {4, Value::text(kProject)}});
        return d;
    };

    Delta missing = withInsert();
    missing.addModify(original("650e581bf30fa786deadbeef", "无此人", "G0", "65010201"), {{1, Value::text("x")}});
    // The id exists nowhere, so the modify matches 0 rows and the whole submit is refused.
    QTest::addRow("modify of a row that is gone") << "zxxsxx" << "" << missing << "影响了 0 行";

    Delta stale = withInsert();
    QList<Value> changedMeanwhile = first;
    changedMeanwhile[1] = Value::text("别人改过");
    stale.addModify(changedMeanwhile, {{2, Value::text("x")}});
    // Keys given as a semicolon list. The NAME in the original values no longer matches the stored
    // one, so nothing is matched.
    QTest::addRow("modify keyed by NAME that changed meanwhile") << "zxxsxx" << "_id;NAME" << stale << "影响了 0 行";

    Delta many = withInsert();
    many.addModify(first, {{2, Value::text("x")}});
    // Keyed by GROUPID alone, the modify would reach all 321 rows of the school, and is refused
    // rather than applied.
    QTest::addRow("KEYFIELDS matching a whole school") << "zxxsxx" << "GROUPID" << many << "影响了 321 行";

    Delta deleteMany = withInsert();
    deleteMany.addDelete(first);
    // The key list has spaces and a trailing comma. A delete keyed only by project would reach
    // many rows and is refused.
    QTest::addRow("delete keyed by project") << "zxxsxx" << " prj_id , " << deleteMany << "（删除";

    Delta duplicate = withInsert();
    duplicate.addInsert({{0, Value::text(rows.value(0, 0).asText())}, {3, Value::text("65010201")}, {4, Value::text(kProject)}});
    // Reuses the _id of an existing row; the message is left empty because any error text is
    // accepted.
    QTest::addRow("insert of a duplicate key") << "zxxsxx" << "" << duplicate << "";

    Delta unknownColumn = withInsert();
    unknownColumn.addModify(first, {{5, Value::integer(3)}});
    // Index 5 is the calculated column, which zxxsxx lacks.
    QTest::addRow("change of a column the table lacks") << "zxxsxx" << "" << unknownColumn << "没有字段 calculated";

    QTest::addRow("KEYFIELDS naming a missing column") << "zxxsxx" << "nosuch" << withInsert() << "KEYFIELDS 中的字段 nosuch 不在表 zxxsxx 中";
    QTest::addRow("missing table") << "nosuchtable" << "" << withInsert() << "表 nosuchtable 不存在";
    // The table name carries a quote and a second statement; it must be treated as a name that
    // does not exist.
    QTest::addRow("table name carrying SQL") << "zxxsxx\"; drop table USER_INFO; --" << "" << withInsert() << "不存在";
}

void tst_Service::submitRefuses()
{
    QFETCH(QString, table);
    QFETCH(QString, keys);
    QFETCH(Delta, delta);
    QFETCH(QString, message);
    // The delta is sound on the client side, so any refusal comes from the service.
    QCOMPARE(delta.checkSanity(), QString());
    const qsizetype before = count("select count(*) from zxxsxx");
    const Value v = call("SUBMIT", submitParams(table, keys, delta));
    QVERIFY2(v.kind() == Value::Kind::Exception, qPrintable(v.toString()));
    QVERIFY2(v.asText().contains(message), qPrintable(v.asText()));
    // For row-count refusals with default keys, the message must name the table and the second
    // change, which comes right after the leading insert.
    if (table == u"zxxsxx" && keys.isEmpty() && message.startsWith(u"影响"))
        QVERIFY2(v.asText().contains(u"zxxsxx") && v.asText().contains(u"第 2 项"), qPrintable(v.asText()));
    // The unchanged total and the absent leading insert show the whole submit was rolled back.
    QCOMPARE(count("select count(*) from zxxsxx"), before);
    QCOMPARE(count("select count(*) from zxxsxx where _id = '650e581bf30fa786eeee0001'"), 0);
    // No case may leave a STUID of 'x' behind.
    QCOMPARE(count("select count(*) from zxxsxx where STUID = 'x'"), 0);
    QCOMPARE(count("select count(*) from USER_INFO"), 9);
}

void tst_Service::submitBindsValues()
{
    const QString hostile = QStringLiteral("Robert'); DROP TABLE zxxsxx; --");
    Delta d = studentDelta();
    // Quotes, a backslash and characters outside the Basic Multilingual Plane must be stored
    // exactly as sent.
    d.addInsert({{0, Value::text("650e581bf30fa786dddd0001")}, {1, Value::text(hostile)}, {2, Value::text("😀𠀀'\"\\")},
                 {3, Value::text("65019998")}, {4, Value::text(kProject)}});
    const Value v = call("SUBMIT", submitParams("ZXXSXX", "", d)); // table names match in any letter case
    QVERIFY2(v.kind() == Value::Kind::Boolean, qPrintable(v.toString()));
    // Group 65019998 is used only here, so the one row found is the inserted one.
    const RecordSet rs = select("select NAME, STUID from zxxsxx where GROUPID = '65019998'").asRecordSet();
    QCOMPARE(rs.rowCount(), 1);
    QCOMPARE(rs.value(0, 0).asText(), hostile);
    QCOMPARE(rs.value(0, 1).asText(), QStringLiteral("😀𠀀'\"\\"));
}

void tst_Service::submitWithoutKeysUsesOriginalValues()
{
    // Creates notes with two identical rows ('x', 1) and one row ('y', 2).
    QCOMPARE(call("RUNSQL", sqlParams("create table notes (a varchar(10), b integer); "
                                      "insert into notes values ('x', 1); insert into notes values ('x', 1); "
                                      "insert into notes values ('y', 2)")).kind(), Value::Kind::Boolean);
    const Delta::Change none{};
    Q_UNUSED(none);
    Delta twins({{"a", 24, 10, false}, {"b", 3, 0, false}});
    // With no keys, every original value forms the match. ('x', 1) then matches both twins, so the
    // change is refused.
    twins.addModify({Value::text("x"), Value::integer(1)}, {{1, Value::integer(5)}});
    const Value refused = call("SUBMIT", submitParams("notes", "", twins));
    QVERIFY2(refused.kind() == Value::Kind::Exception && refused.asText().contains(u"影响了 2 行"), qPrintable(refused.toString()));

    Delta single({{"a", 24, 10, false}, {"b", 3, 0, false}});
    // The delete's original values already hold the 'z' set by the modify before it in the same
    // delta.
    single.addModify({Value::text("y"), Value::integer(2)}, {{0, Value::text("z")}});
    single.addDelete({Value::text("z"), Value::integer(2)});
    const Value ok = call("SUBMIT", submitParams("notes", "", single));
    QVERIFY2(ok.kind() == Value::Kind::Boolean, qPrintable(ok.toString()));
    // Three rows, minus the one deleted, gives 2.
    QCOMPARE(count("select count(*) from notes"), 2);
    // The refused twins change left every b unchanged.
    QCOMPARE(count("select count(*) from notes where b = 5"), 0);
}

void tst_Service::hostileBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");

    // A valid encoded call, reused for the truncated, compressed and encoding rows.
    const QByteArray good = Codec::encodeCall({"SELECT", sqlParams("select 1 as a")});
    // A body that cannot be parsed still gets status 200, with an exception as the answer; only
    // the size limit yields another status.
    QTest::addRow("plain text") << QByteArray("hello, service") << QByteArray() << 200 << "请求无法解析";
    QTest::addRow("empty body") << QByteArray() << QByteArray() << 200 << "请求无法解析";
    // The last 3 bytes are cut off.
    QTest::addRow("truncated call") << good.first(good.size() - 3) << QByteArray() << 200 << "请求无法解析";
    QByteArray deep;
    // A three-byte fragment repeated 5000 times, then one closing byte.
    for (int i = 0; i < 5000; ++i)
        deep += QByteArray::fromHex("a16178");
    deep += QByteArray::fromHex("f6");
    QTest::addRow("nested 5000 deep") << deep << QByteArray() << 200 << "请求无法解析";
    // Well formed, but it encodes a value instead of a call.
    QTest::addRow("a record set as the call") << Codec::encode(Value::recordSet(RecordSet())) << QByteArray() << 200 << "请求无法解析";
    // 2100000 bytes exceeds the --max-body limit of 2000000.
    QTest::addRow("over the body limit") << QByteArray(2100000, '\x60') << QByteArray() << 413 << "HTTP 413";
    QTest::addRow("zstd that is not zstd") << good << QByteArray("zstd") << 200 << "请求无法解压";
    // 50,000,000 zero bytes compress to a small body, but decompressing them goes past the limit.
    QTest::addRow("zstd expanding past the limit") << Zstd::compress(QByteArray(50'000'000, '\0'), 3) << QByteArray("zstd") << 200 << "请求无法解压";
    QTest::addRow("unknown encoding") << good << QByteArray("x-kw-secret") << 200 << "不支持的请求编码";
    // An empty text means the answer must be a record set.
    QTest::addRow("zstd call accepted") << Zstd::compress(good, 19) << QByteArray("zstd") << 200 << "";
}

void tst_Service::hostileBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, encoding);
    QFETCH(int, status);
    QFETCH(QString, text);
    const RawAnswer a = post(body, encoding);
    QCOMPARE(a.status, status);
    // Every answer must decode, the 413 one included.
    QVERIFY2(a.decode.ok(), qPrintable(a.decode.message));
    if (text.isEmpty()) {
        QCOMPARE(a.value.kind(), Value::Kind::RecordSet);
    } else {
        QCOMPARE(a.value.kind(), Value::Kind::Exception);
        QVERIFY2(a.value.asText().contains(text), qPrintable(a.value.asText()));
    }
    // The service keeps serving.
    QCOMPARE(select("select count(*) from USER_INFO").kind(), Value::Kind::RecordSet);
}

// Answers of several blocks: the rows are encoded while they are read, the columns come last.
void tst_Service::largeSelect()
{
    // A self join cut to 9000 rows, large enough to be answered in several blocks.
    const QString sql = QStringLiteral("select a._id as a, b.kh as b, a.orderby * 2 as m, a._id || 'x' as t "
                                       "from zxxsxx a, zxxsxx b order by a._id, b._id limit 9000");
    const Value compressed = select(sql);
    QVERIFY2(compressed.kind() == Value::Kind::RecordSet, qPrintable(compressed.toString()));
    const RecordSet &rs = compressed.asRecordSet();
    QCOMPARE(rs.rowCount(), 9000);
    QCOMPARE(rs.checkSanity(), QString());
    QCOMPARE(rs.columns().at(0).type, 24);
    QCOMPARE(rs.columns().at(0).size, 24);
    // The computed column's type code depends on the back end.
    QCOMPARE(rs.columns().at(2).type, m_backend == ServiceProcess::Backend::Sqlite ? 25 : 3);
    QCOMPARE(rs.columns().at(3).type, 24);
    QCOMPARE(rs.columns().at(3).size, 25); // the widest value, over every block
    for (qsizetype r = 1; r < rs.rowCount(); ++r)
        QVERIFY(rs.value(r - 1, 0).asText() <= rs.value(r, 0).asText());
    // The last row's t must equal its own a plus 'x', which shows that rows stay aligned across
    // blocks.
    QCOMPARE(rs.value(8999, 3).asText(), rs.value(8999, 0).asText() + u'x');

    // The same answer uncompressed, to a caller that does not read zstd.
    const RawAnswer plain = post(Codec::encodeCall({"SELECT", sqlParams(sql)}));
    QVERIFY(plain.decode.ok());
    // The two decoded answers must be equal.
    QVERIFY(plain.value == compressed);
}

void tst_Service::concurrentClients()
{
    const QByteArray body = Codec::encodeCall({"SELECT", sqlParams(studentSql("zxxsxx", "65010201", 25, "' order by kh"))});
    QUrl url = m_service.baseUrl();
    url.setPath(QStringLiteral("/dbservice"));
    // Separate managers, so each request has a connection of its own.
    std::vector<std::unique_ptr<QNetworkAccessManager>> managers;
    QList<QNetworkReply *> replies;
    // Twelve posts are started before any is awaited, so the service handles them at the same
    // time.
    for (int i = 0; i < 12; ++i) {
        managers.push_back(std::make_unique<QNetworkAccessManager>());
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/cbor"));
        replies.append(managers.back()->post(request, body));
    }
    for (QNetworkReply *reply : replies) {
        // A reply that finished while an earlier one was awaited is read without waiting.
        if (!reply->isFinished()) {
            QEventLoop loop;
            connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const Codec::ValueResult r = Codec::decode(reply->readAll());
        QVERIFY(r.status.ok());
        // Each client gets the full 300 rows of the day-25 list.
        QCOMPARE(r.value.asRecordSet().rowCount(), 300);
    }
}

void tst_Service::sessions()
{
    // Its own HttpClient, so no session from earlier tests is reused.
    HttpClient http;
    http.setServerUrl(m_service.baseUrl());
    ClientModule a;
    a.setClient(&http);
    // There is no session before the first call.
    QVERIFY(a.sessionId().isEmpty());
    a.call("SELECT", sqlParams("select 1 as a"));
    const QString first = a.sessionId();
    // The first call yields a 32-character session id, and the next call keeps it.
    QCOMPARE(first.size(), 32);
    a.call("SELECT", sqlParams("select 1 as a"));
    QCOMPARE(a.sessionId(), first);

    ClientModule b;
    b.setClient(&http);
    b.call("SELECT", sqlParams("select 1 as a"));
    // A second module on the same HttpClient gets a session of its own.
    QVERIFY(b.sessionId() != first);

    ClientModule off;
    off.setClient(&http);
    // With automatic sessions off, the call still runs and no id is ever set.
    off.setAutoSessions(false);
    off.call("SELECT", sqlParams("select 1 as a"));
    QVERIFY(off.sessionId().isEmpty());
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    // SQLite runs first, then PostgreSQL; the PostgreSQL run skips itself when no cluster is
    // configured.
    for (auto backend : {ServiceProcess::Backend::Sqlite, ServiceProcess::Backend::Postgres}) {
        tst_Service test(backend);
        // Failure counts are summed, so the exit code is nonzero if any run failed.
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}

#include "tst_service.moc"
