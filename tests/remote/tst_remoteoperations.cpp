/*
 * Runs each server-side operation of TRtcMemDataSetII (a new table from a query, a local table
 * saved as a new server table, one query's values merged into another, a grouped query reshaped
 * into columns) against a real kwservice under the open policy, then reads the server's tables
 * back through a second remote table. main runs the whole suite once on SQLite and once on
 * PostgreSQL, each instance with its own service. init rebuilds the pupil table and gives fresh
 * scripted prompts before every test, so no test depends on another's leftovers.
 */
#include "uRtcMemDataSetII.h"

#include "ClientModule.h"
#include "HttpClient.h"
#include "ScriptedPrompts.h"
#include "ServiceProcess.h"

#include <QTest>
#include <QtEndian>

using kw::data::DataSetEvent;
using kw::data::FieldKind;
using kw::data::FieldType;
using kw::sys::Answer;
using kw::test::ServiceProcess;

namespace {

// The text every operation throws when no client module is set; withoutClient compares each
// operation's message with it.
const QString kNoClient = QStringLiteral("未配置远程连接属性");

// A picture as the desktop's image fields store it: the 8-byte header, then the image.
QByteArray withGraphicHeader(const QByteArray &image)
{
    // Eight bytes: a 16-bit 1, a 16-bit 256 and the 32-bit image length, all little-endian; for
    // the 20-byte kImage the result is 28 bytes with 20 in bytes 4 to 7.
    QByteArray header(8, '\0');
    auto *p = reinterpret_cast<uchar *>(header.data());
    qToLittleEndian<quint16>(1, p);
    qToLittleEndian<quint16>(256, p + 2);
    qToLittleEndian<quint32>(quint32(image.size()), p + 4);
    return header + image;
}

// The length 20 covers the literal's characters exactly, so the array holds no terminating zero.
const QByteArray kImage("\x89PNG\r\n\x1a\n-image-bytes", 20);

} // namespace

/// The remote table's server-side table operations, each through a real kwservice on one back end,
/// with the resulting server table read back through another remote table.
class tst_RemoteOperations : public QObject
{
    Q_OBJECT

public:
    // The back end is fixed per instance; main builds one instance per back end.
    explicit tst_RemoteOperations(ServiceProcess::Backend backend) : m_backend(backend) {}

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void withoutClient();
    void excuteSqlToNewTb();
    void saveTonewtb();
    void saveTonewtbOfAnEmptyTable();
    void mertTb();
    void reShape();
    void reShapeAsksFirst_data();
    void reShapeAsksFirst();
    void failuresUseTheTableTexts();

private:
    std::unique_ptr<TRtcMemDataSetII> opened(const QString &sql, const QString &tbname = QString());
    void exec(const QString &sql);
    bool tableExists(const QString &name);

    ServiceProcess::Backend m_backend;
    // The operations themselves are under test here, on tables of the test's own making.
    ServiceProcess m_service{{QStringLiteral("--policy"), QStringLiteral("open")}};
    kw::rpc::HttpClient m_http;
    // Sends its calls through m_http; initTestCase connects the two once the service's address is
    // known.
    kw::rpc::ClientModule m_module;
    // Recreated in init, so each test starts with no scripted answers and no recorded questions.
    std::unique_ptr<kw::sys::ScriptedPrompts> m_prompts;
};

void tst_RemoteOperations::initTestCase()
{
    // A skip here skips every test of this back end's instance; the SQLite run still counts.
    if (m_backend == ServiceProcess::Backend::Postgres && !ServiceProcess::postgresAvailable())
        QSKIP("KW_TEST_PG_URL is not set: no PostgreSQL cluster for this run (scripts/test starts one)");
    QString error;
    QVERIFY2(m_service.start(m_backend, &error), qPrintable(error));
    // The service's address is known only after start succeeds, so the client is pointed at it
    // here.
    m_http.setServerUrl(m_service.baseUrl());
    m_module.setClient(&m_http);
    qInfo("back end: %s", m_backend == ServiceProcess::Backend::Sqlite ? "SQLite" : "PostgreSQL");
}

void tst_RemoteOperations::cleanupTestCase()
{
    m_service.stop();
}

