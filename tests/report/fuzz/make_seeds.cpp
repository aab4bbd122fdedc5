// Writes the seed files of fuzz_preparedfile that the hand-made fixtures lack: pages with every kind of
// object (text with fonts and frames, lines, a picture, a 1-D barcode and a QR code) and an outline.
// Built on request only (target kw_fuzz_seeds_kwp); the files it writes are kept in the repository.
#include "BarcodeSymbol.h"
#include "PreparedReportFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <cstdio>

using namespace kw::report;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The output directory is the first argument, otherwise the working directory; the file is
    // always allObjects.kwp there, so a rerun overwrites it.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();

    PreparedReport r;
    r.title = QStringLiteral("准考证");
    r.print.showDialog = false;
    // Every print setting is filled in so the seed also covers the saved print block.
    r.print.duplex = Duplex::LongSide;
    r.print.pageRange = QStringLiteral("1-2");
    r.print.copies = 2;
    r.print.printerName = QStringLiteral("PDF");

    PreparedPage first;
    first.size = QSizeF(210, 297);
    PreparedItem text;
    text.rect = QRectF(10, 10, 80, 8);
    // Mixes CJK text, a character outside the Basic Multilingual Plane (a surrogate pair in
    // QString) and an apostrophe, so string storage is seeded with more than ASCII.
    text.text = QStringLiteral("刘䶮 𪚥 O'Neil 王");
    text.font.bold = true;
    text.font.size = 14;
    text.fill = QColor(240, 240, 200);
    text.alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    text.frame.sides = FrameAll;
    text.frame.style = LineStyle::Dash;
    first.items.push_back(text);
    PreparedItem line;
    line.kind = ObjectKind::Line;
    line.rect = QRectF(10, 20, 190, 0);
    line.frame.style = LineStyle::Dot;
    first.items.push_back(line);
    PreparedItem picture;
    picture.kind = ObjectKind::Picture;
    picture.rect = QRectF(150, 30, 25, 32);
    // A 4 × 5 image keeps the seed small; keepAspect off stretches it to the 25 × 32 mm box.
    picture.image = QImage(4, 5, QImage::Format_RGB32);
    picture.image.fill(QColor(10, 20, 30));
    picture.keepAspect = false;
    first.items.push_back(picture);
    QString error;
    PreparedItem barcode;
    barcode.kind = ObjectKind::Barcode;
    barcode.rect = QRectF(10, 40, 60, 15);
    // The result is only checked at the final write, which then prints whatever message encode
    // left in error.
    barcode.symbol = BarcodeSymbol::encode(false, BarcodeType::Code128, QStringLiteral("2024001"), &error);
    first.items.push_back(barcode);
    PreparedItem qr;
    qr.kind = ObjectKind::QrCode;
    qr.rect = QRectF(80, 40, 20, 20);
    // With the first argument true the symbol is a QR code, which can carry the Chinese text
    // Code128 refuses.
    qr.symbol = BarcodeSymbol::encode(true, BarcodeType::Code128, QStringLiteral("考号 2024001"), &error);
    qr.showText = false;
    first.items.push_back(qr);
    r.pages.push_back(first);

    PreparedPage second;
    second.size = QSizeF(297, 210);
    PreparedItem rect;
    rect.kind = ObjectKind::Rectangle;
    rect.rect = QRectF(5, 5, 287, 200);
    rect.frame.sides = FrameLeft | FrameBottom;
    second.items.push_back(rect);
    r.pages.push_back(second);

    // Two outline entries, the second with a fractional last value, so both integer and
    // non-integer numbers reach the reader.
    r.outline.push_back({QStringLiteral("第1考场"), 0, 0, 10});
    r.outline.push_back({QStringLiteral("第2考场"), 1, 1, 5.5});

    // Writes only when both symbols were encoded; otherwise prints the error and exits 1 rather
    // than saving a seed without its codes.
    if (!barcode.symbol || !qr.symbol || !PreparedReportFile::write(r, dir + QStringLiteral("/allObjects.kwp"), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
