/*
 * Checks the statement policy, the session token and the login throttle as plain objects, without
 * a running service. A policy parsed from its text form matches client SELECT texts and returns
 * either a Match, with the statement rewritten to numbered placeholders and its bound values, or a
 * Refusal; checkSubmit does the same for a grid's change record. Statements come from the client's
 * own query builders, so the built-in policy is tested against the exact texts the client sends.
 * The throttle tests pass explicit clock instants, so delays are traced without waiting, and one
 * test races forty threads through a single throttle.
 */
#include "Delta.h"
#include "LoginQuery.h"
#include "LoginThrottle.h"
#include "SchoolQueries.h"
#include "SessionToken.h"
#include "StatementPolicy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace kw::service;
using kw::rpc::Delta;
using kw::rpc::Value;
using namespace std::chrono_literals;

// Lets Delta serve as a QTest data column in submits_data.
Q_DECLARE_METATYPE(kw::rpc::Delta)

namespace {

// Fixed project id and password digest shared by every statement built here; the digest is 32
// lowercase hex digits, which the refusal rows change in case and length.
const QString kProject = QStringLiteral("650e581bf30fa7862979e69f");
const QString kDigest = QStringLiteral("0123456789abcdef0123456789abcdef");

// The statements as the client builds them: the policy is held against the client's own texts.
QString loginSql(const QString &account)
{
    // The login statement as the client builds it, with school type 2.
    return kw::queries::loginQuery(account, kDigest, QStringLiteral("2"));
}

QString schoolSql(const QString &table, const QString &code)
{
    return kw::queries::schoolQuery(table, kProject, code);
}

QString studentSql(kw::queries::StudentList list, const QString &table)
{
    // Student list statements, all scoped to school code 65010201, the code that the signed-in
    // callers below carry.
    return kw::queries::studentQuery(list, table, QStringLiteral("65010201"), kProject);
}

QString questionMarks(int n)
{
    // Placeholder callback for matchSelect: n gives ?n, so the first bound value is ?1.
    return QStringLiteral("?%1").arg(n);
}

Caller school(const QString &code, const QString &type = QStringLiteral("2"))
{
    // A signed-in caller; Caller{} stands for one before any login.
    return Caller{code, type};
}

// The student grid's change record: the query's columns, one changed row.
Delta gridDelta(const QString &groupid, const QString &column, Delta::Action action = Delta::Action::Modify)
{
    QList<kw::rpc::Column> columns;
    // The grid's five columns, each with the same size fields.
    for (const char *name : {"groupid", "STUID", "EXAMROOMSEATNUM", "NAME", "kh"})
        columns.append({QString::fromLatin1(name), 24, 20, false});
    Delta d(columns);
    const QList<Value> original{Value::text(groupid), Value::text("G1"), Value::text("01"), Value::text("张三"), Value::text("K1")};
    // Index of \a column in the list, e.g. STUID gives 1; a name that is not in the list leaves 0,
    // the groupid column.
    int changed = 0;
    for (int i = 0; i < columns.size(); ++i)
        changed = columns.at(i).name == column ? i : changed;
    // Modify keeps the original row and changes one cell, Delete carries the original row, and
    // Insert sets only groupid and the changed column.
    if (action == Delta::Action::Modify)
        d.addModify(original, {{changed, Value::text("new")}});
    else if (action == Delta::Action::Delete)
        d.addDelete(original);
    else
        d.addInsert({{0, Value::text(groupid)}, {changed, Value::text("new")}});
    return d;
}

} // namespace

/// The statement policy's file format and matching, the session token and the login throttle.
class tst_Policy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void builtInFileIsTheShippedOne();
    void brokenPolicies_data();
    void brokenPolicies();
    void clientStatementsBind_data();
    void clientStatementsBind();
    void refusals_data();
    void refusals();
    void deploymentAddsAShape();
    void submits_data();
    void submits();
    void tokens();
    void throttleDelays();
    void throttleRules_data();
    void throttleRules();
    void throttleCountsSimultaneousGuesses();
};

