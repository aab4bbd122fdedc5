#include "JsonSnapshot.h"
#include "PreparedReportFile.h"
#include "ReportEngine.h"
#include "ReportExport.h"
#include "ReportReader.h"
#include "ReportWriter.h"
#include "InkCompare.h"
#include "Zbar.h"

#include "DataSource.h"
#include "MemTable.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kw;
using namespace kw::report;
using namespace kw::report::test;

namespace {

QString dataFile(const QString &name)
{
    return QStringLiteral(KW_DATA "/") + name;
}

// The shipped templates are read from beside the executables, where the build copies them.
QString templateFile(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// The window's twelve aliases: four filled tables from the demo snapshots, five tables nobody loads,
// two sources bound to no table.
struct Window
{
    data::MemTable xxxx{QStringLiteral("xxxx")};
    data::MemTable kbmMemSQL1{QStringLiteral("kbmMemSQL1")};
    data::MemTable xsxx26{QStringLiteral("xsxx26")};
    data::MemTable jzstb{QStringLiteral("jzstb")};
    data::MemTable unloaded[5];
    std::vector<std::unique_ptr<data::DataSource>> sources;
    AliasSet aliases;

    bool load(QString *error)
    {
        if (!reporttool::JsonSnapshot::load(dataFile(QStringLiteral("school.json")), &xxxx, error)
            || !reporttool::JsonSnapshot::load(dataFile(QStringLiteral("students25.json")), &kbmMemSQL1, error)
            || !reporttool::JsonSnapshot::load(dataFile(QStringLiteral("students26.json")), &xsxx26, error)
            || !reporttool::JsonSnapshot::load(dataFile(QStringLiteral("students25.json")), &jzstb, error))
            return false;
        jzstb.sortOn(QStringLiteral("STDENT_CLASS1"));
        publish(QStringLiteral("xxdataset"), &xxxx);
        publish(QStringLiteral("zkz"), &kbmMemSQL1);
        publish(QStringLiteral("jlxsds"), &kbmMemSQL1);
        publish(QStringLiteral("zkz26"), &xsxx26);
        publish(QStringLiteral("jzstb"), &jzstb);
        const char *names[] = {"jcsds", "xsmcds", "jsxxds", "ywjcsds", "sxjcsds"};
        for (int i = 0; i < 5; ++i)
            publish(QString::fromLatin1(names[i]), &unloaded[i]);
        publish(QStringLiteral("qxds"), nullptr);
        publish(QStringLiteral("qxxsyds"), nullptr);
        return true;
    }
    void publish(const QString &alias, data::DataSet *table)
    {
        sources.push_back(std::make_unique<data::DataSource>(table));
        aliases.add(alias, sources.back().get());
    }
    // One column of a table in its order, read without moving the cursor.
    static QStringList column(data::DataSet &t, const QString &field)
    {
        QStringList out;
        for (int i = 0; i < t.recordCount(); ++i)
            t.readRow(i, [&] { out << t.fieldByName(field)->asString(); });
        return out;
    }
};

// The text as extracted, without white space (pdftotext drops or adds spaces between characters of
// small text); the characters themselves are compared exactly, with no normalisation.
QString comparable(const QString &text)
{
    QString out;
    for (const char32_t c : text.toUcs4())
        if (!QChar::isSpace(c))
            out += QString::fromUcs4(&c, 1);
    return out;
}

// What a poppler tool prints for \a pdf; "PDF" in \a args stands for the file.
QString popplerOutput(const QString &tool, QStringList args, const QByteArray &pdf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.pdf"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(pdf);
    f.close();
    args.replace(args.indexOf(QStringLiteral("PDF")), path);
    QProcess p;
    p.start(tool, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString pdfText(const QByteArray &pdf)
{
    return comparable(popplerOutput(QStringLiteral("pdftotext"), {"-layout", "-enc", "UTF-8", "PDF", "-"}, pdf));
}

// The lines of pdffonts for fonts that are not embedded ("no fonts" when it lists none).
QStringList fontsNotEmbedded(const QByteArray &pdf)
{
    const QStringList lines = popplerOutput(QStringLiteral("pdffonts"), {"PDF"}, pdf).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList out;
    // After two header lines: name, type, encoding, then "emb sub uni object ID".
    for (const QString &line : lines.mid(2)) {
        const QStringList cols = line.simplified().split(QLatin1Char(' '));
        if (cols.size() < 6 || cols[cols.size() - 5] != QLatin1String("yes"))
            out << line;
    }
    if (lines.size() <= 2)
        out << QStringLiteral("no fonts");
    return out;
}

// Empty when every text of \a expected appears in \a text in this order, else the first one missing.
QString missingInOrder(const QString &text, const QStringList &expected)
{
    qsizetype at = 0;
    for (const QString &e : expected) {
        const QString wanted = comparable(e);
        const qsizetype found = text.indexOf(wanted, at);
        if (found < 0)
            return e;
        at = found + wanted.size();
    }
    return {};
}

} // namespace

class tst_Templates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void shippedTemplatesReadCleanlyAndRoundTrip_data();
    void shippedTemplatesReadCleanlyAndRoundTrip();
    void namesAndTicketNumbersInOrder_data();
    void namesAndTicketNumbersInOrder();
    void printedCodesScan_data();
    void printedCodesScan();
    void savedPagesPaintAsPrepared_data();
    void savedPagesPaintAsPrepared();

private:
    Window m_window;
};

void tst_Templates::initTestCase()
{
    QString error;
    QVERIFY2(m_window.load(&error), qPrintable(error));
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(), "pdftotext (poppler-utils) is needed");
    QVERIFY2(!zbarimgPath().isEmpty(), "zbarimg (zbar-tools) is needed");
}

void tst_Templates::shippedTemplatesReadCleanlyAndRoundTrip_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("aliases");
    QTest::addRow("zkz.fr3") << "zkz.fr3" << QStringList{"zkz", "xxdataset"};
    QTest::addRow("zkz26.fr3") << "zkz26.fr3" << QStringList{"zkz26", "xxdataset"};
    QTest::addRow("xsmc.fr3") << "xsmc.fr3" << QStringList{"zkz", "xxdataset"};
    QTest::addRow("xsmc26.fr3") << "xsmc26.fr3" << QStringList{"zkz26", "xxdataset"};
    QTest::addRow("gjzs.fr3") << "gjzs.fr3" << QStringList{"zkz", "xxdataset"};
    QTest::addRow("jsmm.fr3") << "jsmm.fr3" << QStringList{"xxdataset"};
}

