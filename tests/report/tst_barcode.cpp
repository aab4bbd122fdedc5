/*
 * Checks that BarcodeSymbol::encode gives symbols a scanner reads back, and that it refuses data
 * its symbology cannot hold. encodeAndScan puts one encoded item on a 90 × 50 mm page, renders it
 * to PNG at 300 dpi through ReportExport and needs zbarimg to report exactly one symbol with the
 * expected type and data. refused only checks that encode returns nothing and leaves an error
 * message. initTestCase fails first when zbarimg is missing, so the scanning rows never run
 * against an empty program path.
 */
#include "BarcodeSymbol.h"
#include "ReportExport.h"
#include "Zbar.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kw::report;
using namespace kw::report::test;

namespace {

PreparedItem symbolItem(bool qr, BarcodeType type, const QString &data, const QRectF &rect)
{
    PreparedItem it;
    it.kind = qr ? ObjectKind::QrCode : ObjectKind::Barcode;
    it.rect = rect;
    QString error;
    // The error text is dropped here, so an encoding failure in encodeAndScan shows only as
    // QVERIFY(it.symbol) failing, without the reason.
    it.symbol = BarcodeSymbol::encode(qr, type, data, &error);
    return it;
}

} // namespace

class tst_Barcode : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void encodeAndScan_data();
    void encodeAndScan();
    void refused_data();
    void refused();
};

void tst_Barcode::initTestCase()
{
    QVERIFY2(!zbarimgPath().isEmpty(), "zbarimg (zbar-tools) is needed to read the printed codes back");
}

// Each symbol is drawn from zint's vector output onto a 300 dpi page at the size a template uses,
// and must scan back to its data.
void tst_Barcode::encodeAndScan_data()
{
    QTest::addColumn<bool>("qr");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<QString>("scanned");

    QTest::addRow("Code128 ticket number") << false << int(BarcodeType::Code128) << "6500125001001"
                                           << QRectF(10, 10, 60, 15) << "CODE-128:6500125001001";
    QTest::addRow("Code128 letters and digits") << false << int(BarcodeType::Code128) << "KW-2025/a7"
                                                << QRectF(10, 10, 60, 15) << "CODE-128:KW-2025/a7";
    QTest::addRow("Code39") << false << int(BarcodeType::Code39) << "ABC123" << QRectF(10, 10, 70, 15)
                            << "CODE-39:ABC123";
    // Twelve digits go in and zbarimg reports thirteen: the last is the EAN-13 check digit,
    // 6+27+0+3+2+9+4+15+6+21+8+27 = 128, and 130 − 128 = 2.
    QTest::addRow("EAN-13") << false << int(BarcodeType::Ean13) << "690123456789" << QRectF(10, 10, 40, 20)
                            << "EAN-13:6901234567892";
    QTest::addRow("QR questionnaire link") << true << 0 << "https://wj.example.cn/s/AbC123?kh=6500125001001"
                                           << QRectF(10, 10, 30, 30)
                                           << "QR-Code:https://wj.example.cn/s/AbC123?kh=6500125001001";
    // decodeSymbols reads zbarimg's output as UTF-8, so this row passes only if the full-width
    // colon and the character outside the Basic Multilingual Plane come back as the same text.
    QTest::addRow("QR with Chinese") << true << 0 << "问卷：张三 𠈌 第1考场" << QRectF(10, 10, 30, 30)
                                     << "QR-Code:问卷：张三 𠈌 第1考场";
}

void tst_Barcode::encodeAndScan()
{
    QFETCH(bool, qr);
    QFETCH(int, type);
    QFETCH(QString, data);
    QFETCH(QRectF, rect);
    QFETCH(QString, scanned);

    PreparedItem it = symbolItem(qr, BarcodeType(type), data, rect);
    QVERIFY(it.symbol);
    QCOMPARE(it.symbol->isMatrix(), qr);
    QVERIFY(!it.symbol->bars().empty());
    PreparedReport report;
    // A 90 × 50 mm page holds every rect in the table (widest right edge 10 + 70 = 80, lowest
    // bottom 10 + 30 = 40), so no symbol is clipped at the page edge.
    report.pages.push_back({QSizeF(90, 50), {it}});
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("code.png"));
    QString error;
    // At 300 dpi a 60 mm Code128 box is about 60 / 25.4 × 300 ≈ 709 pixels wide, enough for
    // zbarimg to resolve the narrowest bars.
    QVERIFY2(ReportExport::writePng(report, 0, 300, png, &error), qPrintable(error));
    // Comparing the whole list, not a contains check, means zbarimg must find exactly one symbol;
    // a stray second read or none fails.
    QCOMPARE(decodeSymbols(png), QStringList{scanned});
}

void tst_Barcode::refused_data()
{
    QTest::addColumn<bool>("qr");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("data");

    QTest::addRow("empty data") << false << int(BarcodeType::Code128) << "";
    QTest::addRow("Chinese in Code128") << false << int(BarcodeType::Code128) << "张三";
    QTest::addRow("letters in EAN-13") << false << int(BarcodeType::Ean13) << "69012345678A";
    QTest::addRow("too long for EAN-13") << false << int(BarcodeType::Ean13) << "69012345678901234";
    // 3000 one-byte characters exceed the 2953 bytes the largest QR version holds in byte mode, so
    // no symbol size can take them.
    QTest::addRow("oversized QR") << true << 0 << QString(3000, QLatin1Char('x'));
}

void tst_Barcode::refused()
{
    QFETCH(bool, qr);
    QFETCH(int, type);
    QFETCH(QString, data);

    QString error;
    // A refusal must come with a message as well as no symbol, since callers show the error text.
    QVERIFY(!BarcodeSymbol::encode(qr, BarcodeType(type), data, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_MAIN(tst_Barcode)
#include "tst_barcode.moc"
