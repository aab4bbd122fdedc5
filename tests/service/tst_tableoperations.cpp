/*
 * Runs the "sysfunction" methods 3, 4 and 5 and "RESHAPE" against a kwservice process, once per
 * back end, as main builds one test object for each. initTestCase writes the administrator's token
 * to an owner-only file and starts the service with a 2000-row limit. Before every test, init
 * drops any table a test may leave and rebuilds t_seat and t_plan from kRooms. The helpers run,
 * rows, fingerprint and tableExists go through the client that holds the token. Each test then
 * checks the answer and that a refusal leaves the fixture tables as they were.
 */
#include "ClientModule.h"
#include "HttpClient.h"
#include "Record.h"
#include "RecordSet.h"
#include "ServiceProcess.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kw::rpc;
using kw::test::ServiceProcess;

// Lets RecordSet be a QTest data column, as recordSetRefusals_data needs.
Q_DECLARE_METATYPE(kw::rpc::RecordSet)

namespace {

// Written to the token file for kwservice and set on m_admin only; m_anyone sends no token.
const QByteArray kAdminToken = "the table operations' administrator token";

// Builds a call's parameters in the order the pairs are given.
Record params(std::initializer_list<std::pair<QString, Value>> members)
{
    Record r;
    for (const auto &[name, value] : members)
        r.insert(name, value);
    return r;
}

// Parameters of method 3, a new table from a query; constValues defaults to an empty string, which
// adds no constant columns.
Record method3(const QString &table, const QString &sql, const QString &constValues = {})
{
    return params({{"method", Value::integer(3)}, {"TBNAME", Value::string(table.toUtf8())},
                   {"SQL", Value::string(sql.toUtf8())}, {"CONSTVALUE", Value::string(constValues.toUtf8())}});
}

// Parameters of method 4, a new table holding the given record set.
Record method4(const QString &table, const RecordSet &rows)
{
    return params({{"method", Value::integer(4)}, {"TBNAME", Value::string(table.toUtf8())}, {"TBVALUE", Value::recordSet(rows)}});
}

// Parameters of method 5, the merge: keys pair an rsql field with an lsql field as
// "rsqlField=lsqlField", or one name for both, and writes pair an rsql field written with the lsql
// field it is written from.
Record method5(const QString &lsql, const QString &rsql, const QString &keys, const QString &writes)
{
    return params({{"method", Value::integer(5)}, {"lsql", Value::text(lsql)}, {"rsql", Value::text(rsql)},
                   {"keyfields", Value::text(keys)}, {"writefields", Value::text(writes)}});
}

// Parameters of RESHAPE: the query, its group fields and the one value field.
Record reshapeParams(const QString &sql, const QString &groups, const QString &value)
{
    return params({{"SQL", Value::text(sql)}, {"GROUPFDS", Value::text(groups)}, {"VALUEFDS", Value::text(value)}});
}

// The rooms and seats of five pupils; 1005 has no room yet.
const QString kRooms = QStringLiteral(
    "DROP TABLE IF EXISTS t_seat; DROP TABLE IF EXISTS t_plan; "
    "CREATE TABLE t_seat (kh VARCHAR(10) PRIMARY KEY, name VARCHAR(20), room VARCHAR(10), seat INTEGER, grp INTEGER); "
    "INSERT INTO t_seat VALUES ('1001', '张三', '101', 1, 1), ('1002', '李四', '101', 2, 1), ('1003', 'O''Neil', '102', 1, 1), "
    "('1004', '赵六', '102', 2, 2), ('1005', '钱七', NULL, NULL, 2); "
    "CREATE TABLE t_plan (ksh VARCHAR(10), newroom VARCHAR(10), newseat INTEGER); "
    "INSERT INTO t_plan VALUES ('1001', '201', 11), ('1003', '202', 12), ('9999', '999', 99);");

} // namespace

