#include "ReportEngine.h"
#include "ReportTestData.h"

#include "DataSource.h"
#include "Error.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace kw;
using namespace kw::report;
using namespace kw::report::test;

namespace {

const QStringList kStudentFields{QStringLiteral("NAME"), QStringLiteral("kh"), QStringLiteral("MONITORNAME")};

QList<QStringList> students()
{
    return {{QStringLiteral("张三"), QStringLiteral("250001"), QStringLiteral("第1考场")},
            {QStringLiteral("李四"), QStringLiteral("250002"), QStringLiteral("第1考场")},
            {QStringLiteral("王五"), QStringLiteral("250003"), QStringLiteral("第2考场")}};
}

// The host side of a test: tables, their data sources and the alias set, as the main window holds them.
struct Host
{
    std::vector<std::unique_ptr<data::MemTable>> tables;
    std::vector<std::unique_ptr<data::DataSource>> sources;
    AliasSet aliases;

    data::MemTable *add(const QString &alias, std::unique_ptr<data::MemTable> table)
    {
        data::MemTable *t = table.get();
        tables.push_back(std::move(table));
        publish(alias, t);
        return t;
    }
    void publish(const QString &alias, data::DataSet *table)
    {
        sources.push_back(std::make_unique<data::DataSource>(table));
        aliases.add(alias, sources.back().get());
    }
    PreparedReport prepare(const Report &r)
    {
        return ReportEngine(aliases).prepare(r);
    }
};

Band master(const QString &alias, std::vector<ReportObject> objects, double height = 10)
{
    return band(BandKind::MasterData, height, std::move(objects), alias);
}

} // namespace

class tst_ReportEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aliasRules_data();
    void aliasRules();
    void walkFiresScrollAndAliasesShareCursor();
    void cascadeRebuildsFieldsDuringWalk();
    void missingFieldIsListedOnceAndPrintsEmpty();
    void dataErrorStopsPreparation();
    void roomGroups_data();
    void roomGroups();
    void totalPagesLaysOutTwiceOnlyWhenUsed();
    void ticketsAcrossAndDown_data();
    void ticketsAcrossAndDown();
    void keepTogetherMovesGroup();
    void stretchedTextGrowsBand();
    void pageHeaderFooterTitleSummary();
    void emptyTableAndEmptyReport();
    void picturesFromFileAndField();
    void pageColumnsWithColumnHeaderAndFooter();
};

// The alias contract: every alias a template lists must be published and bound to a table; an alias
// listed but never read is never opened; a piece naming an alias the template does not list is empty.
void tst_ReportEngine::aliasRules_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("error"); // a piece of the first error, or empty for none
    QTest::addColumn<QString>("printed");

    QTest::addRow("all provided") << QStringList{"zkz", "xxdataset"} << "[xxdataset.\"school_name\"]" << false
                                  << "" << "一中,一中,一中";
    QTest::addRow("alias the host lacks") << QStringList{"zkz", "nosuch"} << "x" << true
                                          << "数据集“nosuch”不存在" << "";
    QTest::addRow("alias bound to no table: qxds") << QStringList{"zkz", "qxds"} << "x" << true
                                                   << "数据集“qxds”没有连接到数据表" << "";
    QTest::addRow("alias bound to no table: qxxsyds") << QStringList{"qxxsyds", "zkz"} << "x" << true
                                                      << "数据集“qxxsyds”没有连接到数据表" << "";
    QTest::addRow("listed, never read: jcsds") << QStringList{"zkz", "jcsds"} << "[zkz.NAME]" << false << ""
                                               << "张三,李四,王五";
    QTest::addRow("read from a table never loaded") << QStringList{"zkz", "jcsds"} << "[jcsds.\"ROOM\"]"
                                                    << false << "数据集“jcsds”的数据表没有装入数据" << ",,";
    QTest::addRow("alias not listed by the template") << QStringList{"zkz"} << "[xxdataset.school_name]"
                                                      << false << "没有列在报表的数据集中" << ",,";
    QTest::addRow("alias names ignore case") << QStringList{"ZKZ"} << "[Zkz.name]" << false << ""
                                             << "张三,李四,王五";
}

