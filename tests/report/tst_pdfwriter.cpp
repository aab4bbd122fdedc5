#include "PdfFile.h"
#include "ReportExport.h"
#include "ReportFonts.h"

#include <QPainterPath>
#include <QRawFont>
#include <QRegularExpression>
#include <QTest>

#include <zlib.h>

using namespace kw::report;

class tst_PdfWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void numbers_data();
    void numbers();
    void crossReferenceFindsEveryObject();
    void embeddedFontReadsBack();
    void extremeGeometryStillWrites_data();
    void extremeGeometryStillWrites();
};

void tst_PdfWriter::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QByteArray>("written");
    QTest::addRow("whole") << 595.0 << 3 << QByteArray("595");
    QTest::addRow("fraction without trailing zeros") << 2.8346456693 << 3 << QByteArray("2.835");
    QTest::addRow("leading zeros of the fraction") << 0.05 << 3 << QByteArray("0.05");
    QTest::addRow("negative") << -12.5 << 1 << QByteArray("-12.5");
    QTest::addRow("negative below one") << -0.25 << 3 << QByteArray("-0.25");
    QTest::addRow("rounds to zero, no sign") << -0.0004 << 3 << QByteArray("0");
    QTest::addRow("rounds up into the whole part") << 9.9996 << 3 << QByteArray("10");
    QTest::addRow("no decimals") << 841.89 << 0 << QByteArray("842");
    QTest::addRow("not a number") << std::nan("") << 3 << QByteArray("0");
    QTest::addRow("infinite") << HUGE_VAL << 3 << QByteArray("0");
}

// PDF readers take no exponent and no locale: plain digits, a point, and as few as say the value.
void tst_PdfWriter::numbers()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QByteArray, written);
    QByteArray out = "x";
    pdf::appendNumber(out, value, decimals);
    QCOMPARE(out, "x" + written);
}

// Every entry of the cross-reference table points at its object's first byte. Viewers repair a file
// whose offsets are wrong without a word, so rendering it does not show the fault; some printers
// refuse such a file.
void tst_PdfWriter::crossReferenceFindsEveryObject()
{
    PreparedReport r;
    PreparedItem text;
    text.kind = ObjectKind::Text;
    text.rect = QRectF(10, 10, 100, 20);
    text.text = QStringLiteral("准考证 65010225010101 马𠈌");
    PreparedItem picture;
    picture.kind = ObjectKind::Picture;
    picture.rect = QRectF(10, 40, 20, 20);
    picture.image = QImage(8, 8, QImage::Format_ARGB32);
    picture.image.fill(QColor(10, 20, 30, 128));
    r.pages.push_back({QSizeF(210, 297), {text, picture}});
    r.pages.push_back({QSizeF(297, 210), {text}});
    const QByteArray file = ReportExport::pdf(r);
    QVERIFY(file.startsWith("%PDF-1."));

    const qsizetype startxref = file.lastIndexOf("startxref\n");
    QVERIFY(startxref > 0);
    const qsizetype xref = file.mid(startxref + 10).split('\n').value(0).toLongLong();
    QVERIFY(file.mid(xref).startsWith("xref\n0 "));
    const QList<QByteArray> lines = file.mid(xref).split('\n');
    const int count = lines[1].split(' ').value(1).toInt();
    QVERIFY(count > 10);
    QCOMPARE(lines[2], QByteArray("0000000000 65535 f "));
    for (int n = 1; n < count; ++n) {
        const QByteArray &entry = lines[2 + n];
        QCOMPARE(entry.size(), 19); // 20 bytes with the newline
        QVERIFY(entry.endsWith(" 00000 n "));
        const qsizetype at = entry.left(10).toLongLong();
        QVERIFY2(file.mid(at).startsWith(QByteArray::number(n) + " 0 obj\n"), qPrintable(QStringLiteral("object %1").arg(n)));
    }
    QVERIFY(file.contains(QByteArray("trailer\n<</Size ") + QByteArray::number(count)));
    // Stream lengths say what is between "stream" and "endstream".
    static const QRegularExpression stream(QStringLiteral("/Length (\\d+)>>\\nstream\\n"));
    int streams = 0;
    for (auto it = stream.globalMatch(QString::fromLatin1(file)); it.hasNext(); ++streams) {
        const auto m = it.next();
        const qsizetype start = m.capturedEnd();
        QVERIFY(file.mid(start + m.captured(1).toLongLong()).startsWith("\nendstream"));
    }
    QVERIFY(streams >= 6);
}

