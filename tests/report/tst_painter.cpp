#include "InkCompare.h"
#include "ReportExport.h"
#include "ReportPainter.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kw::report;

namespace {

// A page of 50 × 40 mm with a black 10 × 5 mm box at (20, 10) mm and a dashed frame around the page.
PreparedReport boxPage()
{
    PreparedItem box;
    box.kind = ObjectKind::Rectangle;
    box.rect = QRectF(20, 10, 10, 5);
    box.fill = QColor(Qt::black);
    PreparedItem cut;
    cut.kind = ObjectKind::Rectangle;
    cut.rect = QRectF(2, 2, 46, 36);
    cut.frame = {FrameAll, 0.5, QColor(Qt::black), LineStyle::Dash};
    PreparedReport r;
    r.pages.push_back({QSizeF(50, 40), {box, cut}});
    return r;
}

// A page with every kind of item and the text cases that differ in layout: alignments, wrapping, a
// text too long for its box, bold, underline, rare characters (fallback faces, one made bold by the
// font engine), frames of each style, a line, an opaque and a translucent fill, a barcode with its
// text, a QR code, a picture with transparency.
PreparedReport mixedPage()
{
    std::vector<PreparedItem> items;
    const auto text = [&](const QRectF &rect, const QString &t, Qt::Alignment a, bool wrap = true, FontSpec font = {}) {
        PreparedItem it;
        it.kind = ObjectKind::Text;
        it.rect = rect;
        it.text = t;
        it.alignment = a;
        it.wordWrap = wrap;
        it.font = font;
        it.frame = {FrameAll, 0.2, QColor(Qt::gray), LineStyle::Solid};
        items.push_back(it);
    };
    FontSpec big;
    big.size = 22;
    big.bold = true;
    FontSpec under;
    under.underline = true;
    text({10, 10, 120, 14}, QStringLiteral("准考证 Admission 25日"), Qt::AlignHCenter | Qt::AlignVCenter, true, big);
    text({10, 28, 60, 10}, QStringLiteral("姓名：欧阳𪚥"), Qt::AlignLeft | Qt::AlignTop);
    text({75, 28, 60, 10}, QStringLiteral("座位号：07"), Qt::AlignRight | Qt::AlignBottom);
    text({10, 42, 40, 30}, QStringLiteral("注意：凭本证和学生证入场，对号入座；开考 15 分钟后不得入场。\n第二段"), Qt::AlignLeft | Qt::AlignTop);
    text({55, 42, 30, 8}, QStringLiteral("这一行放不下，超出框的部分被裁掉了，不会压到别处"), Qt::AlignLeft | Qt::AlignTop, false);
    text({90, 42, 45, 10}, QStringLiteral("underlined 下划线"), Qt::AlignLeft | Qt::AlignVCenter, true, under);
    FontSpec boldRare;
    boldRare.bold = true;
    boldRare.size = 14;
    text({90, 55, 45, 10}, QStringLiteral("黄𪚥明 刘䶮"), Qt::AlignHCenter | Qt::AlignTop, true, boldRare);
    PreparedItem fill;
    fill.kind = ObjectKind::Rectangle;
    fill.rect = QRectF(10, 76, 30, 10);
    fill.fill = QColor(40, 90, 200);
    fill.frame = {FrameLeft | FrameBottom, 0.8, QColor(Qt::red), LineStyle::Solid};
    items.push_back(fill);
    // A translucent band over the fill and beside it: paper shows through.
    PreparedItem veil;
    veil.kind = ObjectKind::Rectangle;
    veil.rect = QRectF(30, 78, 40, 6);
    veil.fill = QColor(0, 0, 0, 70);
    items.push_back(veil);
    for (const auto &[y, style] : {std::pair{90.0, LineStyle::Dash}, std::pair{95.0, LineStyle::Dot}}) {
        PreparedItem line;
        line.kind = ObjectKind::Line;
        line.rect = QRectF(10, y, 120, 0);
        line.frame = {0, 0.5, QColor(Qt::black), style};
        items.push_back(line);
    }
    QString error;
    PreparedItem bar;
    bar.kind = ObjectKind::Barcode;
    bar.rect = QRectF(45, 100, 60, 18);
    bar.symbol = BarcodeSymbol::encode(false, BarcodeType::Code128, QStringLiteral("256530000100001"), &error);
    items.push_back(bar);
    PreparedItem qr;
    qr.kind = ObjectKind::QrCode;
    qr.rect = QRectF(110, 100, 25, 25);
    qr.symbol = BarcodeSymbol::encode(true, BarcodeType::Code128, QStringLiteral("https://wj.example.com/s/pA0?kh=65010225010101"), &error);
    items.push_back(qr);
    PreparedItem pic;
    pic.kind = ObjectKind::Picture;
    pic.rect = QRectF(10, 100, 30, 20);
    QImage img(60, 30, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.fillRect(QRect(0, 0, 30, 30), QColor(200, 30, 30));
        p.fillRect(QRect(30, 10, 30, 10), QColor(30, 160, 30));
    }
    pic.image = img;
    pic.frame = {FrameAll, 0.3, QColor(Qt::black), LineStyle::Dash};
    items.push_back(pic);
    PreparedReport r;
    r.title = QStringLiteral("混合页");
    r.pages.push_back({QSizeF(145, 130), items});
    return r;
}

bool dark(const QImage &img, double xMm, double yMm, int dpi)
{
    const QPoint px(int(xMm / 25.4 * dpi), int(yMm / 25.4 * dpi));
    return qGray(img.pixel(px)) < 128;
}

} // namespace