void tst_Policy::builtInFileIsTheShippedOne()
{
    // The file beside kwservice is the one compiled in: a deployment copies it to add a statement.
    QFile shipped(QStringLiteral(KW_SERVICE_DIR "/kwprint.policy"));
    QVERIFY2(shipped.open(QIODevice::ReadOnly), qPrintable(shipped.fileName()));
    // Compared as text, so a difference in whitespace alone fails.
    QCOMPARE(QString::fromUtf8(shipped.readAll()), StatementPolicy::builtInText());
    StatementPolicy::ParseStatus status;
    // The built-in text must also parse without error.
    StatementPolicy::parse(StatementPolicy::builtInText(), &status);
    QVERIFY2(status.ok(), qPrintable(status.error));
}

void tst_Policy::brokenPolicies_data()
{
    // The text to parse and the line the parser must report for it.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    const QString table = QStringLiteral("table t * qxxxxxxx\n");
    QTest::addRow("unknown rule") << "# c\nallow select 1\n" << 2;
    QTest::addRow("value hole without quotes") << "login a b select * from T where x={text 5}\n" << 1;
    QTest::addRow("table hole in quotes") << table + "select select * from T where x='{t}' and y='{school}'\n" << 2;
    QTest::addRow("unknown hole") << "login a b select * from T where x='{account 5}' and y='{float 2}'\n" << 1;
    QTest::addRow("hole without length") << "login a b select * from T where x='{account}'\n" << 1;
    QTest::addRow("unclosed hole") << "login a b select * from T where x='{account 5'\n" << 1;
    QTest::addRow("stray brace") << "login a b select * from T where x='{account 5}' }\n" << 1;
    QTest::addRow("table hole without table rule") << "select select * from {t} where y='{school}'\n" << 1;
    QTest::addRow("select not scoped to the school") << "select select * from T where x='{text 5}'\n" << 1;
    QTest::addRow("login without account") << "login a b select * from T where x='{text 5}'\n" << 1;
    QTest::addRow("login naming the school") << "login a b select * from T where x='{account 5}' and y='{school}'\n" << 1;
    QTest::addRow("login without columns") << "login select * from T where x='{account 5}'\n" << 1;
    QTest::addRow("table rule short") << "table t qxxxxxxx\n" << 1;
    QTest::addRow("submit without columns") << table + "submit {t} GROUPID\n" << 2;
    QTest::addRow("submit to an unknown hole") << "submit {u} GROUPID STUID\n" << 1;
    QTest::addRow("submit column not a name") << table + "submit {t} GROUPID STU;ID\n" << 2;
}

void tst_Policy::brokenPolicies()
{
    QFETCH(QString, text);
    QFETCH(int, line);
    StatementPolicy::ParseStatus status;
    const StatementPolicy p = StatementPolicy::parse(text, &status);
    QVERIFY(!status.ok());
    // Lines count from 1 and include comment and table lines.
    QCOMPARE(status.line, line);
    // A broken policy accepts nothing.
    QVERIFY(std::holds_alternative<StatementPolicy::Refusal>(p.matchSelect(loginSql("demo"), Caller{}, questionMarks)));
}