void tst_RemoteOperations::init()
{
    m_prompts = std::make_unique<kw::sys::ScriptedPrompts>();
    // Every test starts from the same four pupils: room 101 holds two 男 rows and one 女, room 102
    // one 女, and the doubled apostrophe stores O'Neil 王 with a single quote. t_out and t_empty are
    // dropped so tests that create them find nothing left over.
    exec(QStringLiteral(
        "DROP TABLE IF EXISTS t_out; DROP TABLE IF EXISTS t_empty; DROP TABLE IF EXISTS t_pupil; "
        "CREATE TABLE t_pupil (_id VARCHAR(24) PRIMARY KEY, kh VARCHAR(10), name VARCHAR(20), room VARCHAR(10), gender VARCHAR(2)); "
        "INSERT INTO t_pupil VALUES ('p1', '1001', '张三', '101', '男'), ('p2', '1002', '李四', '101', '女'), "
        "('p3', '1003', 'O''Neil 王', '101', '男'), ('p4', '1004', '赵六', '102', '女');"));
}

// Opens at once, so the returned table is already loaded or the call has thrown; tbname is needed
// only where a test saves back.
std::unique_ptr<TRtcMemDataSetII> tst_RemoteOperations::opened(const QString &sql, const QString &tbname)
{
    auto t = std::make_unique<TRtcMemDataSetII>();
    t->setName(QStringLiteral("probe"));
    t->setRtcCl(&m_module);
    t->setSql(sql);
    t->setTbname(tbname);
    t->Opentb();
    return t;
}

// A throwaway table is enough to run statements; an error thrown by runRemoteSql reaches the
// calling test.
void tst_RemoteOperations::exec(const QString &sql)
{
    TRtcMemDataSetII runner;
    runner.setRtcCl(&m_module);
    runner.runRemoteSql(sql);
}

bool tst_RemoteOperations::tableExists(const QString &name)
{
    // Each back end lists its tables in a different catalog, so the query is picked by back end;
    // the name is put into the text as given.
    const QString sql = m_backend == ServiceProcess::Backend::Sqlite
        ? QStringLiteral("select count(*) as n from sqlite_schema where name = '%1'").arg(name)
        : QStringLiteral("select count(*) as n from pg_class where relname = '%1'").arg(name);
    return opened(sql)->fieldByName(QStringLiteral("n"))->asInteger() > 0;
}

void tst_RemoteOperations::withoutClient()
{
    TRtcMemDataSetII t;
    t.setSql(QStringLiteral("select room, gender, count(*) as rs from t_pupil group by room, gender"));
    // Each operation gets arguments it would accept with a client, so the missing client is the
    // only reason left to fail.
    const std::vector<std::pair<const char *, std::function<void()>>> operations = {
        {"ExcuteSqlToNewTb", [&] { t.ExcuteSqlToNewTb(QStringLiteral("select * from t_pupil"), QStringLiteral("t_out"), {}); }},
        {"saveTonewtb", [&] { t.saveTonewtb(QStringLiteral("t_out")); }},
        {"MertTb", [&] { t.MertTb(QStringLiteral("select kh from t_pupil"), QStringLiteral("select kh from t_pupil"), "kh", "kh"); }},
        {"ReShape", [&] { t.ReShape(QStringLiteral("room"), QStringLiteral("rs")); }},
    };
    for (const auto &[name, operation] : operations) {
        try {
            operation();
            // Reaching here means the operation returned normally, which fails the test.
            QFAIL(name);
        } catch (const kw::Error &e) {
            QCOMPARE(e.message(), kNoClient);
        }
    }
    // Nothing reached the server, and after four failures the table's internal report is still
    // empty.
    QVERIFY(!tableExists(QStringLiteral("t_out")));
    QCOMPARE(t.checkSanity(), QString());
}

