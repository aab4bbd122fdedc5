// The toolkit over remote tables with a real kwservice: appended rows saved by SUBMIT and read back,
// autosave counting appended rows, removeall sent as deletions, copies of remote tables, and refresh
// re-applying the presentation from a structure table that lives on the service.
#include "ClientModule.h"
#include "HttpClient.h"
#include "ScriptedPrompts.h"
#include "ServiceProcess.h"
#include "TableToolsFixtures.h"
#include "ufieldsinit.h"

#include <QRegularExpression>
#include <QTest>

using kw::data::FieldType;
using kw::sys::Answer;
using kw::tabletools::test::column;
using kw::tabletools::test::memTable;

// Every test starts from the t_stu and t_stru tables that init drops and re-creates, so rows saved
// by one test never reach the next. All tests share one service process, HTTP client and module,
// set up once in initTestCase. Scripted prompts are made anew for each test.
class TestTableToolsRemote : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void appendedRowsAreSavedAndReadBack();
    void appendedRowsCountTowardAutosave();
    void removeallIsSentAsDeletions();
    void copiesOfARemoteTable();
    void refreshReappliesThePresentation();

private:
    // Returns the table unopened, so a caller can still set a structure table, an autosave count
    // or presentation flags before Opentb or refresh. Without tbname the table is named "probe"
    // and its tbname stays empty; these tests use such tables only for reading.
    std::unique_ptr<TRtcMemDataSetII> table(const QString &sql, const QString &tbname = QString());
    // Runs the statements on the service through a throwaway table that is never opened, and reads
    // no result back.
    void exec(const QString &sql);
    // Opens a fresh table for each call, so the values come from what the service has stored and
    // not from any table's in-memory rows.
    QStringList serverColumn(const QString &sql, const QString &field);

    // The toolkit's tests make tables of their own and query them freely: the open policy.
    kw::test::ServiceProcess m_service{{QStringLiteral("--policy"), QStringLiteral("open")}};
    kw::rpc::HttpClient m_http;
    kw::rpc::ClientModule m_module;
    // Made by init and checked by cleanup. Tests script each answer with answer(), and
    // pendingAnswers() reaching 0 shows that the scripted question was asked.
    std::unique_ptr<kw::sys::ScriptedPrompts> m_prompts;
};

void TestTableToolsRemote::initTestCase()
{
    QString error;
    // If the service does not start, error holds the reason and no test in the case runs.
    QVERIFY2(m_service.start(kw::test::ServiceProcess::Backend::Sqlite, &error), qPrintable(error));
    m_http.setServerUrl(m_service.baseUrl());
    m_module.setClient(&m_http);
}

void TestTableToolsRemote::cleanupTestCase() { m_service.stop(); }

void TestTableToolsRemote::init()
{
    m_prompts = std::make_unique<kw::sys::ScriptedPrompts>();
    // t_stru names the sex column in lower case ('xb') while t_stu has XB, and the tests expect XB
    // to take its label and words from that row. KH is described but has no column in t_stu. The
    // options text maps codes to words, for example ZT 0 to 未抽中.
    exec(QStringLiteral(
        "DROP TABLE IF EXISTS t_stu; "
        "CREATE TABLE t_stu (_id VARCHAR(24) PRIMARY KEY, NAME VARCHAR(20), XB VARCHAR(4), ZT INTEGER, NOTE VARCHAR(20)); "
        "INSERT INTO t_stu VALUES ('a00000000000000000000001', '张三', '1', 1, NULL), "
        "('a00000000000000000000002', '李四', '2', 0, NULL), ('a00000000000000000000003', '王五', '1', 1, NULL); "
        "DROP TABLE IF EXISTS t_stru; "
        "CREATE TABLE t_stru (fdname VARCHAR(50), fdcname VARCHAR(50), options VARCHAR(2000)); "
        "INSERT INTO t_stru VALUES ('xb', '性别', '1=男/;/2=女'), ('ZT', '抽样状态', '0=未抽中/;/1=抽中'), "
        "('NAME', '姓名', NULL), ('KH', '考号', NULL);"));
}

void TestTableToolsRemote::cleanup()
{
    // Fails the test when unexpected() is not empty, and prints its entries one per line.
    QVERIFY2(m_prompts->unexpected().isEmpty(), qPrintable(m_prompts->unexpected().join(u'\n')));
    m_prompts.reset();
}