void tst_Policy::clientStatementsBind_data()
{
    // Each row gives the client's text, the caller's school type (empty for one not yet signed
    // in), the statement the policy rewrites it to, and the values bound to ?1, ?2 in order.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("schoolType");
    QTest::addColumn<QString>("bound");
    QTest::addColumn<QStringList>("values");
    using kw::queries::StudentList;
    const QString head = QStringLiteral("select groupid,STUID,EXAMROOMSEATNUM,STDENT_NO,NAME,kh,BZ,MONITORNUM,MONITORNAME,orderby,"
                                        "MONITORNAME_art,orderby_art,BZ,GENDER,SCHOOL_NAME, STDENT_CLASS1,wj_url from ");
    const QString school = QStringLiteral("select   SELECTEDCOUNT,SX_SELECTEDCOUNT,school_name,region_name,groupid,region_code,"
                                          "school_code,PWD,WJ_URL from ");
    // The apostrophe travels in the bound value as typed, and the rewritten statement holds only
    // the placeholder; the fixed ATYPE and CREATE_USER literals stay in the text as written.
    QTest::addRow("login, an apostrophe in the account")
        << loginSql("o'neil") << ""
        << "select * from USER_INFO WHERE USR=?1 AND PWD=?2 AND ATYPE='学校管理员' and deptid=?3 and CREATE_USER='1987_qk'"
        << QStringList{"o'neil", kDigest, "2"};
    // Values follow the holes in text order: here the project comes before the school code, while
    // the student lists bind the school code first. The client's extra spaces are kept in the
    // rewritten text.
    QTest::addRow("school, middle school")
        << schoolSql("qxzxxxxx", "65010201") << "2"
        << school + "qxzxxxxx where     prj_id=?1 and  school_code=?2 and isselected>0" << QStringList{kProject, "65010201"};
    // For the same school code, type 1 uses the qxxxxxxx table and type 2 the qxzxxxxx one.
    QTest::addRow("school, primary school")
        << schoolSql("qxxxxxxx", "65010201") << "1"
        << school + "qxxxxxxx where     prj_id=?1 and  school_code=?2 and isselected>0" << QStringList{kProject, "65010201"};
    QTest::addRow("day 26")
        << studentSql(StudentList::Day26, "zxxsxx") << "2"
        << head + "zxxsxx where   GROUPID=?1 and isselected2=1  and prj_id=?2 order by MONITORNAME_art, orderby_art"
        << QStringList{"65010201", kProject};
    QTest::addRow("day 25 by ticket")
        << studentSql(StudentList::Day25ByTicket, "zxxsxx") << "2"
        << head + "zxxsxx where   GROUPID=?1 and isselected=1  and prj_id=?2 order by kh" << QStringList{"65010201", kProject};
    QTest::addRow("day 25 by class, primary")
        << studentSql(StudentList::Day25ByClass, "xxxsxx") << "1"
        << head + "xxxsxx where   GROUPID=?1 and isselected=1  and prj_id=?2 order by STDENT_CLASS1" << QStringList{"65010201", kProject};
}

void tst_Policy::clientStatementsBind()
{
    QFETCH(QString, sql);
    QFETCH(QString, schoolType);
    QFETCH(QString, bound);
    QFETCH(QStringList, values);
    // An empty type means no login.
    const Caller caller = schoolType.isEmpty() ? Caller{} : school(QStringLiteral("65010201"), schoolType);
    const auto result = StatementPolicy::builtIn().matchSelect(sql, caller, questionMarks);
    const auto *m = std::get_if<StatementPolicy::Match>(&result);
    // The ternary keeps std::get away from a Match, where it would throw; on a refusal its text
    // becomes the failure message.
    QVERIFY2(m, m ? "" : qPrintable(std::get<StatementPolicy::Refusal>(result).text));
    QCOMPARE(m->sql, bound);
    QStringList got;
    for (const Value &v : m->params)
        got << v.asText();
    QCOMPARE(got, values);
    // A login match also names the account and its schoolColumn and typeColumn, expected to be
    // user_id and DEPTID.
    if (m->kind == StatementPolicy::Kind::Login) {
        QCOMPARE(m->account, values.first());
        QCOMPARE(m->schoolColumn, QStringLiteral("user_id"));
        QCOMPARE(m->typeColumn, QStringLiteral("DEPTID"));
    }
}

