#include "PreparedReportFile.h"
#include "ReportReader.h"
#include "ReportWriter.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kw::report;

namespace {

// A template that sets every attribute of the format away from its default at least once.
Report fullReport()
{
    Report r;
    r.title = QStringLiteral("25日准考证 & <样张>");
    r.aliases = {QStringLiteral("zkz"), QStringLiteral("xxdataset")};
    r.print.showDialog = false;
    r.print.duplex = Duplex::LongSide;
    r.print.pageRange = QStringLiteral("1-3,5");
    r.print.copies = 2;
    r.print.printerName = QStringLiteral("教务处 HP");

    ReportPage page;
    page.name = QStringLiteral("Page1");
    page.paper = QSizeF(210, 297);
    page.orientation = Orientation::Landscape;
    page.margins = QMarginsF(7.5, 8, 9.25, 10.125);
    page.columns = 2;
    page.columnGap = 4.2;

    Band header;
    header.kind = BandKind::PageHeader;
    header.name = QStringLiteral("PageHeader1");
    header.height = 12.7;
    header.printOnFirstPage = false;
    header.printOnLastPage = false;
    ReportObject title;
    title.name = QStringLiteral("Title");
    title.rect = QRectF(0, 0, 190, 12.7);
    title.text = QStringLiteral("第 [Page#] 页 共 [TotalPages#] 页 \"引号\" ' 撇号");
    title.font = {QStringLiteral("SimSun"), 16, true, true, true};
    title.color = QColor(0x80, 0, 0);
    title.fill = QColor(255, 255, 0, 128);
    title.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    title.wordWrap = false;
    title.stretch = StretchMode::FitText;
    title.frame = {FrameLeft | FrameBottom, 0.5, QColor(Qt::blue), LineStyle::Dash};
    header.objects.push_back(title);

    Band group;
    group.kind = BandKind::GroupHeader;
    group.name = QStringLiteral("GroupHeader1");
    group.condition = QStringLiteral("[zkz.\"MONITORNAME\"]");
    group.startNewPage = true;
    group.reprintOnNewPage = true;
    group.keepTogether = true;
    group.child = QStringLiteral("Child1");

    Band data;
    data.kind = BandKind::MasterData;
    data.name = QStringLiteral("MasterData1");
    data.alias = QStringLiteral("zkz");
    data.height = 92.5;
    data.columns = 2;
    data.columnWidth = 95;
    data.columnGap = 3;
    data.fill = FillOrder::Down;
    ReportObject bar;
    bar.kind = ObjectKind::Barcode;
    bar.rect = QRectF(5, 40, 60, 15);
    bar.text = QStringLiteral("[zkz.\"kh\"]");
    bar.barcode = BarcodeType::Code39;
    bar.showText = false;
    ReportObject qr;
    qr.kind = ObjectKind::QrCode;
    qr.rect = QRectF(70, 40, 20, 20);
    qr.text = QStringLiteral("[zkz.\"wj_url\"]");
    ReportObject pic;
    pic.kind = ObjectKind::Picture;
    pic.rect = QRectF(1, 1, 20, 25);
    pic.file = QStringLiteral("logo.png");
    pic.keepAspect = false;
    ReportObject line;
    line.kind = ObjectKind::Line;
    line.rect = QRectF(0, 92.5, 95, 0);
    line.frame.style = LineStyle::Dot;
    ReportObject box;
    box.kind = ObjectKind::Rectangle;
    box.rect = QRectF(0, 0, 95, 92.5);
    box.frame.sides = FrameAll;
    box.stretch = StretchMode::ToBand;
    data.objects = {bar, qr, pic, line, box};

    Band child;
    child.kind = BandKind::Child;
    child.name = QStringLiteral("Child1");
    child.height = 0;

    Band plain;
    plain.kind = BandKind::MasterData;
    plain.name = QStringLiteral("Blank");
    plain.rowCount = 3;

    page.bands = {header, group, data, child, plain};
    r.pages.push_back(page);

    ReportPage second;
    second.name = QStringLiteral("Page2");
    r.pages.push_back(second);
    return r;
}

} // namespace

class tst_ReportFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip();
    void saveAndLoadFile();
    void missingFileIsEmptyReport();
    void faultyFiles_data();
    void faultyFiles();
    void oversizedInput();
    void preparedFiles_data();
    void preparedFiles();
    void preparedFileWithUnknownColourSpec();
};