void tst_ReportEngine::aliasRules()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, content);
    QFETCH(bool, failed);
    QFETCH(QString, error);
    QFETCH(QString, printed);

    Host host;
    host.add(QStringLiteral("zkz"), textTable(QStringLiteral("kbmMemSQL1"), kStudentFields, students()));
    host.add(QStringLiteral("xxdataset"), textTable(QStringLiteral("xxxx"), {QStringLiteral("school_name")},
                                                    {{QStringLiteral("一中")}}));
    auto jcsxx = std::make_unique<data::MemTable>(QStringLiteral("jcsxx")); // no query, no fields, closed
    data::MemTable *jcs = host.add(QStringLiteral("jcsds"), std::move(jcsxx));
    host.publish(QStringLiteral("qxds"), nullptr);
    host.publish(QStringLiteral("qxxsyds"), nullptr);

    const QString masterAlias = listed.first().compare(QStringLiteral("qxxsyds")) == 0 ? listed.last() : listed.first();
    const PreparedReport r = host.prepare(makeReport(listed, {master(masterAlias, {text(content)})}));
    QCOMPARE(r.failed, failed);
    if (error.isEmpty())
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errorText()));
    else
        QVERIFY2(!r.errors.isEmpty() && r.errors.first().contains(error), qPrintable(r.errorText()));
    if (failed) {
        QVERIFY(r.pages.empty());
        return;
    }
    QCOMPARE(allTexts(r), printed);
    QVERIFY(!jcs->active()); // a table nobody loaded stays as it was
}

void tst_ReportEngine::walkFiresScrollAndAliasesShareCursor()
{
    Host host;
    data::MemTable *t = host.add(QStringLiteral("zkz"), textTable(QStringLiteral("kbmMemSQL1"), kStudentFields, students()));
    host.publish(QStringLiteral("jlxsds"), t); // the same table under a second name
    int scrolls = 0;
    t->setHandler(data::DataSetEvent::AfterScroll, [&](data::DataSet &) { ++scrolls; });

    const PreparedReport r = host.prepare(makeReport({QStringLiteral("zkz"), QStringLiteral("jlxsds")},
                                                 {master(QStringLiteral("zkz"), {text(QStringLiteral("[zkz.NAME]"))}),
                                                  master(QStringLiteral("jlxsds"),
                                                         {text(QStringLiteral("[jlxsds.kh]/[zkz.kh]"))})}));
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errorText()));
    // Both bands run over the same records, and the position of one is the position of the other.
    QCOMPARE(allTexts(r), QStringLiteral("张三,李四,王五,250001/250001,250002/250002,250003/250003"));
    // first() and every next(), the one that runs into the end included: 4 moves per walk.
    QCOMPARE(scrolls, 8);
    QVERIFY(t->eof());
    QCOMPARE(t->recNo(), 3);
}