/// "sysfunction" 3, 4, 5 and "RESHAPE" against a real kwservice on one back end, under the default
/// policy with the administrator's token.
class tst_TableOperations : public QObject
{
    Q_OBJECT

public:
    // One object serves one back end; main makes one for each.
    explicit tst_TableOperations(ServiceProcess::Backend backend) : m_backend(backend) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void onlyWithTheAdministratorsToken();
    void queryToNewTable();
    void newTableRefusals_data();
    void newTableRefusals();
    void recordSetToNewTable();
    void emptyRecordSetGivesColumnsOnly();
    void recordSetRefusals_data();
    void recordSetRefusals();
    void failurePartWayLeavesNoTable();
    void merge();
    void mergeRefusals_data();
    void mergeRefusals();
    void mergeFailingPartWayWritesNothing();
    void reshape();
    void reshapeRefusals_data();
    void reshapeRefusals();

private:
    // Every helper call goes out with the administrator's token.
    Value call(const QString &function, const Record &p) { return m_admin.call(function, p); }
    void run(const QString &sql);
    RecordSet rows(const QString &sql);
    bool tableExists(const QString &name);
    QString seats() { return fingerprint(QStringLiteral("select kh, name, room, seat, grp from t_seat order by kh")); }
    QString fingerprint(const QString &sql);

    // Chosen at construction; initTestCase skips PostgreSQL when no cluster is set.
    ServiceProcess::Backend m_backend;
    // Holds the token file for the test object's life, so the service can read it while running.
    QTemporaryDir m_dir;
    ServiceProcess m_service;
    HttpClient m_http;
    ClientModule m_admin;
    // Shares m_http with m_admin but carries no token, for the refusal test.
    ClientModule m_anyone;
};

void tst_TableOperations::initTestCase()
{
    // Skipping here skips every test of the PostgreSQL object, while the SQLite run still counts.
    if (m_backend == ServiceProcess::Backend::Postgres && !ServiceProcess::postgresAvailable())
        QSKIP("KW_TEST_PG_URL is not set: no PostgreSQL cluster for this run (scripts/test starts one)");
    QFile token(m_dir.filePath(QStringLiteral("admin.token")));
    QVERIFY(token.open(QIODevice::WriteOnly) && token.write(kAdminToken) > 0);
    token.close();
    QVERIFY(token.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)); // kwservice refuses a token others may read
    // A small row limit, so the tests can cross it cheaply.
    m_service.setExtraArguments({QStringLiteral("--admin-token-file"), token.fileName(), QStringLiteral("--max-rows"),
                                 QStringLiteral("2000")});
    QString error;
    // start fills error on failure, so the message names the cause.
    QVERIFY2(m_service.start(m_backend, &error), qPrintable(error));
    m_http.setServerUrl(m_service.baseUrl());
    m_admin.setClient(&m_http);
    m_admin.setAdminToken(kAdminToken);
    m_anyone.setClient(&m_http);
    qInfo("back end: %s", m_backend == ServiceProcess::Backend::Sqlite ? "SQLite" : "PostgreSQL");
}

void tst_TableOperations::cleanupTestCase()
{
    m_service.stop();
}

// Both letter cases appear because tests create T_NEW2 as well as lower-case names; kRooms then
// restores the five pupils and three plans, so every test starts from the same rows.
void tst_TableOperations::init()
{
    for (const char *name : {"t_new", "T_NEW2", "t_empty", "t_types", "t_big", "t_bad"})
        run(QStringLiteral("DROP TABLE IF EXISTS %1").arg(QString::fromLatin1(name)));
    run(kRooms);
}

// RUNSQL must answer with Boolean true; anything else fails with the answer's text shown.
void tst_TableOperations::run(const QString &sql)
{
    const Value v = call(QStringLiteral("RUNSQL"), params({{"sql", Value::text(sql)}}));
    QVERIFY2(v.kind() == Value::Kind::Boolean && v.asBoolean(), qPrintable(v.toString()));
}

// A non-record-set answer is only warned about, so the caller's comparison reports the mismatch.
RecordSet tst_TableOperations::rows(const QString &sql)
{
    const Value v = call(QStringLiteral("SELECT"), params({{"sql", Value::text(sql)}}));
    if (v.kind() != Value::Kind::RecordSet)
        qWarning("%s", qPrintable(v.toString()));
    return v.asRecordSet();
}