std::unique_ptr<TRtcMemDataSetII> TestTableToolsRemote::table(const QString &sql, const QString &tbname)
{
    auto t = std::make_unique<TRtcMemDataSetII>();
    t->setName(tbname.isEmpty() ? QStringLiteral("probe") : tbname);
    t->setRtcCl(&m_module);
    t->setSql(sql);
    t->setTbname(tbname);
    return t;
}

void TestTableToolsRemote::exec(const QString &sql)
{
    TRtcMemDataSetII runner;
    runner.setRtcCl(&m_module);
    runner.runRemoteSql(sql);
}

QStringList TestTableToolsRemote::serverColumn(const QString &sql, const QString &field)
{
    auto t = table(sql);
    t->Opentb();
    return column(*t, field);
}

void TestTableToolsRemote::appendedRowsAreSavedAndReadBack()
{
    // Ordered by _id, so the three seeded rows come first and mid(3) below picks out the rows this
    // test appends.
    auto dst = table(QStringLiteral("select * from t_stu order by _id"), QStringLiteral("t_stu"));
    dst->Opentb();
    // The source's identities all start with ffff. Its sex column is SEX rather than XB, and its
    // second row's ZT is null.
    auto src = memTable(QStringLiteral("new"),
                        {{QStringLiteral("_id"), FieldType::String, 24},
                         {QStringLiteral("NAME"), FieldType::WideString, 20},
                         {QStringLiteral("SEX"), FieldType::String, 4},
                         {QStringLiteral("ZT"), FieldType::Integer}},
                        {{QStringLiteral("ffffffffffffffffffffffff"), QStringLiteral("赵六"), QStringLiteral("2"), 1},
                         {QStringLiteral("fffffffffffffffffffffffe"), QStringLiteral("钱七"), QStringLiteral("1"), QVariant()}});
    // With an empty copy list, fields are matched by name: NAME and ZT are copied, SEX finds no XB
    // and leaves it null. The third argument sets NOTE to 补录 on each appended row. The server
    // checks below show all of this.
    dst->appenFromTable(*src, QString(), QStringLiteral("NOTE=补录"));
    QCOMPARE(dst->checkSanity(), QString());
    // One pending insert for each source row.
    QCOMPARE(dst->RtcDataM.pendingChanges(), 2);
    // Read before the second append, so these are exactly the identities stamped on appended rows
    // 4 and 5.
    const QStringList ids = column(*dst, QStringLiteral("_id")).mid(3);

    // Copy list: the source's SEX goes into XB.
    dst->appenFromTable(*src, QStringLiteral("NAME=NAME;XB=SEX"), QString());
    QCOMPARE(dst->checkSanity(), QString());
    // Sends all four pending inserts, two from each append, in one save.
    dst->applyUpdate();
    QCOMPARE(dst->checkSanity(), QString());
    QCOMPARE(dst->RtcDataM.pendingChanges(), 0);

    // On the SQLite backend rowid follows insertion order, so rows 4–7 come out in the order they
    // were appended.
    const QString all = QStringLiteral("select * from t_stu order by rowid");
    QCOMPARE(serverColumn(all, QStringLiteral("NAME")),
             (QStringList{"张三", "李四", "王五", "赵六", "钱七", "赵六", "钱七"}));
    // Rows 4 and 5 have null XB because SEX matched nothing by name. Rows 6 and 7 take 2 and 1
    // from SEX through the copy list.
    QCOMPARE(serverColumn(all, QStringLiteral("XB")), (QStringList{"1", "2", "1", "<null>", "<null>", "2", "1"}));
    // Row 4 copies ZT 1 and row 5 copies the source's null. Rows 6 and 7 stay null because ZT was
    // not in the copy list.
    QCOMPARE(serverColumn(all, QStringLiteral("ZT")), (QStringList{"1", "0", "1", "1", "<null>", "<null>", "<null>"}));
    QCOMPARE(serverColumn(all, QStringLiteral("NOTE")),
             (QStringList{"<null>", "<null>", "<null>", "补录", "补录", "<null>", "<null>"}));
    // The identities the table stamped are the ones stored; the source's were not copied.
    QCOMPARE(serverColumn(all, QStringLiteral("_id")).mid(3, 2), ids);
    for (const QString &id : ids)
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(id).hasMatch() && !id.startsWith(QStringLiteral("ffff")));
}