void tst_RemoteOperations::excuteSqlToNewTb()
{
    auto t = opened(QStringLiteral("select kh, name from t_pupil order by kh"));
    // The cursor is moved off the first row so the checks below show the caller's position is
    // kept.
    t->setRecNo(2);
    // The third argument adds one constant column per name=value pair: the query's three columns
    // plus PRJ and 批次, five in all.
    t->ExcuteSqlToNewTb(QStringLiteral("select kh, name, room from t_pupil where room = '101' order by kh"),
                        QStringLiteral("t_out"), QStringLiteral("PRJ=650e581b,批次=第一批"));
    // The table itself is not touched.
    QVERIFY(t->active() && t->RtcDataM.active());
    QCOMPARE(t->recNo(), 2);
    QCOMPARE(t->recordCount(), 4);

    auto back = opened(QStringLiteral("select * from t_out order by kh"));
    QCOMPARE(back->fieldCount(), 5);
    QCOMPARE(back->recordCount(), 3);
    // The new table keeps the 20-character width of t_pupil's name column.
    QCOMPARE(back->fieldByName(QStringLiteral("name"))->size(), 20);
    // Ordered by kh, room 101's rows are 1001, 1002 and 1003, so row 3 is the name with the
    // apostrophe.
    back->setRecNo(3);
    QCOMPARE(back->fieldByName(QStringLiteral("name"))->asString(), QStringLiteral("O'Neil 王"));
    QCOMPARE(back->fieldByName(QStringLiteral("PRJ"))->asString(), QStringLiteral("650e581b"));
    QCOMPARE(back->fieldByName(QStringLiteral("批次"))->asString(), QStringLiteral("第一批"));
}