void tst_Templates::shippedTemplatesReadCleanlyAndRoundTrip()
{
    QFETCH(QString, file);
    QFETCH(QStringList, aliases);
    Report r;
    const LoadStatus status = ReportReader::load(templateFile(file), &r);
    QVERIFY2(status.ok() && !status.missing, qPrintable(status.text()));
    QCOMPARE(r.aliases, aliases);
    QVERIFY(r.print.showDialog);
    Report back;
    QVERIFY(ReportReader::read(ReportWriter::toXml(r), &back).ok());
    QVERIFY(back == r);
}

// Every student's name and ticket number appear in the PDF's text, in the order of the table the
// template walks.
void tst_Templates::namesAndTicketNumbersInOrder_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("table"); // whose NAME and kh are printed
    QTest::addColumn<int>("pages");
    QTest::addColumn<QStringList>("alsoPrinted");

    QTest::addRow("zkz.fr3: day-25 tickets, 6 per page") << "zkz.fr3" << "kbmMemSQL1" << 4 << QStringList{"准考证", "25日"};
    QTest::addRow("zkz26.fr3: day-26 tickets") << "zkz26.fr3" << "xsxx26" << 3 << QStringList{"准考证", "26日"};
    QTest::addRow("xsmc.fr3: room lists, a room per page") << "xsmc.fr3" << "kbmMemSQL1" << 2
                                                           << QStringList{"第1考场", "应考人数：11 人", "第 1 页 共 2 页", "第2考场", "应考人数：9 人", "第 2 页 共 2 页"};
    QTest::addRow("xsmc26.fr3") << "xsmc26.fr3" << "xsxx26" << 2 << QStringList{"第3考场", "第4考场", "第 2 页 共 2 页"};
    QTest::addRow("gjzs.fr3: a letter per student") << "gjzs.fr3" << "kbmMemSQL1" << 20
                                                    << QStringList{"致家长的一封信", "https://wj.example.com/s/pA0?kh=65010225010101"};
    QTest::addRow("jsmm.fr3: the school's link and password") << "jsmm.fr3" << "" << 1
                                                              << QStringList{"新城区第一实验学校", "https://wj.example.com/t/650102001?role=teacher", "Kw8#2xQ7"};
}