bool tst_TableOperations::tableExists(const QString &name)
{
    // Doubles single quotes so the name fits in a SQL literal: O'x becomes O''x.
    const QString quoted = QString(name).replace(u'\'', QStringLiteral("''"));
    // Compares lower-cased names, so T_SEAT and t_seat count as one table on either back end.
    const QString sql = m_backend == ServiceProcess::Backend::Sqlite
        ? QStringLiteral("select count(*) from sqlite_schema where lower(name) = lower('%1')").arg(quoted)
        : QStringLiteral("select count(*) from pg_class where lower(relname) = lower('%1')").arg(quoted);
    // The first cell holds the count; more than zero means the table exists.
    return rows(sql).value(0, 0).asInteger() > 0;
}

// Joins cells with "|" and rows with newlines, and writes nulls as NULL so they differ from empty
// text: the row of 1005 reads "1005|钱七|NULL|NULL|2".
QString tst_TableOperations::fingerprint(const QString &sql)
{
    const RecordSet rs = rows(sql);
    QStringList lines;
    for (qsizetype r = 0; r < rs.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < rs.columnCount(); ++c)
            cells.append(rs.isNull(r, c) ? QStringLiteral("NULL") : rs.value(r, c).toString());
        lines.append(cells.join(u'|'));
    }
    return lines.join(u'\n');
}

// Each of the four calls goes through m_anyone and must be refused with the administrator-only
// text before anything is written.
void tst_TableOperations::onlyWithTheAdministratorsToken()
{
    const QString adminOnly = QStringLiteral("需要管理员令牌");
    const QList<std::pair<QString, Record>> calls = {
        {"sysfunction", method3("t_new", "select kh from t_seat")},
        {"sysfunction", method4("t_new", rows("select kh from t_seat"))},
        {"sysfunction", method5("select ksh, newroom from t_plan", "select kh, room from t_seat", "kh=ksh", "room=newroom")},
        {"RESHAPE", reshapeParams("select room, grp, seat from t_seat", "room", "seat")},
    };
    // Taken before the calls, so any change to t_seat shows.
    const QString before = seats();
    for (const auto &[function, p] : calls) {
        const Value v = m_anyone.call(function, p);
        QVERIFY2(v.kind() == Value::Kind::Exception && v.toString().contains(adminOnly), qPrintable(v.toString()));
    }
    QVERIFY(!tableExists("t_new"));
    QCOMPARE(seats(), before);
    // The service log must record the refusal as well.
    QVERIFY(m_service.log().contains("call sysfunction -> refused (administrator's token missing)"));
}

void tst_TableOperations::queryToNewTable()
{
    // Constant items are split at commas and newlines with spaces round "=" dropped, so each row
    // gains prj, 批次 and empty, the last holding empty text, as the fingerprint below shows.
    const Value v = call("sysfunction", method3("t_new", "select kh, name, seat from t_seat where grp = 1 order by kh",
                                                "PRJ=650e581b, 批次 = 第一批\nEMPTY="));
    QVERIFY2(v.kind() == Value::Kind::Boolean && v.asBoolean(), qPrintable(v.toString()));
    const RecordSet rs = rows("select * from t_new order by kh");
    QStringList names;
    for (const Column &c : rs.columns())
        names.append(c.name);
    // PostgreSQL spells new names as it spells unquoted ones, in lower case.
    QCOMPARE(names.join(u',').toLower(), QStringLiteral("kh,name,seat,prj,批次,empty"));
    // Column type and size of kh carry over from t_seat, whose kh is VARCHAR(10).
    QCOMPARE(rs.columns().at(0).type, 24);
    QCOMPARE(rs.columns().at(0).size, 10);
    QCOMPARE(rs.columns().at(2).type, 3);
    QCOMPARE(fingerprint("select * from t_new order by kh"),
             QStringLiteral("1001|张三|1|650e581b|第一批|\n1002|李四|2|650e581b|第一批|\n1003|O'Neil|1|650e581b|第一批|"));
    // Group 1 has three pupils, 1001 to 1003, hence 3 rows written.
    QVERIFY(m_service.log().contains("call sysfunction -> boolean, 3 rows written, "));

    // A query without rows gives the columns and no rows.
    QVERIFY(call("sysfunction", method3("t_empty", "select kh, seat from t_seat where 1 = 0")).asBoolean());
    QCOMPARE(rows("select * from t_empty").columnCount(), 2);
    QCOMPARE(rows("select * from t_empty").rowCount(), 0);
}