// Walking the school record re-runs the window's cascade, which closes, re-opens and rebuilds the
// student tables; walking the students may rebuild a third table the band reads. Every read must see
// the table as it is now.
void tst_ReportEngine::cascadeRebuildsFieldsDuringWalk()
{
    Host host;
    data::MemTable *school = host.add(QStringLiteral("xxdataset"),
                                      textTable(QStringLiteral("xxxx"), {QStringLiteral("school_code"), QStringLiteral("school_name")},
                                                {{QStringLiteral("65001"), QStringLiteral("一中")},
                                                 {QStringLiteral("65002"), QStringLiteral("二中")}}));
    data::MemTable *stu = host.add(QStringLiteral("zkz"), textTable(QStringLiteral("kbmMemSQL1"), kStudentFields, {}));
    data::MemTable *info = host.add(QStringLiteral("info"), textTable(QStringLiteral("info"), {QStringLiteral("N")}, {}));
    int cascades = 0;
    school->setHandler(data::DataSetEvent::AfterScroll, [&](data::DataSet &ds) {
        ++cascades;
        const QString code = ds.fieldByName(QStringLiteral("school_code"))->asString();
        // A different field order each time, so a field object kept from before would read the wrong column.
        reload(*stu, {QStringLiteral("kh"), QStringLiteral("BZ"), QStringLiteral("NAME")},
               {{code + QStringLiteral("01"), {}, QStringLiteral("甲") + code},
                {code + QStringLiteral("02"), {}, QStringLiteral("乙") + code}});
    });
    stu->setHandler(data::DataSetEvent::AfterScroll, [&](data::DataSet &ds) {
        const QString name = ds.eof() ? QStringLiteral("end") : ds.fieldByName(QStringLiteral("NAME"))->asString();
        reload(*info, {QStringLiteral("pad"), QStringLiteral("N")}, {{QStringLiteral("-"), QStringLiteral("<") + name + QStringLiteral(">")}});
    });

    const Report rep = makeReport({QStringLiteral("xxdataset"), QStringLiteral("zkz"), QStringLiteral("info")},
                              {master(QStringLiteral("xxdataset"), {text(QStringLiteral("[xxdataset.school_name]"))}),
                               master(QStringLiteral("zkz"), {text(QStringLiteral("[zkz.\"NAME\"] [zkz.kh] [info.N]"))})});
    const PreparedReport r = host.prepare(rep);
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errorText()));
    QCOMPARE(cascades, 3); // first, next, next into the end
    // The cursor of the school table ends on the second school, so the students are its students.
    QCOMPARE(allTexts(r), QStringLiteral("一中,二中,甲65002 6500201 <甲65002>,乙65002 6500202 <乙65002>"));
}

void tst_ReportEngine::missingFieldIsListedOnceAndPrintsEmpty()
{
    Host host;
    host.add(QStringLiteral("zkz"), textTable(QStringLiteral("kbmMemSQL1"), kStudentFields, students()));
    const PreparedReport r = host.prepare(makeReport({QStringLiteral("zkz")},
                                                 {master(QStringLiteral("zkz"), {text(QStringLiteral("[zkz.NAME]:[zkz.\"SEAT\"]."))})}));
    QVERIFY(!r.failed);
    QCOMPARE(r.errors, QStringList{QStringLiteral("数据集“zkz”没有字段“SEAT”")});
    QCOMPARE(allTexts(r), QStringLiteral("张三:.,李四:.,王五:."));
}

void tst_ReportEngine::dataErrorStopsPreparation()
{
    Host host;
    data::MemTable *t = host.add(QStringLiteral("zkz"), textTable(QStringLiteral("kbmMemSQL1"), kStudentFields, students()));
    int moves = 0;
    t->setHandler(data::DataSetEvent::AfterScroll, [&](data::DataSet &) {
        if (++moves == 2)
            throw kw::Error(QStringLiteral("数据服务没有回应"));
    });
    const PreparedReport r = host.prepare(makeReport({QStringLiteral("zkz")},
                                                 {master(QStringLiteral("zkz"), {text(QStringLiteral("[zkz.NAME]"))})}));
    QVERIFY(r.failed);
    QVERIFY(r.pages.empty()); // half a set of tickets is never offered for printing
    QCOMPARE(r.errors.size(), 1);
    QVERIFY(r.errors.first().contains(QStringLiteral("数据服务没有回应")));
}