void tst_Policy::refusals_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("text");
    const QString notAllowed = StatementPolicy::notAllowedText();
    // Before a login, every statement other than the login gets the not-signed-in text, even a
    // well-formed school query.
    QTest::addRow("school query before a login") << schoolSql("qxzxxxxx", "65010201") << false
                                                 << StatementPolicy::notSignedInText();
    // A signed-in caller asking for another school's code gets the general refusal text with the
    // own-school reason appended.
    QTest::addRow("another school's code") << schoolSql("qxzxxxxx", "65010202") << true
                                           << notAllowed + "：只能查询本校的数据";
    // A type 2 caller asking for the type 1 table gets the plain refusal text.
    QTest::addRow("the other type's table") << schoolSql("qxxxxxxx", "65010201")
                                            << true << notAllowed;
    // Before a login nothing but the login runs, and a statement that only looks like it is no login.
    QTest::addRow("uppercase digest") << QString(loginSql("demo")).replace(kDigest, kDigest.toUpper()) << false << StatementPolicy::notSignedInText();
    QTest::addRow("short digest") << QString(loginSql("demo")).replace(kDigest, kDigest.left(31)) << false << StatementPolicy::notSignedInText();
    QTest::addRow("letters as school type") << QString(loginSql("demo")).replace("deptid='2'", "deptid='x'") << false << StatementPolicy::notSignedInText();
    QTest::addRow("account of 65 characters") << loginSql(QString(65, u'a')) << false << StatementPolicy::notSignedInText();
    QTest::addRow("account with a line break") << loginSql("de\nmo") << false << StatementPolicy::notSignedInText();
    QTest::addRow("unended quote") << QStringLiteral("select * from USER_INFO WHERE USR='demo") << false << StatementPolicy::notSignedInText();
    // Matching is exact on spacing and letter case: one extra space, or SELECT in capitals, makes
    // the text no login.
    QTest::addRow("one space more") << QString(loginSql("demo")).replace(" AND PWD", "  AND PWD") << false << StatementPolicy::notSignedInText();
    QTest::addRow("letter case changed") << QString(loginSql("demo")).replace("select", "SELECT") << false << StatementPolicy::notSignedInText();
}

void tst_Policy::refusals()
{
    QFETCH(QString, sql);
    QFETCH(bool, signedIn);
    QFETCH(QString, text);
    // Signed-in rows use school 65010201 of type 2.
    const auto result = StatementPolicy::builtIn().matchSelect(sql, signedIn ? school("65010201") : Caller{}, questionMarks);
    const auto *r = std::get_if<StatementPolicy::Refusal>(&result);
    QVERIFY(r);
    QCOMPARE(r->text, text);
}

void tst_Policy::deploymentAddsAShape()
{
    // The built-in text plus one added select rule with a table hole, the school hole and a text
    // hole of length 10.
    const QString text = StatementPolicy::builtInText()
                       + QStringLiteral("select select count(*) from {studenttable} where GROUPID='{school}' and BZ='{text 10}'\n");
    StatementPolicy::ParseStatus status;
    const StatementPolicy p = StatementPolicy::parse(text, &status);
    QVERIFY2(status.ok(), qPrintable(status.error));
    const auto result = p.matchSelect(QStringLiteral("select count(*) from xxxsxx where GROUPID='65010101' and BZ='x'"),
                                      school("65010101", "1"), [](int n) { return QStringLiteral("$%1").arg(n); });
    QVERIFY(std::holds_alternative<StatementPolicy::Match>(result));
    // The school code and the BZ text become $1 and $2 in that order, and the table name stays in
    // the statement.
    QCOMPARE(std::get<StatementPolicy::Match>(result).sql, QStringLiteral("select count(*) from xxxsxx where GROUPID=$1 and BZ=$2"));
}