void tst_TableOperations::newTableRefusals_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("constValues");
    QTest::addColumn<QString>("text");
    // A valid query, so in the name rows only the name is at fault.
    const QString ok = QStringLiteral("select kh, name from t_seat");
    QTest::addRow("existing table") << "t_seat" << ok << "" << "表 t_seat 已存在，不能覆盖";
    QTest::addRow("existing table in other letter case") << "T_SEAT" << ok << "" << "表 T_SEAT 已存在，不能覆盖";
    // Rows with an empty expected text only require an exception, since contains("") always holds.
    QTest::addRow("name with a quote") << "t_new\"; drop table t_seat; --" << ok << "" << "只能由字母、数字和下划线组成";
    QTest::addRow("name with a semicolon") << "t_new;drop" << ok << "" << "只能由字母、数字和下划线组成";
    QTest::addRow("name with a space") << "t new" << ok << "" << "只能由字母、数字和下划线组成";
    QTest::addRow("name with a dot") << "main.t_new" << ok << "" << "只能由字母、数字和下划线组成";
    QTest::addRow("name starting with a digit") << "1t" << ok << "" << "只能由字母、数字和下划线组成";
    QTest::addRow("empty name") << "" << ok << "" << "TBNAME 为空";
    QTest::addRow("name of the database's own") << "sqlite_new" << ok << "" << "归数据库自用";
    // Sixty-four one-byte letters are one byte past the 63-byte limit.
    QTest::addRow("name of 64 bytes") << QString(64, u'n') << ok << "" << "超过 63 字节";
    QTest::addRow("a delete as the query") << "t_new" << "delete from t_seat" << "" << "";
    QTest::addRow("an update as the query") << "t_new" << "update t_seat set room = 'x'" << "" << "";
    QTest::addRow("a second statement") << "t_new" << "select kh from t_seat; delete from t_seat" << "" << "";
    QTest::addRow("a create as the query") << "t_new" << "create table t_x (a integer)" << "" << "";
    // The alias KH clashes with kh once letter case is ignored.
    QTest::addRow("a column name twice") << "t_new" << "select kh, name as KH from t_seat" << "" << "重复（不分大小写）";
    QTest::addRow("a constant named like a column") << "t_new" << ok << "NAME=x" << "字段 NAME 重复";
    QTest::addRow("a constant without =") << "t_new" << ok << "PRJ" << "CONSTVALUE 的项“PRJ”应为 名称=值";
    QTest::addRow("a constant with a quote in its name") << "t_new" << ok << "a\"b=1" << "含有引号或控制字符";
    // Five copies of five rows give 5^5 = 3125 rows, above the 2000 set by --max-rows.
    QTest::addRow("more rows than the limit") << "t_new" << "select a.kh from t_seat a, t_seat b, t_seat c, t_seat d, t_seat e"
                                              << "" << "查询结果超过 2000 行的上限";
}

// After a refusal t_seat is unchanged and neither t_new nor the t_x of the create row exists.
void tst_TableOperations::newTableRefusals()
{
    QFETCH(QString, table);
    QFETCH(QString, sql);
    QFETCH(QString, constValues);
    QFETCH(QString, text);
    const QString before = seats();
    const Value v = call("sysfunction", method3(table, sql, constValues));
    QVERIFY2(v.kind() == Value::Kind::Exception, qPrintable(v.toString()));
    QVERIFY2(v.toString().contains(text), qPrintable(v.toString()));
    QCOMPARE(seats(), before);
    QVERIFY(!tableExists("t_new"));
    QVERIFY(!tableExists("t_x"));
}