void tst_Templates::namesAndTicketNumbersInOrder()
{
    QFETCH(QString, file);
    QFETCH(QString, table);
    QFETCH(int, pages);
    QFETCH(QStringList, alsoPrinted);

    Report r;
    QVERIFY(ReportReader::load(templateFile(file), &r).ok());
    const PreparedReport prepared = ReportEngine(m_window.aliases).prepare(r);
    QVERIFY2(prepared.errors.isEmpty(), qPrintable(prepared.errorText()));
    QCOMPARE(int(prepared.pages.size()), pages);
    QString error;
    const QByteArray pdf = ReportExport::pdf(prepared, &error);
    QVERIFY2(!pdf.isEmpty(), qPrintable(error));
    QCOMPARE(ReportExport::pdf(prepared), pdf); // byte-stable
    // Chinese text in the simplified-Chinese forms, embedded: never the Japanese forms of the fallback.
    QVERIFY(pdf.contains("+NotoSansCJKsc-Regular") && pdf.contains("/FontFile2"));
    QVERIFY(!pdf.contains("CJKjp"));
    const QStringList notEmbedded = fontsNotEmbedded(pdf);
    QVERIFY2(notEmbedded.isEmpty(), qPrintable(notEmbedded.join(QLatin1Char('\n'))));

    const QString text = pdfText(pdf);
    QVERIFY2(missingInOrder(text, alsoPrinted).isEmpty(), qPrintable(missingInOrder(text, alsoPrinted) + "\n" + text.left(2000)));
    if (table.isEmpty())
        return;
    data::DataSet &t = table == QLatin1String("xsxx26") ? static_cast<data::DataSet &>(m_window.xsxx26)
                                                         : static_cast<data::DataSet &>(m_window.kbmMemSQL1);
    const QStringList names = Window::column(t, QStringLiteral("NAME"));
    QVERIFY(names.contains(QStringLiteral("阿依努尔'吐尔逊")) || table == QLatin1String("xsxx26"));
    // Names whose ideographs share a glyph with a radical, and names beyond the common ideographs
    // (extension A 䶮; extension B 𠈌 and 𪚥, outside the Basic Multilingual Plane).
    for (const char *c : {"马", "黄", "高", "长", "门", "龙", "齐", "䶮", "𠈌", "𪚥"})
        QVERIFY2(names.join(QString()).contains(QString::fromUtf8(c)), c);
    QString missing = missingInOrder(text, names);
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("name %1 missing or out of order in\n%2").arg(missing, text.left(3000))));
    missing = missingInOrder(text, Window::column(t, QStringLiteral("kh")));
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("kh %1 missing or out of order").arg(missing)));
}

// Every page is printed at 300 dpi and scanned: each Code128 reads as its ticket number, each QR code
// as its questionnaire link, none is missing and none is extra.
void tst_Templates::printedCodesScan_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("symbology");

    QTest::addRow("zkz.fr3 Code128 = kh") << "zkz.fr3" << "kbmMemSQL1" << "kh" << "CODE-128";
    QTest::addRow("zkz26.fr3 Code128 = kh") << "zkz26.fr3" << "xsxx26" << "kh" << "CODE-128";
    QTest::addRow("gjzs.fr3 QR = wj_url") << "gjzs.fr3" << "kbmMemSQL1" << "wj_url" << "QR-Code";
    QTest::addRow("jsmm.fr3 QR = WJ_URL") << "jsmm.fr3" << "xxxx" << "WJ_URL" << "QR-Code";
}

void tst_Templates::printedCodesScan()
{
    QFETCH(QString, file);
    QFETCH(QString, table);
    QFETCH(QString, field);
    QFETCH(QString, symbology);

    Report r;
    QVERIFY(ReportReader::load(templateFile(file), &r).ok());
    const PreparedReport prepared = ReportEngine(m_window.aliases).prepare(r);
    QVERIFY2(prepared.errors.isEmpty(), qPrintable(prepared.errorText()));
    QTemporaryDir dir;
    QStringList scanned;
    for (int i = 0; i < int(prepared.pages.size()); ++i) {
        const QString png = dir.filePath(QStringLiteral("page%1.png").arg(i + 1));
        QString error;
        QVERIFY2(ReportExport::writePng(prepared, i, 300, png, &error), qPrintable(error));
        // A scanner reads a page's codes in no particular order; the page's set must match.
        QStringList page = decodeSymbols(png);
        page.sort();
        scanned += page;
    }
    // The PDF, as the printer gets it, draws codes that scan the same.
    QStringList scannedPdf;
    const QString pdf = dir.filePath(QStringLiteral("doc.pdf"));
    QString error;
    QVERIFY2(ReportExport::writePdf(prepared, pdf, &error), qPrintable(error));
    QProcess raster;
    raster.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-gray"), QStringLiteral("-png"),
                                              pdf, dir.filePath(QStringLiteral("pdf"))});
    QVERIFY(raster.waitForFinished(120000) && raster.exitCode() == 0);
    for (int i = 0; i < int(prepared.pages.size()); ++i) {
        const int digits = QString::number(prepared.pages.size()).size();
        QStringList page = decodeSymbols(dir.filePath(QStringLiteral("pdf-%1.png").arg(i + 1, digits, 10, QLatin1Char('0'))));
        page.sort();
        scannedPdf += page;
    }
    QCOMPARE(scannedPdf, scanned);
    data::DataSet *t = table == QLatin1String("xsxx26") ? static_cast<data::DataSet *>(&m_window.xsxx26)
                     : table == QLatin1String("xxxx")   ? static_cast<data::DataSet *>(&m_window.xxxx)
                                                        : static_cast<data::DataSet *>(&m_window.kbmMemSQL1);
    QStringList expected;
    for (const QString &value : Window::column(*t, field))
        expected << symbology + QLatin1Char(':') + value;
    // Tickets fill pages six at a time, in table order; sorting within each page keeps pages apart.
    QStringList expectedByPage;
    const int perPage = symbology == QLatin1String("CODE-128") ? 6 : 1;
    for (int i = 0; i < expected.size(); i += perPage) {
        QStringList page = expected.mid(i, perPage);
        page.sort();
        expectedByPage += page;
    }
    QCOMPARE(scanned, expectedByPage);
}