void tst_RemoteOperations::saveTonewtb()
{
    TRtcMemDataSetII t;
    t.setName(QStringLiteral("local"));
    t.setRtcCl(&m_module);
    t.fieldDefs().add(QStringLiteral("ID"), FieldType::Integer);
    t.fieldDefs().add(QStringLiteral("NAME"), FieldType::String, 20);
    t.fieldDefs().add(QStringLiteral("NOTE"), FieldType::Memo);
    t.fieldDefs().add(QStringLiteral("WNOTE"), FieldType::WideMemo);
    t.fieldDefs().add(QStringLiteral("SCORE"), FieldType::Float);
    t.fieldDefs().add(QStringLiteral("PIC"), FieldType::Graphic);
    t.fieldDefs().add(QStringLiteral("RAW"), FieldType::Blob);
    t.addField(QStringLiteral("CALC"), FieldType::Integer, 0, FieldKind::Calculated);
    t.addField(QStringLiteral("CMEMO"), FieldType::Memo, 0, FieldKind::Calculated);
    // Calculated fields are filled by this handler, not stored with the rows.
    t.setHandler(DataSetEvent::OnCalcFields, [](kw::data::DataSet &ds) {
        ds.fieldByName(QStringLiteral("CALC"))->setAsInteger(ds.fieldByName(QStringLiteral("ID"))->asInteger() * 10);
        ds.fieldByName(QStringLiteral("CMEMO"))->setAsString(QStringLiteral("算出的"));
    });
    t.createTable();
    t.open();
    // Appends one row; a null pic leaves PIC and RAW unset, otherwise RAW always gets the headed
    // image so the two blob kinds can be compared.
    const auto row = [&](int id, const QVariant &name, const QVariant &note, const QVariant &score, const QByteArray &pic) {
        t.append();
        t.fieldByName(QStringLiteral("ID"))->setAsInteger(id);
        t.fieldByName(QStringLiteral("NAME"))->setValue(name);
        t.fieldByName(QStringLiteral("NOTE"))->setValue(note);
        t.fieldByName(QStringLiteral("WNOTE"))->setValue(note);
        t.fieldByName(QStringLiteral("SCORE"))->setValue(score);
        if (!pic.isNull()) {
            t.fieldByName(QStringLiteral("PIC"))->setAsBytes(pic);
            t.fieldByName(QStringLiteral("RAW"))->setAsBytes(withGraphicHeader(kImage));
        }
        t.post();
    };
    row(1, QStringLiteral("张三"), QStringLiteral("第一行\r\n第二行"), 90.5, withGraphicHeader(kImage));
    row(2, QVariant(), QVariant(), QVariant(), QByteArray());                  // nulls stay absent
    row(3, QString(), QString(), 0.0, kImage);                                 // empty and zero are values; no header
    // The cursor is left mid-table: saveTonewtb walks every row and ends at eof whatever the
    // start.
    t.setRecNo(2);

    t.saveTonewtb(QStringLiteral("t_out"));
    QVERIFY(t.eof());
    QCOMPARE(t.recordCount(), 3);

    auto back = opened(QStringLiteral("select * from t_out order by ID"));
    QStringList names;
    for (int i = 0; i < back->fieldCount(); ++i)
        names.append(back->field(i)->fieldName());
    // In the table's field order (its added fields first): CALC is not sent; the calculated memo is
    // declared, without values. Names compare as the client matches them, ignoring letter case.
    QCOMPARE(names.join(u',').toUpper(), QStringLiteral("CMEMO,ID,NAME,NOTE,WNOTE,SCORE,PIC,RAW"));
    // The memo field arrives on the server as a wide string column.
    QCOMPARE(back->fieldByName(QStringLiteral("NOTE"))->dataType(), FieldType::WideString);
    QCOMPARE(back->fieldByName(QStringLiteral("NAME"))->size(), 20);
    QCOMPARE(back->recordCount(), 3);
    back->first();
    QCOMPARE(back->fieldByName(QStringLiteral("NAME"))->asString(), QStringLiteral("张三"));
    QCOMPARE(back->fieldByName(QStringLiteral("NOTE"))->asString(), QStringLiteral("第一行\r\n第二行"));
    QCOMPARE(back->fieldByName(QStringLiteral("WNOTE"))->asString(), QStringLiteral("第一行\r\n第二行"));
    QCOMPARE(back->fieldByName(QStringLiteral("SCORE"))->asFloat(), 90.5);
    // The header of a picture is left behind; a plain blob keeps every byte.
    QCOMPARE(back->fieldByName(QStringLiteral("PIC"))->asBytes(), kImage);
    QCOMPARE(back->fieldByName(QStringLiteral("RAW"))->asBytes(), withGraphicHeader(kImage));
    QVERIFY(back->fieldByName(QStringLiteral("CMEMO"))->isNull());
    back->next();
    for (const char *field : {"NAME", "NOTE", "WNOTE", "SCORE", "PIC", "RAW", "CMEMO"})
        QVERIFY2(back->fieldByName(QString::fromLatin1(field))->isNull(), field);
    // Row 3 holds an empty string and 0.0, values that must come back not null; its PIC had no
    // header, so it is stored unchanged.
    back->next();
    QVERIFY(!back->fieldByName(QStringLiteral("NAME"))->isNull());
    QCOMPARE(back->fieldByName(QStringLiteral("NAME"))->asString(), QString());
    QVERIFY(!back->fieldByName(QStringLiteral("SCORE"))->isNull());
    QCOMPARE(back->fieldByName(QStringLiteral("PIC"))->asBytes(), kImage);

    // An existing table is never overwritten.
    try {
        // A second save to the same name must fail on the server, and the first save's three rows
        // stay.
        t.saveTonewtb(QStringLiteral("t_out"));
        QFAIL("saved over an existing table");
    } catch (const kw::Error &e) {
        QCOMPARE(e.message(), QStringLiteral("调用远程服务器失败:\r表 t_out 已存在，不能覆盖"));
    }
    QCOMPARE(opened(QStringLiteral("select * from t_out"))->recordCount(), 3);
}

void tst_RemoteOperations::saveTonewtbOfAnEmptyTable()
{
    // where 1 = 0 yields the two columns and no rows.
    auto t = opened(QStringLiteral("select kh, name from t_pupil where 1 = 0"));
    QVERIFY(t->active() && t->isEmpty());
    // Saving an empty table still creates the table, with its columns and no rows.
    t->saveTonewtb(QStringLiteral("t_empty"));
    auto back = opened(QStringLiteral("select * from t_empty"));
    QVERIFY(back->active());
    QCOMPARE(back->fieldCount(), 2);
    QCOMPARE(back->recordCount(), 0);
}