// The exam-room list: a group per room, each room on a new page, the room header again on every page
// the room continues on, a footer showing the room's last student. A footer that no longer fits goes to
// a new page under its own room's header (the cursor is on the next room's first student by then), and
// the outline lists each room on the page it starts.
void tst_ReportEngine::roomGroups_data()
{
    QTest::addColumn<int>("roomOne"); // students in room R1; room R2 has one
    QTest::addColumn<QString>("texts");
    QTest::addColumn<int>("roomTwoPage");
    // Body: 100 - 10 (page footer) = 90 mm; header 10 + rows of 20, so four rows fill a page.
    QTest::addRow("room continues on a second page") << 7 << "HR1,A1,A2,A3,A4,P1|HR1,A5,A6,A7,FA7/7,P2|HR2,B1,FB1/1,P3" << 2;
    QTest::addRow("footer on a page of its own") << 8
        << "HR1,A1,A2,A3,A4,P1|HR1,A5,A6,A7,A8,P2|HR1,FA8/8,P3|HR2,B1,FB1/1,P4" << 3;
}

void tst_ReportEngine::roomGroups()
{
    QFETCH(int, roomOne);
    QFETCH(QString, texts);
    QFETCH(int, roomTwoPage);
    Host host;
    QList<QStringList> rows;
    for (int i = 1; i <= roomOne; ++i)
        rows << QStringList{QStringLiteral("A%1").arg(i), QString::number(i), QStringLiteral("R1")};
    rows << QStringList{QStringLiteral("B1"), QString::number(roomOne + 1), QStringLiteral("R2")};
    host.add(QStringLiteral("zkz"), textTable(QStringLiteral("kbmMemSQL1"), kStudentFields, rows));

    Band header = band(BandKind::GroupHeader, 10, {text(QStringLiteral("H[zkz.MONITORNAME]"))});
    header.condition = QStringLiteral("[zkz.MONITORNAME]");
    header.startNewPage = true;
    header.reprintOnNewPage = true;
    Band footer = band(BandKind::GroupFooter, 10, {text(QStringLiteral("F[zkz.NAME]/[Line#]"))});
    Band pageFooter = band(BandKind::PageFooter, 10, {text(QStringLiteral("P[Page#]"))});
    const PreparedReport r = host.prepare(makeReport({QStringLiteral("zkz")},
                                                 {header, master(QStringLiteral("zkz"), {text(QStringLiteral("[zkz.NAME]"))}, 20),
                                                  footer, pageFooter}));
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errorText()));
    QCOMPARE(allTexts(r), texts);
    // Positions on page 2: the reprinted header at the top, then the rows below it.
    QCOMPARE(placed(r.pages[1]).mid(0, 2), (QStringList{QStringLiteral("HR1@0,0"), QStringLiteral("A5@0,10")}));
    QCOMPARE(r.outline, (std::vector<OutlineEntry>{{QStringLiteral("R1"), 0, 0, 0}, {QStringLiteral("R2"), 0, roomTwoPage, 0}}));
}

void tst_ReportEngine::totalPagesLaysOutTwiceOnlyWhenUsed()
{
    Host host;
    data::MemTable *t = host.add(QStringLiteral("zkz"), textTable(QStringLiteral("kbmMemSQL1"), kStudentFields, students()));
    int scrolls = 0;
    t->setHandler(data::DataSetEvent::AfterScroll, [&](data::DataSet &) { ++scrolls; });
    auto run = [&](const QString &footerText) {
        scrolls = 0;
        return host.prepare(makeReport({QStringLiteral("zkz")},
                                   {master(QStringLiteral("zkz"), {text(QStringLiteral("[zkz.NAME]"))}, 45),
                                    band(BandKind::PageFooter, 10, {text(footerText)})}));
    };
    PreparedReport r = run(QStringLiteral("第 [Page#] 页 共 [TotalPages#] 页"));
    QCOMPARE(allTexts(r), QStringLiteral("张三,李四,第 1 页 共 2 页|王五,第 2 页 共 2 页"));
    QCOMPARE(scrolls, 8);
    r = run(QStringLiteral("第 [Page#] 页"));
    QCOMPARE(r.pages.size(), size_t(2));
    QCOMPARE(scrolls, 4);
}