void tst_TableOperations::recordSetToNewTable()
{
    // One column of each kind of field a table saves, and a row of nulls.
    RecordSet rs({Column{"s8", 1, 8}, Column{"wide", 24, 10, true}, Column{"memo", 24, 0}, Column{"n", 3},
                  Column{"big", 25}, Column{"flag", 5}, Column{"x", 6}, Column{"money", 7}, Column{"day", 9},
                  Column{"at", 11}, Column{"pic", 15}});
    // Kept to compare the time column at full precision later.
    const QDateTime at(QDate(2024, 5, 25), QTime(8, 30, 15), Qt::UTC);
    rs.appendRow(std::vector<Value>{Value::string("abc"), Value::text("王'小;明\""), Value::string(QString("长文本").toUtf8()),
                                    Value::integer(-7), Value::integer(9000000000LL), Value::boolean(true), Value::floating(2.5),
                                    Value::currency(125000), Value::dateTime(QDateTime(QDate(2024, 5, 26), QTime(0, 0), Qt::UTC)),
                                    Value::dateTime(at), Value::bytes(QByteArray("\x00\x01\xff", 3))});
    // Only two of eleven cells are given: a null, then "x"; the rest are absent.
    rs.appendRow(std::vector<Value>{Value(), Value::text("x")});
    const Value v = call("sysfunction", method4("t_types", rs));
    QVERIFY2(v.kind() == Value::Kind::Boolean && v.asBoolean(), qPrintable(v.toString()));

    // Orders the row with n = -7 first and the null-n row last, whatever each back end does with
    // nulls.
    const RecordSet back = rows("select * from t_types order by n is null, n");
    QCOMPARE(back.rowCount(), 2);
    // The money column comes back as type 7 on SQLite but 6 on PostgreSQL; every other column is
    // the same on both.
    const QList<int> types{24, 24, 24, 3, 25, 5, 6, m_backend == ServiceProcess::Backend::Sqlite ? 7 : 6, 9, 11, 15};
    for (int c = 0; c < back.columnCount(); ++c)
        QVERIFY2(back.columns().at(c).type == types.at(c), qPrintable(back.columns().at(c).name));
    // Sizes 8 and 10 survive from the columns sent.
    QCOMPARE(back.columns().at(0).size, 8);
    QCOMPARE(back.columns().at(1).size, 10);
    QCOMPARE(back.value(0, 0).toString(), QStringLiteral("abc"));
    QCOMPARE(back.value(0, 1).toString(), QStringLiteral("王'小;明\""));
    QCOMPARE(back.value(0, 2).toString(), QStringLiteral("长文本"));
    QCOMPARE(back.value(0, 3).asInteger(), -7);
    QCOMPARE(back.value(0, 4).asInteger(), 9000000000LL);
    QCOMPARE(back.value(0, 5), Value::boolean(true));
    QCOMPARE(back.value(0, 6).asFloat(), 2.5);
    QCOMPARE(back.value(0, 7).toString(), QStringLiteral("12.5"));
    // Only the date of the day column is compared.
    QCOMPARE(back.value(0, 8).asDateTime().date(), QDate(2024, 5, 26));
    QCOMPARE(back.value(0, 9).asDateTime(), at);
    QCOMPARE(back.value(0, 10).asBytes(), QByteArray("\x00\x01\xff", 3));
    // Absent cells stay null, not empty.
    QVERIFY(back.isNull(1, 0));
    for (int c = 2; c < back.columnCount(); ++c)
        QVERIFY(back.isNull(1, c));
}

void tst_TableOperations::emptyRecordSetGivesColumnsOnly()
{
    // A record set with columns and no rows still creates the table.
    QVERIFY(call("sysfunction", method4("t_empty", RecordSet({Column{"a", 24, 5}, Column{"b", 3}}))).asBoolean());
    const RecordSet back = rows("select * from t_empty");
    QCOMPARE(back.columnCount(), 2);
    QCOMPARE(back.rowCount(), 0);
    QCOMPARE(back.columns().at(1).type, 3);
}

void tst_TableOperations::recordSetRefusals_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<RecordSet>("rows");
    QTest::addColumn<QString>("text");
    // One single-row set reused by rows where only the name or the table is at fault.
    RecordSet one({Column{"a", 3}});
    one.appendRow(std::vector<Value>{Value::integer(1)});
    QTest::addRow("existing table") << "t_plan" << one << "表 t_plan 已存在，不能覆盖";
    QTest::addRow("hostile name") << "x\"); drop table t_seat; --" << one << "只能由字母、数字和下划线组成";
    RecordSet many({Column{"a", 3}});
    // 2001 rows, one past the 2000-row limit.
    for (int i = 0; i < 2001; ++i)
        many.appendRow(std::vector<Value>{Value::integer(i)});
    QTest::addRow("more rows than the limit") << "t_big" << many << "TBVALUE 的 2001 行超过 2000 行的上限";
    QTest::addRow("no columns") << "t_bad" << RecordSet() << "新表没有字段";
    QTest::addRow("a column of a record-set type") << "t_bad" << RecordSet({Column{"a", 3}, Column{"nested", 29}})
                                                   << "字段 nested 的类型 29 不能用于建表";
    QTest::addRow("a column name with a quote") << "t_bad" << RecordSet({Column{"a\" integer); drop table t_seat; --", 3}})
                                                << "含有引号或控制字符";
    QTest::addRow("two columns of one name") << "t_bad" << RecordSet({Column{"a", 3}, Column{"A", 24, 5}}) << "字段 A 重复";
}