void tst_Policy::submits_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("keyFields");
    QTest::addColumn<Delta>("delta");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("target"); // empty: refused
    // With no table given, the target is still zxxsxx, the student table of the type 2 caller.
    QTest::addRow("grid edit, table without a name") << "" << "" << gridDelta("65010201", "STUID") << true << "zxxsxx";
    // The name matches regardless of case, and the target is reported in lowercase.
    QTest::addRow("grid edit, the student table named") << "ZXXSXX" << "" << gridDelta("65010201", "EXAMROOMSEATNUM") << true << "zxxsxx";
    QTest::addRow("before a login") << "" << "" << gridDelta("65010201", "STUID") << false << "";
    QTest::addRow("another school's row") << "" << "" << gridDelta("65010202", "STUID") << true << "";
    // Only STUID and EXAMROOMSEATNUM changes pass in these rows; changes to NAME or groupid are
    // refused.
    QTest::addRow("a name changed") << "" << "" << gridDelta("65010201", "NAME") << true << "";
    QTest::addRow("the school code changed") << "" << "" << gridDelta("65010201", "groupid") << true << "";
    // Inserts and deletes are refused whatever column they touch.
    QTest::addRow("a row inserted") << "" << "" << gridDelta("65010201", "STUID", Delta::Action::Insert) << true << "";
    QTest::addRow("a row deleted") << "" << "" << gridDelta("65010201", "STUID", Delta::Action::Delete) << true << "";
    QTest::addRow("the other type's table") << "xxxsxx" << "" << gridDelta("65010201", "STUID") << true << "";
    QTest::addRow("the account table") << "USER_INFO" << "" << gridDelta("65010201", "STUID") << true << "";
    // Any key fields given make the submit refused.
    QTest::addRow("key fields given") << "" << "kh" << gridDelta("65010201", "STUID") << true << "";
    // A record with no groupid column, which is refused.
    Delta noSchool({{QStringLiteral("STUID"), 24, 20, false}});
    noSchool.addModify({Value::text("G1")}, {{0, Value::text("G2")}});
    QTest::addRow("no school column") << "" << "" << noSchool << true << "";
}

void tst_Policy::submits()
{
    QFETCH(QString, table);
    QFETCH(QString, keyFields);
    QFETCH(Delta, delta);
    QFETCH(bool, signedIn);
    QFETCH(QString, target);
    const auto result = StatementPolicy::builtIn().checkSubmit(table, keyFields, delta, signedIn ? school("65010201") : Caller{});
    // Refused rows check only the variant; the reason text is not compared.
    if (target.isEmpty()) {
        QVERIFY(std::holds_alternative<StatementPolicy::Refusal>(result));
        return;
    }
    const auto *t = std::get_if<StatementPolicy::SubmitTarget>(&result);
    QVERIFY2(t, t ? "" : qPrintable(std::get<StatementPolicy::Refusal>(result).text));
    QCOMPARE(t->table, target);
    // GROUPID is the scope column for every accepted row.
    QCOMPARE(t->scopeColumn, QStringLiteral("GROUPID"));
}

void tst_Policy::tokens()
{
    // Two 32-byte keys that differ in every byte.
    const SessionToken ours(QByteArray(32, 'k'));
    const SessionToken theirs(QByteArray(32, 'x'));
    // The last argument is the expiry: verifying at 999 is valid, and at 1000 the token is already
    // Expired.
    const QByteArray token = ours.issue(QStringLiteral("65010201"), QStringLiteral("2"), 1000);
    const SessionToken::Claims valid = ours.verify(token, 999);
    QCOMPARE(valid.status, SessionToken::Status::Valid);
    QCOMPARE(valid.school, QStringLiteral("65010201"));
    QCOMPARE(valid.schoolType, QStringLiteral("2"));
    QCOMPARE(ours.verify(token, 1000).status, SessionToken::Status::Expired);
    // A token checked with the other key is Invalid, neither Expired nor NotToken.
    QCOMPARE(theirs.verify(token, 999).status, SessionToken::Status::Invalid);
    // Text without the token form is NotToken rather than Invalid.
    QCOMPARE(ours.verify("0123456789abcdef0123456789abcdef", 999).status, SessionToken::Status::NotToken);

    // Any part changed — the school, the type, the time, the signature — and the token is refused.
    const QList<QByteArray> parts = token.split('.');
    const QByteArray otherSchool = ours.issue(QStringLiteral("65010202"), QStringLiteral("2"), 1000).split('.').at(1);
    // Every altered text keeps the start of the token, so verify judges it as a token and reports
    // Invalid rather than NotToken.
    const QList<QByteArray> altered = {
        parts[0] + '.' + otherSchool + '.' + parts[2] + '.' + parts[3] + '.' + parts[4],
        parts[0] + '.' + parts[1] + '.' + QByteArray("MQ") + '.' + parts[3] + '.' + parts[4],
        parts[0] + '.' + parts[1] + '.' + parts[2] + '.' + QByteArray("99999999999") + '.' + parts[4],
        token.left(token.size() - 1) + (token.endsWith('A') ? "B" : "A"),
        token + ".x",
        token.left(token.lastIndexOf('.')),
        "k1." + QByteArray(2000, 'a'),
    };
    for (const QByteArray &t : altered)
        QCOMPARE(ours.verify(t, 999).status, SessionToken::Status::Invalid);
}