void tst_RemoteOperations::mertTb()
{
    // The source maps kh 1001 to room 201 and 1004 to 204; 9999 matches no pupil.
    exec(QStringLiteral("CREATE TABLE t_out (ksh VARCHAR(10), newroom VARCHAR(10)); "
                        "INSERT INTO t_out VALUES ('1001', '201'), ('1004', '204'), ('9999', '999');"));
    TRtcMemDataSetII t;
    t.setRtcCl(&m_module);
    // kh=ksh pairs the target's key with the source's, and room=newroom says which target column
    // takes which source value.
    t.MertTb(QStringLiteral("select ksh, newroom from t_out"), QStringLiteral("select kh, room from t_pupil"),
             QStringLiteral("kh=ksh"), QStringLiteral("room=newroom"));
    auto back = opened(QStringLiteral("select kh, room from t_pupil order by kh"));
    QStringList rooms;
    for (back->first(); !back->eof(); back->next())
        rooms.append(back->fieldByName(QStringLiteral("room"))->asString());
    // In kh order: 1001 gets 201, 1002 and 1003 keep 101, 1004 gets 204, and the unmatched 9999
    // adds no row.
    QCOMPARE(rooms, (QStringList{"201", "101", "101", "204"}));
    // MertTb works on the server only; the table it was called on is not opened.
    QVERIFY(!t.active());
}

void tst_RemoteOperations::reShape()
{
    auto t = std::make_unique<TRtcMemDataSetII>();
    t->setRtcCl(&m_module);
    t->setTbname(QStringLiteral("t_pupil"));
    t->setTbcname(QStringLiteral("考场人数"));
    // Grouping gives three rows: 101 男 2, 101 女 1 and 102 女 1, sorted so 男 comes before 女.
    t->setSql(QStringLiteral("select room, gender, count(*) as rs from t_pupil group by room, gender order by room, gender desc"));
    QList<std::tuple<QString, int, int>> reports;
    t->setOnmsg([&](const QString &msg, int type, int position) { reports.append({msg, type, position}); });
    // room stays the row key, each gender value becomes a column filled from rs, leaving one row
    // per room.
    t->ReShape(QStringLiteral("room"), QStringLiteral("rs"));

    QVERIFY(t->active() && t->RtcDataM.active());
    QCOMPARE(t->checkSanity(), QString());
    QStringList names;
    for (int i = 0; i < t->fieldCount(); ++i)
        names.append(t->field(i)->fieldName());
    QCOMPARE(names, (QStringList{"room", "男", "女"}));
    QCOMPARE(t->tbtitles(), QStringLiteral("男\r\n女"));
    QCOMPARE(t->field(1)->displayWidth(), 6); // initFieldSize ran
    t->first();
    QCOMPARE(t->fieldByName(QStringLiteral("男"))->asInteger(), 2);
    QCOMPARE(t->fieldByName(QStringLiteral("女"))->asInteger(), 1);
    t->next();
    // Room 102 has no 男 group, so that cell is null rather than 0.
    QVERIFY(t->fieldByName(QStringLiteral("男"))->isNull());
    QCOMPARE(t->fieldByName(QStringLiteral("女"))->asInteger(), 1);
    QCOMPARE(reports.first(), std::make_tuple(QStringLiteral("打开考场人数[t_pupil]..."), 1, 0));
    // Processing reports rise by one per reshaped row after 50, so two rows end at 52 before the
    // closing 100.
    QCOMPARE(reports.at(reports.size() - 2), std::make_tuple(QStringLiteral("处理数据..."), 2, 52));
    QCOMPARE(reports.last(), std::make_tuple(QStringLiteral("处理数据..."), 2, 100));
}

void tst_RemoteOperations::reShapeAsksFirst_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("saved");
    QTest::addRow("Yes saves before reshaping") << Answer::Yes << "改名";
    QTest::addRow("No drops the change") << Answer::No << "张三";
}

void tst_RemoteOperations::reShapeAsksFirst()
{
    QFETCH(Answer, answer);
    QFETCH(QString, saved);
    // Opened with a tbname so the edit below can be saved back.
    auto t = opened(QStringLiteral("select _id, kh, name from t_pupil order by kh"), QStringLiteral("t_pupil"));
    t->edit();
    t->fieldByName(QStringLiteral("name"))->setAsString(QStringLiteral("改名"));
    t->post();
    // Changing only the SQL leaves the posted edit pending; ReShape has to settle it before
    // reopening.
    t->setSql(QStringLiteral("select room, gender, count(*) as rs from t_pupil group by room, gender"));
    m_prompts->answer(QStringLiteral("数据未保存，保存吗？"), answer);
    t->ReShape(QStringLiteral("room"), QStringLiteral("rs"));
    // Questions are recorded as title|text, and exactly one was asked.
    QCOMPARE(m_prompts->questions(), QStringList{QStringLiteral("保存数据|数据未保存，保存吗？")});
    QVERIFY(t->active());
    // Two rows after reshaping, one per room, whichever the answer.
    QCOMPARE(t->recordCount(), 2);
    // Row 1001's name shows whether the edit reached the server: the new name on Yes, the original
    // on No.
    auto back = opened(QStringLiteral("select name from t_pupil where kh = '1001'"));
    QCOMPARE(back->fieldByName(QStringLiteral("name"))->asString(), saved);
}