// The embedded font program is a TrueType font a font engine loads on its own: every glyph drawn has
// its outline, at the place and size of the face it came from.
void tst_PdfWriter::embeddedFontReadsBack()
{
    PreparedItem text;
    text.kind = ObjectKind::Text;
    text.rect = QRectF(10, 10, 150, 20);
    text.text = QStringLiteral("准考证Kw8");
    PreparedReport r;
    r.pages.push_back({QSizeF(210, 297), {text}});
    const QByteArray file = ReportExport::pdf(r);
    static const QRegularExpression program(QStringLiteral("/FontFile2 (\\d+) 0 R"));
    const auto m = program.match(QString::fromLatin1(file));
    QVERIFY(m.hasMatch());
    const qsizetype object = file.indexOf("\n" + m.captured(1).toLatin1() + " 0 obj\n");
    QVERIFY(object > 0);
    static const QRegularExpression length(QStringLiteral("/Length1 (\\d+)/Filter/FlateDecode/Length (\\d+)>>\\nstream\\n"));
    const auto l = length.match(QString::fromLatin1(file), object);
    QVERIFY(l.hasMatch() && l.capturedStart() < object + 100);
    const QByteArray compressed = file.mid(l.capturedEnd(), l.captured(2).toLongLong());
    QByteArray font(l.captured(1).toLongLong(), Qt::Uninitialized);
    uLongf size = uLongf(font.size());
    QCOMPARE(uncompress(reinterpret_cast<Bytef *>(font.data()), &size, reinterpret_cast<const Bytef *>(compressed.constData()),
                        uLong(compressed.size())), Z_OK);
    QCOMPARE(qsizetype(size), font.size());

    QRawFont embedded(font, 1000);
    QVERIFY(embedded.isValid());
    QCOMPARE(embedded.unitsPerEm(), 1000.0);
    const QRawFont original = QRawFont::fromFont(ReportFonts::font(FontSpec{}));
    QVERIFY(original.isValid());
    QRawFont reference = original;
    reference.setPixelSize(1000);
    const QList<quint32> glyphs = reference.glyphIndexesForString(text.text);
    // Codes are given in the order drawn, from 1.
    for (int code = 1; code <= glyphs.size(); ++code) {
        const QRectF got = embedded.pathForGlyph(quint32(code)).boundingRect();
        const QRectF want = reference.pathForGlyph(glyphs[code - 1]).boundingRect();
        QVERIFY2(!got.isEmpty(), qPrintable(QStringLiteral("code %1 has no outline").arg(code)));
        // Within a font unit or two: curves become quadratic, points whole units.
        QVERIFY2(std::abs(got.left() - want.left()) < 2 && std::abs(got.top() - want.top()) < 2 && std::abs(got.right() - want.right()) < 2
                     && std::abs(got.bottom() - want.bottom()) < 2,
                 qPrintable(QStringLiteral("code %1: %2,%3 %4x%5 against %6,%7 %8x%9").arg(code).arg(got.x()).arg(got.y()).arg(got.width())
                                .arg(got.height()).arg(want.x()).arg(want.y()).arg(want.width()).arg(want.height())));
        QCOMPARE(embedded.advancesForGlyphIndexes(QList<quint32>{quint32(code)}).value(0).x(),
                 std::round(reference.advancesForGlyphIndexes(QList<quint32>{glyphs[code - 1]}).value(0).x()));
    }
}

void tst_PdfWriter::extremeGeometryStillWrites_data()
{
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<double>("fontSize");
    QTest::addRow("a box of no size") << QRectF(10, 10, 0, 0) << 10.5;
    QTest::addRow("a box turned inside out") << QRectF(100, 100, -50, -20) << 10.5;
    QTest::addRow("a box far off the paper") << QRectF(1e9, -1e9, 1e9, 1e9) << 10.5;
    QTest::addRow("a huge font") << QRectF(10, 10, 100, 100) << 2000.0;
    QTest::addRow("a font of no size") << QRectF(10, 10, 100, 100) << 0.0;
    // Past what the font engine loads a file for: it draws empty boxes, with no face behind them.
    QTest::addRow("a font no file is loaded at") << QRectF(10, 10, 100, 100) << 1e7;
}

// Saved pages come from files: whatever geometry they hold that the reader lets through, the PDF is
// written, whole, without hanging.
void tst_PdfWriter::extremeGeometryStillWrites()
{
    QFETCH(QRectF, rect);
    QFETCH(double, fontSize);
    QString error;
    std::vector<PreparedItem> items;
    for (const ObjectKind kind : {ObjectKind::Text, ObjectKind::Rectangle, ObjectKind::Line, ObjectKind::Barcode, ObjectKind::QrCode}) {
        PreparedItem it;
        it.kind = kind;
        it.rect = rect;
        it.text = QStringLiteral("准考证 25日 Kw8#2xQ7\n第二行");
        it.font.size = fontSize;
        it.fill = QColor(200, 200, 200);
        it.frame = {FrameAll, 0.3, QColor(Qt::black), LineStyle::Dot};
        if (kind == ObjectKind::Barcode || kind == ObjectKind::QrCode)
            it.symbol = BarcodeSymbol::encode(kind == ObjectKind::QrCode, BarcodeType::Code128, QStringLiteral("2565"), &error);
        items.push_back(it);
    }
    PreparedReport r;
    r.pages.push_back({QSizeF(210, 297), items});
    const QByteArray file = ReportExport::pdf(r, &error);
    QVERIFY2(file.startsWith("%PDF-1.") && file.endsWith("%%EOF\n"), qPrintable(error));
}

QTEST_MAIN(tst_PdfWriter)
#include "tst_pdfwriter.moc"