void tst_Templates::savedPagesPaintAsPrepared_data()
{
    QTest::addColumn<QString>("file");
    for (const char *name : {"zkz.fr3", "zkz26.fr3", "xsmc.fr3", "xsmc26.fr3", "gjzs.fr3", "jsmm.fr3"})
        QTest::addRow("%s", name) << QString::fromLatin1(name);
}

// A prepared report saved and opened again, with no data behind it, paints every page as before;
// cut short anywhere, the file is refused and nothing is read.
void tst_Templates::savedPagesPaintAsPrepared()
{
    constexpr int kDpi = 100;
    constexpr int kCuts = 200;
    QFETCH(QString, file);
    Report r;
    QVERIFY(ReportReader::load(templateFile(file), &r).ok());
    const PreparedReport prepared = ReportEngine(m_window.aliases).prepare(r);
    QVERIFY2(prepared.errors.isEmpty(), qPrintable(prepared.errorText()));
    QVERIFY(!prepared.pages.empty());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.kwp"));
    QString error;
    QVERIFY2(PreparedReportFile::write(prepared, path, &error), qPrintable(error));
    PreparedReport opened;
    const PreparedReportFile::Status status = PreparedReportFile::read(path, &opened);
    QVERIFY2(status.ok(), qPrintable(status.error));
    QCOMPARE(opened.title, prepared.title);
    QVERIFY(opened.print == prepared.print);
    QVERIFY(opened.outline == prepared.outline);
    QCOMPARE(opened.pages.size(), prepared.pages.size());
    for (int i = 0; i < int(prepared.pages.size()); ++i) {
        QCOMPARE(opened.pages[size_t(i)].size, prepared.pages[size_t(i)].size);
        const QImage before = ReportExport::image(prepared, i, kDpi);
        const QImage after = ReportExport::image(opened, i, kDpi);
        QVERIFY(!before.isNull());
        QVERIFY2(after == before, qPrintable(QStringLiteral("page %1 paints differently").arg(i + 1)));
    }

    // The PDF of the pages draws what the painter draws, page by page.
    const QString pdf = dir.filePath(QStringLiteral("pages.pdf"));
    QVERIFY2(ReportExport::writePdf(prepared, pdf, &error), qPrintable(error));
    QProcess raster;
    raster.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(kDpi), QStringLiteral("-gray"), QStringLiteral("-png"),
                                              pdf, dir.filePath(QStringLiteral("pdf"))});
    QVERIFY(raster.waitForFinished(120000) && raster.exitCode() == 0);
    const int digits = QString::number(prepared.pages.size()).size();
    for (int i = 0; i < int(prepared.pages.size()); ++i) {
        const QImage fromPdf(dir.filePath(QStringLiteral("pdf-%1.png").arg(i + 1, digits, 10, QLatin1Char('0'))));
        QVERIFY(!fromPdf.isNull());
        const auto [ink, apart] = compareInk(fromPdf, ReportExport::image(prepared, i, kDpi));
        QVERIFY2(apart <= ink / 1000, qPrintable(QStringLiteral("page %1: %2 pixels apart of %3 ink").arg(i + 1).arg(apart).arg(ink)));
    }

    const QByteArray bytes = PreparedReportFile::toBytes(prepared);
    const qsizetype step = std::max<qsizetype>(1, bytes.size() / kCuts);
    for (qsizetype cut = 0; cut < bytes.size(); cut += step) {
        PreparedReport partial;
        const PreparedReportFile::Status s = PreparedReportFile::fromBytes(bytes.left(cut), &partial);
        QVERIFY2(!s.ok(), qPrintable(QStringLiteral("read cut at byte %1 of %2").arg(cut).arg(bytes.size())));
        QVERIFY(partial.pages.empty());
    }
}

QTEST_MAIN(tst_Templates)
#include "tst_templates.moc"