// Besides t_seat, t_plan must still hold its 3 rows, so the existing-table row did not overwrite
// it.
void tst_TableOperations::recordSetRefusals()
{
    QFETCH(QString, table);
    QFETCH(RecordSet, rows);
    QFETCH(QString, text);
    const QString before = seats();
    const Value v = call("sysfunction", method4(table, rows));
    QVERIFY2(v.kind() == Value::Kind::Exception && v.toString().contains(text), qPrintable(v.toString()));
    QCOMPARE(seats(), before);
    // this-> is needed because the fetched local rows hides the member function.
    QCOMPARE(this->rows("select count(*) from t_plan").value(0, 0).asInteger(), 3);
    // "x" is the leading part of the hostile name, checked in case it had been cut at the quote.
    for (const char *name : {"t_big", "t_bad", "x"})
        QVERIFY(!tableExists(QString::fromLatin1(name)));
}

void tst_TableOperations::failurePartWayLeavesNoTable()
{
    if (m_backend == ServiceProcess::Backend::Sqlite)
        QSKIP("SQLite stores any value in any column: no row can fail part-way on it");
    // The table is created and hundreds of rows are in before row 1500 cannot be stored.
    RecordSet rs({Column{"n", 3}, Column{"t", 24, 10}});
    // Row 1500 puts text in the integer column n.
    for (int i = 0; i < 1600; ++i)
        rs.appendRow(std::vector<Value>{i == 1500 ? Value::text("not a number") : Value::integer(i), Value::text("r")});
    const Value v = call("sysfunction", method4("t_bad", rs));
    QVERIFY2(v.kind() == Value::Kind::Exception, qPrintable(v.toString()));
    // The table must be gone, so its creation and the rows already inserted are undone together.
    QVERIFY(!tableExists("t_bad"));
}

void tst_TableOperations::merge()
{
    // Written: t_seat, the table rsql reads; 1001 and 1003 match; 9999 matches nothing.
    Value v = call("sysfunction", method5("select ksh, newroom, newseat from t_plan", "select kh, room, seat from t_seat where grp = 1",
                                          "kh=ksh", "room=newroom, seat=newseat"));
    QVERIFY2(v.kind() == Value::Kind::Boolean && v.asBoolean(), qPrintable(v.toString()));
    QCOMPARE(seats(), QStringLiteral("1001|张三|201|11|1\n1002|李四|101|2|1\n1003|O'Neil|202|12|1\n1004|赵六|102|2|2\n1005|钱七|NULL|NULL|2"));
    QVERIFY(m_service.log().contains("call sysfunction -> boolean, 2 rows written, "));

    // Same names on both sides, and a row of rsql outside lsql untouched.
    v = call("sysfunction", method5("select kh, 'X' as room from t_seat where kh = '1005'", "select kh, room from t_seat", "kh", "room"));
    QVERIFY2(v.asBoolean(), qPrintable(v.toString()));
    QCOMPARE(fingerprint("select room from t_seat where kh in ('1004', '1005') order by kh"), QStringLiteral("102\nX"));
}