void tst_Policy::throttleDelays()
{
    // Explicit limits: five free failures per account, eight per address, and waits that start at
    // 1 s and double up to 8 s.
    LoginThrottle::Limits limits;
    limits.accountFreeFailures = 5;
    limits.addressFreeFailures = 8;
    limits.firstDelay = 1s;
    limits.maxDelay = 8s;
    LoginThrottle throttle(limits);
    const auto t0 = LoginThrottle::Clock::now();
    const QString a = QStringLiteral("demo"), ip = QStringLiteral("10.0.0.1");
    // Five free failures: the fifth makes the next attempt wait a second.
    for (int i = 0; i < 5; ++i)
        QVERIFY(throttle.begin(a, ip, t0).admitted());
    // The sixth attempt is held for one second and not admitted.
    QCOMPARE(throttle.begin(a, ip, t0).wait, std::chrono::milliseconds(1s));
    // Each further failure doubles the wait, up to the cap; the account name's letter case is no way round.
    auto t = t0 + 1s, last = t;
    for (const auto expected : {2s, 4s, 8s, 8s}) {
        // last keeps the time of the latest admitted attempt, used below for the address check.
        last = t;
        QVERIFY(throttle.begin(a, ip, t).admitted());
        QCOMPARE(throttle.begin(QStringLiteral("DEMO"), ip, t).wait, std::chrono::milliseconds(expected));
        t += expected;
    }
    // The address has now failed 9 times: another account from it waits too, from elsewhere it does not.
    QVERIFY(!throttle.begin(QStringLiteral("demo1"), ip, last).admitted());
    QVERIFY(throttle.begin(QStringLiteral("demo1"), QStringLiteral("10.0.0.2"), last).admitted());
    // A success clears the account, not the address's earlier failures.
    QVERIFY(throttle.begin(a, ip, t).admitted());
    // succeeded clears the account's failures; the address keeps its own.
    throttle.succeeded(a, ip);
    QVERIFY(!throttle.begin(QStringLiteral("demo3"), ip, t).admitted());
    QVERIFY(throttle.begin(a, QStringLiteral("10.0.0.3"), t).admitted());
    // Failures long past are forgotten.
    const auto later = t + limits.forgetAfter + limits.maxDelay + 1s;
    for (int i = 0; i < 5; ++i)
        QVERIFY(throttle.begin(QStringLiteral("demo3"), ip, later).admitted());
}

// One login attempt's account and address, the element of the throttle tables.
struct Guess
{
    QString account, address;
};
Q_DECLARE_METATYPE(Guess)
Q_DECLARE_METATYPE(QList<Guess>)