void tst_ReportFormat::roundTrip()
{
    const Report original = fullReport();
    const QByteArray xml = ReportWriter::toXml(original);
    Report back;
    const LoadStatus status = ReportReader::read(xml, &back);
    QVERIFY2(status.ok(), qPrintable(status.text()));
    QVERIFY(back == original);
    // A second save of what was read is byte for byte the first: the designer's "unchanged" test.
    QCOMPARE(ReportWriter::toXml(back), xml);

    // Defaults stay out of the file, so a default report is a few lines.
    Report empty;
    empty.pages.emplace_back();
    Report emptyBack;
    QVERIFY(ReportReader::read(ReportWriter::toXml(empty), &emptyBack).ok());
    QVERIFY(emptyBack == empty);
}

void tst_ReportFormat::saveAndLoadFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zkz.fr3"));
    QString error;
    QVERIFY2(ReportWriter::save(fullReport(), path, &error), qPrintable(error));
    Report back;
    const LoadStatus status = ReportReader::load(path, &back);
    QVERIFY(status.ok());
    QVERIFY(!status.missing);
    QVERIFY(back == fullReport());

    // A save into a folder that does not exist fails with a reason and leaves nothing behind.
    QVERIFY(!ReportWriter::save(fullReport(), dir.filePath(QStringLiteral("no/such/dir/x.fr3")), &error));
    QVERIFY(!error.isEmpty());
}

void tst_ReportFormat::missingFileIsEmptyReport()
{
    Report r = fullReport();
    const LoadStatus status = ReportReader::load(QStringLiteral(KW_FIXTURES "/doesNotExist.fr3"), &r);
    QVERIFY(status.ok());
    QVERIFY(status.missing);
    QVERIFY(r.isEmpty()); // the load replaced the whole content, as loading a file always does
    QVERIFY(r == Report());
}

void tst_ReportFormat::faultyFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<QString>("message");  // a piece of the first fault's message
    QTest::addColumn<int>("faults");
    QTest::addColumn<int>("bands");        // bands read anyway (designer opens on what was loaded)

    QTest::addRow("not well-formed") << "broken.xml" << qint64(5) << "XML 格式错误" << 1 << 1;
    QTest::addRow("truncated") << "truncated.xml" << qint64(5) << "XML 格式错误" << 1 << 0;
    QTest::addRow("empty file") << "empty.xml" << qint64(1) << "文件是空的" << 1 << 0;
    QTest::addRow("wrong top element") << "wrongTopElement.xml" << qint64(2) << "顶层元素是“report”" << 1 << 0;
    QTest::addRow("newer format version") << "newerVersion.xml" << qint64(2) << "格式版本 2" << 1 << 0;
    QTest::addRow("document type with entities") << "doctype.xml" << qint64(2) << "文档类型声明" << 1 << 0;
    QTest::addRow("unknown object element") << "unknownElement.xml" << qint64(6) << "未知的元素“circle”" << 1 << 1;
    QTest::addRow("bad and unknown attributes") << "badAttribute.xml" << qint64(4) << "没有属性“colour”" << 4 << 1;
    QTest::addRow("unknown band kind") << "unknownBandKind.xml" << qint64(4) << "未知的区块类型“sideBar”" << 1 << 1;
    QTest::addRow("duplicate and empty alias") << "duplicateAlias.xml" << qint64(3) << "重复列出" << 2 << 0;
    QTest::addRow("margins wider than paper") << "marginsTooWide.xml" << qint64(3) << "页边距大于纸张" << 1 << 0;
}

void tst_ReportFormat::faultyFiles()
{
    QFETCH(QString, file);
    QFETCH(qint64, line);
    QFETCH(QString, message);
    QFETCH(int, faults);
    QFETCH(int, bands);

    Report r;
    const LoadStatus status = ReportReader::load(QStringLiteral(KW_FIXTURES "/") + file, &r);
    QVERIFY(!status.ok());
    QVERIFY(!status.missing);
    QCOMPARE(status.faults.size(), faults);
    QCOMPARE(status.faults.first().line, line);
    QVERIFY2(status.faults.first().message.contains(message), qPrintable(status.faults.first().message));
    QVERIFY(status.text().startsWith(QStringLiteral("第 %1 行第 ").arg(line)));
    int read = 0;
    for (const ReportPage &p : r.pages)
        read += int(p.bands.size());
    QCOMPARE(read, bands);
}