void tst_ReportEngine::ticketsAcrossAndDown_data()
{
    QTest::addColumn<int>("fill");
    QTest::addColumn<QString>("page1");
    QTest::addColumn<QString>("page2");

    // Page 100 × 100, no margins; cells 50 wide (2 columns), rows 40 high: two rows per page.
    QTest::addRow("across") << int(FillOrder::Across) << "1@0,0 2@50,0 3@0,40 4@50,40" << "5@0,0";
    QTest::addRow("down") << int(FillOrder::Down) << "1@0,0 2@0,40 3@50,0 4@50,40" << "5@0,0";
}

void tst_ReportEngine::ticketsAcrossAndDown()
{
    QFETCH(int, fill);
    QFETCH(QString, page1);
    QFETCH(QString, page2);

    Host host;
    QList<QStringList> rows;
    for (int i = 1; i <= 5; ++i)
        rows << QStringList{QString::number(i), QString::number(i), QString()};
    host.add(QStringLiteral("zkz"), textTable(QStringLiteral("kbmMemSQL1"), kStudentFields, rows));
    Band tickets = master(QStringLiteral("zkz"), {text(QStringLiteral("[zkz.NAME]"), QRectF(0, 0, 40, 6))}, 40);
    tickets.columns = 2;
    tickets.fill = FillOrder(fill);
    const PreparedReport r = host.prepare(makeReport({QStringLiteral("zkz")}, {tickets}));
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errorText()));
    QCOMPARE(r.pages.size(), size_t(2));
    QCOMPARE(placed(r.pages[0]).join(QLatin1Char(' ')), page1);
    QCOMPARE(placed(r.pages[1]).join(QLatin1Char(' ')), page2);
}

void tst_ReportEngine::keepTogetherMovesGroup()
{
    Host host;
    host.add(QStringLiteral("zkz"), textTable(QStringLiteral("kbmMemSQL1"), kStudentFields, students()));
    Band header = band(BandKind::GroupHeader, 10, {text(QStringLiteral("H[zkz.MONITORNAME]"))});
    header.condition = QStringLiteral("[zkz.MONITORNAME]");
    header.keepTogether = true;
    Band first = band(BandKind::ReportTitle, 50, {text(QStringLiteral("T"))});
    // After a 50 mm title, room 1 (10 + 2 × 20) fits exactly; room 2 (10 + 20) no longer does.
    const PreparedReport r = host.prepare(makeReport({QStringLiteral("zkz")},
                                                 {first, header, master(QStringLiteral("zkz"), {text(QStringLiteral("[zkz.NAME]"))}, 20)},
                                                 QSizeF(100, 110)));
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errorText()));
    QCOMPARE(allTexts(r), QStringLiteral("T,H第1考场,张三,李四|H第2考场,王五"));
}

void tst_ReportEngine::stretchedTextGrowsBand()
{
    Host host;
    host.add(QStringLiteral("zkz"), textTable(QStringLiteral("kbmMemSQL1"), kStudentFields,
                                              {{QString(200, QChar(0x5b57)), QStringLiteral("1"), {}},
                                               {QStringLiteral("短"), QStringLiteral("2"), {}}}));
    ReportObject long_ = text(QStringLiteral("[zkz.NAME]"), QRectF(0, 0, 50, 6));
    long_.stretch = StretchMode::FitText;
    ReportObject cell;
    cell.kind = ObjectKind::Rectangle;
    cell.rect = QRectF(50, 0, 20, 8);
    cell.frame.sides = FrameAll;
    cell.stretch = StretchMode::ToBand;
    const PreparedReport r = host.prepare(makeReport({QStringLiteral("zkz")},
                                                 {master(QStringLiteral("zkz"), {long_, cell, text(QStringLiteral("[zkz.kh]"), QRectF(70, 0, 10, 6))}, 8)},
                                                 QSizeF(100, 500)));
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errorText()));
    const auto &items = r.pages[0].items;
    QCOMPARE(items.size(), size_t(6));
    const double grown = items[0].rect.height();
    QVERIFY2(grown > 30, qPrintable(QString::number(grown))); // 200 characters in 50 mm take many lines
    QCOMPARE(items[1].rect.height(), grown);      // the cell reaches the grown band's bottom
    QCOMPARE(items[3].rect.y(), grown);           // the next record starts below
    QCOMPARE(items[4].rect.height(), 8.0);        // a short text keeps the designed height
}

