#include "ReportExport.h"
#include "ReportPainter.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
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

QTEST_MAIN(tst_Painter)
#include "tst_painter.moc"