class tst_Painter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void millimetresAtEveryResolution_data();
    void millimetresAtEveryResolution();
    void pdfPageSizeAndPosition();
    void pdfDrawsWhatThePainterDraws_data();
    void pdfDrawsWhatThePainterDraws();
};

// paintPage draws in millimetres; the same page lands at the same physical place at any resolution.
void tst_Painter::millimetresAtEveryResolution_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addRow("screen 96") << 96;
    QTest::addRow("150") << 150;
    QTest::addRow("printer 300") << 300;
    QTest::addRow("600") << 600;
}

void tst_Painter::millimetresAtEveryResolution()
{
    QFETCH(int, dpi);
    const PreparedReport r = boxPage();
    const QImage img = ReportExport::image(r, 0, dpi);
    QCOMPARE(img.size(), QSize(int(std::ceil(50 / 25.4 * dpi)), int(std::ceil(40 / 25.4 * dpi))));
    QVERIFY(dark(img, 25, 12.5, dpi));    // inside the box
    QVERIFY(!dark(img, 18.5, 12.5, dpi)); // left of it
    QVERIFY(!dark(img, 25, 16.5, dpi));   // below it
    QVERIFY(!dark(img, 10, 20, dpi));     // open paper
    // The dashed cut line: along its top edge some points are ink and some are gaps.
    int ink = 0;
    for (double x = 5; x < 45; x += 0.25)
        ink += dark(img, x, 2, dpi) ? 1 : 0;
    QVERIFY2(ink > 40 && ink < 140, qPrintable(QString::number(ink)));

    QVERIFY(ReportExport::image(r, 1, dpi).isNull());
    QVERIFY(ReportExport::image(r, 0, ReportExport::kMaxPngDpi + 1).isNull());
}

void tst_Painter::pdfPageSizeAndPosition()
{
    PreparedReport r = boxPage();
    r.pages.push_back(r.pages.front());
    r.pages.back().size = QSizeF(40, 50); // pages may differ in size
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("p.pdf"));
    QString error;
    QVERIFY2(ReportExport::writePdf(r, pdf, &error), qPrintable(error));
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("2"), pdf});
    QVERIFY(info.waitForFinished(60000));
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    // 50 × 40 mm; the PDF writer keeps page sizes in whole points.
    QVERIFY2(out.contains(QStringLiteral("Page    1 size:  142 x 113 pts")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Page    2 size:  113 x 142 pts")), qPrintable(out));
    QProcess raster;
    raster.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-f"), QStringLiteral("1"),
                                              QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-png"), pdf, dir.filePath(QStringLiteral("p"))});
    QVERIFY(raster.waitForFinished(60000));
    const QImage page(dir.filePath(QStringLiteral("p-1.png")));
    QVERIFY(!page.isNull());
    QVERIFY(dark(page, 25, 12.5, 200));
    QVERIFY(!dark(page, 18.5, 12.5, 200));
}

void tst_Painter::pdfDrawsWhatThePainterDraws_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args"); // PDF and OUT stand for the files
    QTest::addRow("poppler, as viewers show it") << "pdftoppm" << QStringList{"-r", "150", "-gray", "-png", "-singlefile", "PDF", "OUT"};
    // Ghostscript is the interpreter of the print path: it rejects fonts poppler lets pass.
    QTest::addRow("Ghostscript, as the printer gets it")
        << "gs" << QStringList{"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pnggray", "-r150", "-dTextAlphaBits=4",
                               "-dGraphicsAlphaBits=4", "-sOutputFile=OUT.png", "PDF"};
}

// The PDF writer draws the page the painter draws on screen and paper: every ink pixel of one is ink
// in the other, but for the edges that the two rasterisers smooth differently.
void tst_Painter::pdfDrawsWhatThePainterDraws()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), qPrintable(program + QStringLiteral(" is needed (scripts/setup installs it)")));
    const PreparedReport r = mixedPage();
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("m.pdf"));
    QString error;
    QVERIFY2(ReportExport::writePdf(r, pdf, &error), qPrintable(error));
    for (QString &a : args)
        a.replace(QStringLiteral("PDF"), pdf).replace(QStringLiteral("OUT"), dir.filePath(QStringLiteral("m")));
    QProcess raster;
    raster.start(program, args);
    QVERIFY(raster.waitForFinished(120000));
    const QByteArray complaints = raster.readAllStandardError() + raster.readAllStandardOutput();
    QVERIFY2(raster.exitCode() == 0 && complaints.trimmed().isEmpty(), complaints.constData());
    const QImage fromPdf = QImage(dir.filePath(QStringLiteral("m.png"))).convertToFormat(QImage::Format_Grayscale8);
    const QImage painted = ReportExport::image(r, 0, 150).convertToFormat(QImage::Format_Grayscale8);
    QVERIFY(!fromPdf.isNull());
    // Whole points against whole pixels: the sizes agree within a pixel.
    QVERIFY2(std::abs(fromPdf.width() - painted.width()) <= 1 && std::abs(fromPdf.height() - painted.height()) <= 1,
             qPrintable(QStringLiteral("%1x%2 against %3x%4").arg(fromPdf.width()).arg(fromPdf.height()).arg(painted.width()).arg(painted.height())));
    const auto [ink, apart] = test::compareInk(fromPdf, painted);
    QVERIFY2(ink > 20000, qPrintable(QString::number(ink)));
    QVERIFY2(apart < ink / 1000, qPrintable(QStringLiteral("%1 pixels apart of %2 ink").arg(apart).arg(ink)));
}

QTEST_MAIN(tst_Painter)
#include "tst_painter.moc"