// Who may still try after failures elsewhere: the three counts and the owner's way in.
void tst_Policy::throttleRules_data()
{
    // The failures are replayed through begin before the attempt; admitted and cleanAddressPassed
    // are what the attempt must report.
    QTest::addColumn<QList<Guess>>("failures");
    QTest::addColumn<Guess>("attempt");
    QTest::addColumn<bool>("admitted");
    QTest::addColumn<bool>("cleanAddressPassed");
    const auto repeat = [](const QString &account, const QString &address, int times) {
        return QList<Guess>(times, Guess{account, address});
    };
    QList<Guess> spread; // one failure from each of ten addresses
    for (int i = 1; i <= 10; ++i)
        spread.append({QStringLiteral("demo"), QStringLiteral("10.0.0.%1").arg(i)});
    QList<Guess> manyAccounts; // one address guessing twenty accounts
    for (int i = 1; i <= 20; ++i)
        manyAccounts.append({QStringLiteral("user%1").arg(i), QStringLiteral("10.0.0.1")});
    const Guess fromA{QStringLiteral("demo"), QStringLiteral("10.0.0.1")};

    // With the default limits, one account from one address has five free failures: the fifth
    // attempt gets in and the sixth is held.
    QTest::addRow("four failures of the pair leave the fifth in") << repeat("demo", "10.0.0.1", 4) << fromA << true << false;
    QTest::addRow("five failures of the pair hold the sixth") << repeat("demo", "10.0.0.1", 5) << fromA << false << false;
    QTest::addRow("the pair's failures do not hold another account")
        << repeat("demo", "10.0.0.1", 5) << Guess{QStringLiteral("demo1"), QStringLiteral("10.0.0.1")} << true << false;
    // Ten addresses each failing once for demo hold demo at an address that was among them.
    QTest::addRow("one failure from each of ten addresses holds an address that failed")
        << spread << Guess{QStringLiteral("demo"), QStringLiteral("10.0.0.3")} << false << false;
    // The same account from an address with no failures still gets in, and the attempt reports
    // that it passed as a clean address.
    QTest::addRow("the owner from an address without failures is let in")
        << spread << Guess{QStringLiteral("demo"), QStringLiteral("192.168.1.7")} << true << true;
    QTest::addRow("an address that failed for another account waits for this one")
        << spread + QList<Guess>{{QStringLiteral("demo2"), QStringLiteral("192.168.1.7")}}
        << Guess{QStringLiteral("demo"), QStringLiteral("192.168.1.7")} << false << false;
    // One address failing for twenty accounts is held for the next account, while another address
    // is not.
    QTest::addRow("twenty accounts from one address hold the twenty-first")
        << manyAccounts << Guess{QStringLiteral("demo"), QStringLiteral("10.0.0.1")} << false << false;
    QTest::addRow("twenty accounts from one address hold no other address")
        << manyAccounts << Guess{QStringLiteral("user1"), QStringLiteral("10.0.0.2")} << true << false;
}

void tst_Policy::throttleRules()
{
    QFETCH(QList<Guess>, failures);
    QFETCH(Guess, attempt);
    QFETCH(bool, admitted);
    QFETCH(bool, cleanAddressPassed);
    // Default limits.
    LoginThrottle throttle({});
    const auto now = LoginThrottle::Clock::now();
    for (const Guess &g : failures)
        QVERIFY(throttle.begin(g.account, g.address, now).admitted()); // counted as failed: never succeeded
    const LoginThrottle::Attempt a = throttle.begin(attempt.account, attempt.address, now);
    QCOMPARE(a.admitted(), admitted);
    QCOMPARE(a.cleanAddressPassed, cleanAddressPassed);
}

// Simultaneous guesses are counted as they are let in: no more get past the limit than one after another.
void tst_Policy::throttleCountsSimultaneousGuesses()
{
    LoginThrottle throttle({});
    const auto now = LoginThrottle::Clock::now();
    std::atomic<int> admitted = 0;
    std::vector<std::thread> threads;
    // Forty threads begin for the same account and address at the same instant.
    for (int i = 0; i < 40; ++i)
        threads.emplace_back([&] {
            if (throttle.begin(QStringLiteral("demo"), QStringLiteral("10.0.0.1"), now).admitted())
                ++admitted;
        });
    for (std::thread &t : threads)
        t.join();
    // Exactly five get in, the same number as five attempts made one after another.
    QCOMPARE(admitted.load(), 5);
    // An attempt the database never judged gives its count back.
    LoginThrottle other({});
    // Each begin followed by cancelled gives its count back, so all ten are admitted although only
    // five failures are free.
    for (int i = 0; i < 10; ++i) {
        QVERIFY(other.begin(QStringLiteral("demo"), QStringLiteral("10.0.0.1"), now).admitted());
        other.cancelled(QStringLiteral("demo"), QStringLiteral("10.0.0.1"));
    }
}

QTEST_GUILESS_MAIN(tst_Policy)

#include "tst_policy.moc"