void tst_TableOperations::mergeRefusals_data()
{
    QTest::addColumn<QString>("lsql");
    QTest::addColumn<QString>("rsql");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("writes");
    QTest::addColumn<QString>("text");
    const QString l = QStringLiteral("select ksh, newroom from t_plan");
    const QString r = QStringLiteral("select kh, room, grp from t_seat");
    // grp 1 in rsql covers 1001, 1002 and 1003, so the one lsql row matches three.
    QTest::addRow("an lsql row matching two rows") << "select 1 as grp, 'X' as room" << r << "grp" << "room" << "lsql 的第 1 行在 rsql 中匹配到 3 行";
    // The union adds a second lsql row for 1001, so two rows aim at one rsql row.
    QTest::addRow("two lsql rows on one row") << "select ksh, newroom from t_plan union all select '1001', 'Y'" << r
                                              << "kh=ksh" << "room=newroom" << "匹配到 rsql 的同一行";
    QTest::addRow("a key not in lsql") << l << r << "kh=nosuch" << "room=newroom" << "keyfields 中的字段 nosuch 不在 lsql 的查询结果中";
    QTest::addRow("a key not in rsql") << l << r << "seat=ksh" << "room=newroom" << "keyfields 中的字段 seat 不在 rsql 的查询结果中";
    // The hostile key and field names are rejected because no query result has a field of that
    // name.
    QTest::addRow("a hostile key") << l << r << "kh\" = kh; drop table t_seat; --=ksh" << "room=newroom" << "不在 rsql 的查询结果中";
    QTest::addRow("a hostile written field") << l << r << "kh=ksh" << "room = 'x' --=newroom" << "的查询结果中";
    // upper(room) is computed, so room cannot be traced back to a table field to write.
    QTest::addRow("a written field computed by rsql") << l << "select kh, upper(room) as room from t_seat" << "kh=ksh"
                                                      << "room=newroom" << "不是同一张表的字段";
    // kh and newroom come from different tables, so no single table can be updated.
    QTest::addRow("fields of two tables") << l << "select s.kh, p.newroom from t_seat s join t_plan p on p.ksh = s.kh"
                                          << "kh=ksh" << "newroom" << "不是同一张表的字段";
    QTest::addRow("writing a key") << l << r << "kh=ksh" << "kh=newroom" << "writefields 不能写关键字段 kh";
    QTest::addRow("no keys") << l << r << "" << "room=newroom" << "keyfields 为空";
    QTest::addRow("a delete as lsql") << "delete from t_plan" << r << "kh=ksh" << "room=newroom" << "";
    QTest::addRow("an update as rsql") << l << "update t_seat set room = 'x'" << "kh=ksh" << "room=newroom" << "";
}

// A refused merge must leave both t_seat and t_plan unchanged.
void tst_TableOperations::mergeRefusals()
{
    QFETCH(QString, lsql);
    QFETCH(QString, rsql);
    QFETCH(QString, keys);
    QFETCH(QString, writes);
    QFETCH(QString, text);
    const QString before = seats();
    const QString plan = fingerprint("select * from t_plan order by ksh");
    const Value v = call("sysfunction", method5(lsql, rsql, keys, writes));
    QVERIFY2(v.kind() == Value::Kind::Exception && v.toString().contains(text), qPrintable(v.toString()));
    QCOMPARE(seats(), before);
    QCOMPARE(fingerprint("select * from t_plan order by ksh"), plan);
}

void tst_TableOperations::mergeFailingPartWayWritesNothing()
{
    // rsql sees one row of 1002, but t_seat gets a second one: the update of 1001 runs, the one of 1002
    // finds two rows, and the whole merge is undone.
    run("CREATE TABLE t_bad (kh VARCHAR(10), room VARCHAR(10), grp INTEGER); "
        "INSERT INTO t_bad VALUES ('1001', 'A', 1), ('1002', 'B', 1), ('1002', 'B', 2);");
    // rsql sees one 1002 row through grp = 1, yet the update keyed on kh alone hits two rows of
    // t_bad.
    const Value v = call("sysfunction", method5("select '1001' as kh, 'X' as room union all select '1002', 'Y'",
                                                "select kh, room from t_bad where grp = 1", "kh", "room"));
    QVERIFY2(v.kind() == Value::Kind::Exception && v.toString().contains("应恰好 1 行；合并已全部撤销"), qPrintable(v.toString()));
    // 1001 keeps room A, so its update, which did run, was undone with the rest.
    QCOMPARE(fingerprint("select kh, room, grp from t_bad order by kh, grp"), QStringLiteral("1001|A|1\n1002|B|1\n1002|B|2"));
}