void tst_ReportEngine::pageHeaderFooterTitleSummary()
{
    Host host;
    host.add(QStringLiteral("zkz"), textTable(QStringLiteral("kbmMemSQL1"), kStudentFields, students()));
    Band header = band(BandKind::PageHeader, 10, {text(QStringLiteral("PH[Page#]"))});
    header.printOnFirstPage = false;
    Band footer = band(BandKind::PageFooter, 10, {text(QStringLiteral("PF[Page#]"))});
    footer.printOnLastPage = false;
    Band dataHeader = band(BandKind::DataHeader, 10, {text(QStringLiteral("DH"))});
    Band dataFooter = band(BandKind::DataFooter, 10, {text(QStringLiteral("DF[zkz.NAME][Line#]"))});
    Band child = band(BandKind::Child, 5, {text(QStringLiteral("C[zkz.kh]"))});
    child.name = QStringLiteral("Child1");
    Band rows = master(QStringLiteral("zkz"), {text(QStringLiteral("[Line#].[zkz.NAME]"))}, 20);
    rows.child = QStringLiteral("Child1");
    Band overlay = band(BandKind::Overlay, 0, {text(QStringLiteral("OV"))});
    const PreparedReport r = host.prepare(makeReport({QStringLiteral("zkz")},
                                                 {band(BandKind::ReportTitle, 20, {text(QStringLiteral("T"))}), header,
                                                  dataHeader, rows, dataFooter, child, footer, overlay,
                                                  band(BandKind::ReportSummary, 10, {text(QStringLiteral("S"))})}));
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errorText()));
    // Body of page 1: 20 (title) .. 90; 10 + 2 × 25 = 60 fits, the third record moves on.
    QCOMPARE(allTexts(r), QStringLiteral("OV,T,DH,1.张三,C250001,2.李四,C250002,PF1|"
                                         "OV,PH2,3.王五,C250003,DF王五3,S"));
}

void tst_ReportEngine::emptyTableAndEmptyReport()
{
    Host host;
    host.add(QStringLiteral("zkz"), textTable(QStringLiteral("kbmMemSQL1"), kStudentFields, {}));
    // A school without selected students: the page and its headers print, no data header, no rows.
    PreparedReport r = host.prepare(makeReport({QStringLiteral("zkz")},
                                           {band(BandKind::PageHeader, 10, {text(QStringLiteral("H"))}),
                                            band(BandKind::DataHeader, 10, {text(QStringLiteral("DH"))}),
                                            master(QStringLiteral("zkz"), {text(QStringLiteral("[zkz.NAME]"))})}));
    QVERIFY2(r.errors.isEmpty() && !r.failed, qPrintable(r.errorText()));
    QCOMPARE(allTexts(r), QStringLiteral("H"));

    // What a missing file loads as: no pages, no error.
    r = host.prepare(Report());
    QVERIFY(!r.failed);
    QVERIFY(r.errors.isEmpty());
    QVERIFY(r.pages.empty());
}