void tst_ReportFormat::oversizedInput()
{
    // A huge input is refused before parsing, and a long run of nested elements is just a fault.
    Report r;
    QByteArray huge(17 * 1024 * 1024, ' ');
    QVERIFY(!ReportReader::read(huge, &r).ok());

    QByteArray deep = "<kwreport version=\"1\"><page><band kind=\"masterData\"><text>";
    for (int i = 0; i < 5000; ++i)
        deep += "<b>";
    LoadStatus status = ReportReader::read(deep, &r);
    QVERIFY(!status.ok());
    QCOMPARE(r.pages.size(), size_t(1)); // read up to the damage
}

// Saved prepared reports: one tiny file per kind of damage, next to a sound one of the same layout.
// A damaged file is refused with its reason and leaves the report empty, never half-read.
void tst_ReportFormat::preparedFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message"); // a piece of the error; empty for a file that reads
    QTest::addRow("sound file") << "onePage.kwp" << "";
    QTest::addRow("empty file") << "empty.kwp" << "不是已生成报表的文件";
    QTest::addRow("wrong magic") << "wrongMagic.kwp" << "不是已生成报表的文件";
    QTest::addRow("newer version") << "newerVersion.kwp" << "版本 2";
    QTest::addRow("truncated in a page") << "truncated.kwp" << "第 1 页第 1 个对象";
    QTest::addRow("outline past the last page") << "outlineOutOfRange.kwp" << "大纲第 1 条";
    QTest::addRow("missing file") << "doesNotExist.kwp" << "无法打开";
}

void tst_ReportFormat::preparedFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    PreparedReport r;
    r.title = QStringLiteral("left over");
    const PreparedReportFile::Status status = PreparedReportFile::read(QStringLiteral(KW_FIXTURES "/prepared/") + file, &r);
    if (message.isEmpty()) {
        QVERIFY2(status.ok(), qPrintable(status.error));
        QCOMPARE(int(r.pages.size()), 1);
        QCOMPARE(r.pages.front().size, QSizeF(210, 297));
        QCOMPARE(int(r.outline.size()), 1);
        QCOMPARE(r.outline.front().text, QStringLiteral("第1考场"));
        return;
    }
    QVERIFY(!status.ok());
    QVERIFY2(status.error.contains(message), qPrintable(status.error));
    QVERIFY(status.error.contains(file));
    QVERIFY(r.pages.empty());
    QVERIFY(r.outline.empty());
    QVERIFY(r.title.isEmpty());
}

// A colour is stored as a spec byte and five fields; a spec no colour has is refused, not taken into
// the colour (where everything that reads the colour would read a value its type cannot hold).
void tst_ReportFormat::preparedFileWithUnknownColourSpec()
{
    PreparedReport sound;
    PreparedItem it;
    it.kind = ObjectKind::Text;
    it.rect = QRectF(10, 10, 50, 10);
    it.text = QStringLiteral("准考证");
    it.color = QColor::fromRgba64(0x1234, 0x5678, 0x9abc, 0xffff);
    sound.pages.push_back({QSizeF(210, 297), {it}});
    QByteArray bytes = PreparedReportFile::toBytes(sound);
    // Spec 1 (RGB), alpha, red, green, blue as QDataStream writes them, big-endian.
    const QByteArray stored = QByteArray::fromHex("01ffff123456789abc");
    const qsizetype at = bytes.indexOf(stored);
    QVERIFY(at > 0);
    PreparedReport r;
    QVERIFY(PreparedReportFile::fromBytes(bytes, &r).ok());
    QCOMPARE(r.pages.front().items.front().color, it.color);
    for (const char spec : {char(54), char(-2), char(6)}) {
        bytes[at] = spec;
        PreparedReport damaged;
        const PreparedReportFile::Status status = PreparedReportFile::fromBytes(bytes, &damaged);
        QVERIFY(!status.ok());
        QVERIFY2(status.error.contains(QStringLiteral("颜色")), qPrintable(status.error));
        QVERIFY(damaged.pages.empty());
    }
}

QTEST_GUILESS_MAIN(tst_ReportFormat)
#include "tst_reportformat.moc"