void tst_TableOperations::reshape()
{
    run("DROP TABLE IF EXISTS t_pupil; CREATE TABLE t_pupil (room VARCHAR(10), gender VARCHAR(2), kh VARCHAR(10)); "
        "INSERT INTO t_pupil VALUES ('101', '男', 'a'), ('101', '女', 'b'), ('101', '男', 'c'), ('102', '女', 'd'), "
        "('103', NULL, 'e');");
    // Counts pupils per room and gender; room stays a row key, rs fills the cells, and the
    // remaining column, gender, gives the column titles.
    const Value v = call("RESHAPE", reshapeParams("select room, gender, count(*) as rs from t_pupil group by room, gender "
                                                  "order by room, gender desc", "room", "rs"));
    QVERIFY2(v.kind() == Value::Kind::Record, qPrintable(v.toString()));
    const RecordSet rs = v.asRecord().value(u"dataset").asRecordSet();
    QStringList names;
    for (const Column &c : rs.columns())
        names.append(c.name);
    // Titles in the order the query first shows them; a null title reads "(空)".
    const QStringList titles{"男", "女", "(空)"};
    QCOMPARE(names, QStringList{"room"} + titles);
    QCOMPARE(v.asRecord().value(u"tbtitles").toString(), titles.join("\r\n"));
    QCOMPARE(rs.rowCount(), 3);
    QCOMPARE(rs.value(0, 0).toString(), QStringLiteral("101"));
    // Room 101 has two 男 and one 女 and no null gender, so its third title cell is null.
    QCOMPARE(rs.value(0, 1).asInteger(), 2);
    QCOMPARE(rs.value(0, 2).asInteger(), 1);
    QVERIFY(rs.isNull(0, 3));
    // Room 102 has only one 女; room 103 has one pupil of null gender, under "(空)".
    QVERIFY(rs.isNull(1, 1));
    QCOMPARE(rs.value(1, 2).asInteger(), 1);
    QCOMPARE(rs.value(2, 3).asInteger(), 1);
    // Columns made from one value field share a type.
    QCOMPARE(rs.columns().at(1).type, rs.columns().at(3).type);
}

void tst_TableOperations::reshapeRefusals_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    // Rooms 101 and 102 each hold two grp-1 pupils, so (101, 1) would need two seats in one cell.
    QTest::addRow("two rows for one cell") << "select room, grp, seat from t_seat" << "room" << "seat" << "请先在查询中汇总";
    // After room and seat no column is left to give titles.
    QTest::addRow("no column left for titles") << "select room, seat from t_seat" << "room" << "seat" << "现有 0 列";
    // grp and kh both remain, one too many for titles.
    QTest::addRow("two columns left") << "select room, grp, kh, seat from t_seat" << "room" << "seat" << "现有 2 列";
    QTest::addRow("value among the groups") << "select room, grp, seat from t_seat" << "room,seat" << "seat" << "也在 GROUPFDS 中";
    QTest::addRow("two value fields") << "select room, grp, seat from t_seat" << "room" << "seat,grp" << "恰好指定一个数值字段";
    QTest::addRow("unknown group field") << "select room, grp, seat from t_seat" << "nosuch" << "seat" << "GROUPFDS 中的字段 nosuch";
    // The title column holds "room", clashing with the group column room.
    QTest::addRow("a title equal to a group") << "select room, 'room' as t, seat from t_seat where kh = '1001'" << "room" << "seat"
                                              << "字段 room 重复";
    QTest::addRow("an update as the query") << "update t_seat set room = 'x'" << "room" << "seat" << "";
}

void tst_TableOperations::reshapeRefusals()
{
    QFETCH(QString, sql);
    QFETCH(QString, groups);
    QFETCH(QString, value);
    QFETCH(QString, text);
    const QString before = seats();
    const Value v = call("RESHAPE", reshapeParams(sql, groups, value));
    QVERIFY2(v.kind() == Value::Kind::Exception && v.toString().contains(text), qPrintable(v.toString()));
    QCOMPARE(seats(), before);
}

// Runs the whole class once per back end and returns the summed failure count, so any failure on
// either makes the exit code non-zero.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (auto backend : {ServiceProcess::Backend::Sqlite, ServiceProcess::Backend::Postgres}) {
        tst_TableOperations test(backend);
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}

#include "tst_tableoperations.moc"