void tst_RemoteOperations::failuresUseTheTableTexts()
{
    TRtcMemDataSetII t;
    t.setRtcCl(&m_module);
    // Runs an operation and returns the kw::Error text it throws, or an empty string if it returns
    // normally.
    const auto message = [](const std::function<void()> &operation) {
        try {
            operation();
        } catch (const kw::Error &e) {
            return e.message();
        }
        return QString();
    };
    // Creating a table under an existing name is refused, even when that name is t_pupil.
    QCOMPARE(message([&] { t.ExcuteSqlToNewTb(QStringLiteral("select kh from t_pupil"), QStringLiteral("t_pupil"), {}); }),
             QStringLiteral("调用远程服务器失败:\r表 t_pupil 已存在，不能覆盖"));
    // A statement that is not a query is refused as the source of a new table.
    QVERIFY(message([&] { t.ExcuteSqlToNewTb(QStringLiteral("delete from t_pupil"), QStringLiteral("t_out"), {}); })
                .startsWith(QStringLiteral("调用远程服务器失败:\r")));
    // A table name carrying a second statement is refused as invalid.
    QVERIFY(message([&] { t.ExcuteSqlToNewTb(QStringLiteral("select kh from t_pupil"), QStringLiteral("t_out;drop table t_pupil"), {}); })
                .startsWith(QStringLiteral("调用远程服务器失败:\r表名 t_out;drop table t_pupil 无效")));
    // Key fields that are not plain field names are refused by the service.
    QVERIFY(message([&] { t.MertTb(QStringLiteral("select kh, name from t_pupil"), QStringLiteral("select kh, name from t_pupil"),
                                   QStringLiteral("kh'; drop table t_pupil; --"), QStringLiteral("name")); })
                .startsWith(QStringLiteral("执行远程语句失败:keyfields 中的字段")));
    t.setSql(QStringLiteral("select room, gender, kh from t_pupil order by kh"));
    // Ordered by kh, rows 1 (1001, 101, 男) and 3 (1003, 101, 男) fall in the same group and the
    // same new column, so ReShape refuses rather than pick one; the query has to aggregate first.
    QCOMPARE(message([&] { t.ReShape(QStringLiteral("room"), QStringLiteral("kh")); }),
             QStringLiteral("打开远程数据错误失败,失败信息:\rSQL 的查询结果中第 1 行和第 3 行的分组和“男”相同：请先在查询中汇总"));
    QVERIFY(message([&] { t.ReShape(QStringLiteral("room"), QStringLiteral("nosuch")); })
                .startsWith(QStringLiteral("打开远程数据错误失败,失败信息:\rVALUEFDS 中的字段 nosuch")));
    // After all these failures the table is closed and its report empty, t_out was never created
    // and t_pupil still holds four rows.
    QVERIFY(!t.active());
    QCOMPARE(t.checkSanity(), QString());
    QVERIFY(!tableExists(QStringLiteral("t_out")));
    QCOMPARE(opened(QStringLiteral("select * from t_pupil"))->recordCount(), 4);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    // One test object per back end, each starting its own service; argv is passed unchanged to
    // both runs.
    for (auto backend : {ServiceProcess::Backend::Sqlite, ServiceProcess::Backend::Postgres}) {
        tst_RemoteOperations test(backend);
        failures += QTest::qExec(&test, argc, argv);
    }
    // The sum of both runs' failures is the exit code, so a failure on either back end fails the
    // program.
    return failures;
}

#include "tst_remoteoperations.moc"