void TestTableToolsRemote::appendedRowsCountTowardAutosave()
{
    auto dst = table(QStringLiteral("select * from t_stu"), QStringLiteral("t_stu"));
    // Set before Opentb. With 2, the table saves each time two more appended rows are pending.
    dst->setAutosaveRecordCount(2);
    dst->Opentb();
    // No tbname: only a read-only source. Its 3 server rows plus the 2 appended below make the
    // five rows copied into dst.
    auto src = table(QStringLiteral("select NAME, XB from t_stu order by _id"));
    src->Opentb();
    // Five rows appended: saved after the second and the fourth; the fifth waits.
    src->append();
    src->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("孙八"));
    src->post();
    src->append();
    src->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("周九"));
    src->post();
    // Trace: five rows with autosave 2 give saves after rows 2 and 4, so 4 reach the server (3 +
    // 4) and 1 stays pending until applyUpdate.
    dst->appenFromTable(*src, QString(), QString());
    QCOMPARE(dst->checkSanity(), QString());
    QCOMPARE(dst->RtcDataM.pendingChanges(), 1);
    QCOMPARE(serverColumn(QStringLiteral("select * from t_stu"), QStringLiteral("NAME")).size(), 3 + 4);
    dst->applyUpdate();
    QCOMPARE(serverColumn(QStringLiteral("select * from t_stu"), QStringLiteral("NAME")).size(), 3 + 5);

    // The source's own edits are still its own: closing it asks, and No drops them.
    m_prompts->answer(QStringLiteral("数据未保存，保存吗？"), Answer::No);
    src->close();
    QCOMPARE(m_prompts->pendingAnswers(), 0);
}

void TestTableToolsRemote::removeallIsSentAsDeletions()
{
    auto t = table(QStringLiteral("select * from t_stu order by _id"), QStringLiteral("t_stu"));
    t->Opentb();
    // Keeps the two XB = "1" rows of the three.
    t->setOnFilterRecord([](kw::data::DataSet &d) { return d.fieldByName(QStringLiteral("XB"))->asString() == QLatin1String("1"); });
    t->setFiltered(true);
    // Deletes only the rows the filter shows: two pending deletions. After the save, only the XB =
    // "2" row is left on the server.
    t->removeall();
    QCOMPARE(t->checkSanity(), QString());
    QVERIFY(t->active() && t->isEmpty());
    QCOMPARE(t->RtcDataM.pendingChanges(), 2);
    t->applyUpdate();
    QCOMPARE(serverColumn(QStringLiteral("select * from t_stu"), QStringLiteral("NAME")), QStringList{"李四"});

    // Unfiltered, the one remaining row shows again, and removeall deletes it without saving.
    t->setFiltered(false);
    t->removeall();
    QCOMPARE(t->checkSanity(), QString());
    m_prompts->answer(QStringLiteral("数据未保存，保存吗？"), Answer::Yes);
    t->close(); // the deletion goes with the save question like any other change
    QCOMPARE(serverColumn(QStringLiteral("select * from t_stu"), QStringLiteral("NAME")), QStringList{});
}