void tst_ReportEngine::picturesFromFileAndField()
{
    QTemporaryDir dir;
    QImage logo(12, 8, QImage::Format_RGB32);
    logo.fill(Qt::red);
    QVERIFY(logo.save(dir.filePath(QStringLiteral("logo.png"))));
    QByteArray photo;
    {
        QBuffer buffer(&photo);
        buffer.open(QIODevice::WriteOnly);
        QImage(5, 7, QImage::Format_RGB32).save(&buffer, "PNG");
    }
    Host host;
    auto t = std::make_unique<data::MemTable>(QStringLiteral("photos"));
    t->fieldDefs().add(QStringLiteral("PHOTO"), data::FieldType::Blob);
    t->createTable();
    t->open();
    for (const QByteArray &bytes : {photo, QByteArray("not an image"), QByteArray()}) {
        t->append();
        if (!bytes.isEmpty())
            t->fieldByName(QStringLiteral("PHOTO"))->setAsBytes(bytes);
        t->post();
    }
    host.add(QStringLiteral("zkz"), std::move(t));

    ReportObject fromFile;
    fromFile.kind = ObjectKind::Picture;
    fromFile.rect = QRectF(0, 0, 20, 20);
    fromFile.file = QStringLiteral("logo.png");
    ReportObject missing = fromFile;
    missing.file = QStringLiteral("nope.png");
    ReportObject fromField = fromFile;
    fromField.file.clear();
    fromField.text = QStringLiteral("[zkz.PHOTO]");
    const Report r = makeReport({QStringLiteral("zkz")}, {master(QStringLiteral("zkz"), {fromFile, missing, fromField})});
    PrepareOptions options;
    options.baseDir = dir.path();
    const PreparedReport p = ReportEngine(host.aliases).prepare(r, options);
    QVERIFY(!p.failed);
    QCOMPARE(p.errors, (QStringList{QStringLiteral("图片文件“nope.png”无法读取"), QStringLiteral("字段“PHOTO”里的图片无法读取")}));
    const auto &items = p.pages.at(0).items;
    QCOMPARE(items.size(), size_t(9));
    QCOMPARE(items[0].image.size(), QSize(12, 8));   // the file, relative to the template's folder
    QVERIFY(items[1].image.isNull());
    QCOMPARE(items[2].image.size(), QSize(5, 7));    // the first record's photo
    QVERIFY(items[5].image.isNull());                // bytes that are no image
    QVERIFY(items[8].image.isNull());                // no photo: nothing drawn, nothing listed
}

// A name list in two page columns: the data runs down the left column, then the right one, each
// column with its own header and footer.
void tst_ReportEngine::pageColumnsWithColumnHeaderAndFooter()
{
    Host host;
    QList<QStringList> rows;
    for (int i = 1; i <= 9; ++i)
        rows << QStringList{QString::number(i), QString::number(i), QString()};
    host.add(QStringLiteral("zkz"), textTable(QStringLiteral("kbmMemSQL1"), kStudentFields, rows));
    Report r = makeReport({QStringLiteral("zkz")},
                          {band(BandKind::ColumnHeader, 10, {text(QStringLiteral("CH"))}),
                           master(QStringLiteral("zkz"), {text(QStringLiteral("[zkz.NAME]"))}, 20),
                           band(BandKind::ColumnFooter, 10, {text(QStringLiteral("CF"))})});
    r.pages[0].columns = 2;
    r.pages[0].columnGap = 10;
    const PreparedReport p = host.prepare(r);
    QVERIFY2(p.errors.isEmpty(), qPrintable(p.errorText()));
    // Body 10..90: four rows of 20 per column; columns 45 wide with a 10 mm gap.
    QCOMPARE(placed(p.pages[0]).join(QLatin1Char(' ')),
             QStringLiteral("CH@0,0 CH@55,0 1@0,10 2@0,30 3@0,50 4@0,70 5@55,10 6@55,30 7@55,50 8@55,70 CF@0,90 CF@55,90"));
    QCOMPARE(placed(p.pages[1]).join(QLatin1Char(' ')), QStringLiteral("CH@0,0 CH@55,0 9@0,10 CF@0,90"));
}

QTEST_MAIN(tst_ReportEngine)
#include "tst_reportengine.moc"