void TestTableToolsRemote::copiesOfARemoteTable()
{
    // Read-only structure table that supplies labels (fdcname) and code-to-word options (options).
    auto stru = table(QStringLiteral("select * from t_stru"));
    stru->Opentb();
    auto src = table(QStringLiteral("select * from t_stu order by _id"), QStringLiteral("t_stu"));
    // Set before Opentb; initshow then applies the title and text presentation to the opened
    // fields.
    src->setTbstru(stru.get());
    src->Opentb();
    src->setShowtitle(true);
    src->setShowtext(true);
    src->initshow();
    QCOMPARE(src->checkSanity(), QString());

    // copyTb: a detached table that never calls the service and never asks to save.
    auto copy = src->copyTb(QStringLiteral("NAME;ZT"));
    QVERIFY(copy);
    QCOMPARE(copy->checkSanity(), QString());
    QCOMPARE(copy->RtcCl(), nullptr);
    QVERIFY(!copy->RtcDataM.active());
    QCOMPARE(src->RtcDataM.pendingChanges(), 0);
    QCOMPARE(copy->fieldByName(QStringLiteral("ZT"))->displayLabel(), QStringLiteral("抽样状态"));
    // The second row by _id has ZT 0, which the options text shows as 未抽中.
    copy->first();
    copy->next();
    QCOMPARE(copy->fieldByName(QStringLiteral("ZT"))->displayText(), QStringLiteral("未抽中"));
    copy->edit();
    copy->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("改"));
    copy->post();
    // No answer is scripted, so a save question here would be left in unexpected() and fail
    // cleanup.
    copy.reset(); // no question: the copy tracks nothing

    // CopyFromDataset: the words, not the codes, in a table of the same types.
    TRtcMemDataSetII words;
    auto names = table(QStringLiteral("select NAME, XB from t_stu order by _id"));
    names->setTbstru(stru.get());
    // Text presentation only, without titles; set before Opentb, with initshow after.
    names->setShowtext(true);
    names->Opentb();
    names->initshow();
    // Copies what is shown: XB codes 1, 2, 1 become the words 男, 女, 男.
    words.CopyFromDataset(*names);
    QCOMPARE(words.checkSanity(), QString());
    QCOMPARE(column(words, QStringLiteral("XB")), (QStringList{"男", "女", "男"}));

    // A remote table as the source of an append into a memory table.
    TRtcMemDataSetII mem;
    // With an empty copy list, fields are matched by name and labels come along. Reading src as
    // the source leaves it with no pending changes.
    mem.appenFromTable(*src, QString(), QString());
    QCOMPARE(mem.checkSanity(), QString());
    QCOMPARE(column(mem, QStringLiteral("NAME")), (QStringList{"张三", "李四", "王五"}));
    QCOMPARE(mem.fieldByName(QStringLiteral("XB"))->displayLabel(), QStringLiteral("性别"));
    QCOMPARE(src->RtcDataM.pendingChanges(), 0);
}

void TestTableToolsRemote::refreshReappliesThePresentation()
{
    auto stru = table(QStringLiteral("select * from t_stru"));
    stru->Opentb();
    auto t = table(QStringLiteral("select * from t_stu order by _id"), QStringLiteral("t_stu"));
    t->setTbstru(stru.get());
    t->setShowtitle(true);
    t->setShowtext(true);
    // The table was never opened: refresh opens it and applies titles and text without a separate
    // initshow.
    t->refresh();
    QCOMPARE(t->checkSanity(), QString());
    t->first();
    QCOMPARE(t->fieldByName(QStringLiteral("XB"))->displayLabel(), QStringLiteral("性别"));
    QCOMPARE(t->fieldByName(QStringLiteral("XB"))->displayText(), QStringLiteral("男"));
    QCOMPARE(t->fieldsinit().count(), 4); // KH is described but not selected: kept without a field

    // Typed words are stored and saved as codes.
    t->edit();
    // Storing the word 未抽中 stores its code 0. The first row goes from 1 to 0, so the column reads
    // 0, 0, 1.
    t->fieldByName(QStringLiteral("ZT"))->setText(QStringLiteral("未抽中"));
    t->post();
    t->applyUpdate();
    QCOMPARE(serverColumn(QStringLiteral("select ZT from t_stu order by _id"), QStringLiteral("ZT")),
             (QStringList{"0", "0", "1"}));

    // The server changes; refresh shows the new rows with the same presentation.
    exec(QStringLiteral("UPDATE t_stu SET XB = '2' WHERE _id = 'a00000000000000000000001'"));
    t->refresh();
    QCOMPARE(t->checkSanity(), QString());
    t->first();
    QCOMPARE(t->fieldByName(QStringLiteral("XB"))->displayText(), QStringLiteral("女"));
    QCOMPARE(t->fieldByName(QStringLiteral("ZT"))->displayLabel(), QStringLiteral("抽样状态"));

    // A refresh with unsaved edits asks first, as every re-opening does.
    t->edit();
    // The word 男 stores code 1 as an unsaved edit. The Yes answer saves it before refresh
    // re-reads, so the reread row holds 1 from the server.
    t->fieldByName(QStringLiteral("XB"))->setText(QStringLiteral("男"));
    t->post();
    m_prompts->answer(QStringLiteral("数据未保存，保存吗？"), Answer::Yes);
    t->refresh();
    QCOMPARE(m_prompts->pendingAnswers(), 0);
    t->first();
    QCOMPARE(t->fieldByName(QStringLiteral("XB"))->asString(), QStringLiteral("1"));
    QCOMPARE(t->fieldByName(QStringLiteral("XB"))->displayText(), QStringLiteral("男"));
    QCOMPARE(t->checkSanity(), QString());
}

QTEST_GUILESS_MAIN(TestTableToolsRemote)
#include "tst_tabletoolsremote.moc"
