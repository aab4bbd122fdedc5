#include "PdfTextCompare.h"
#include "ReportExport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kw::report;

namespace {

// One text per box of a page, drawn top to bottom, each box room for five wrapped lines.
PreparedReport linesPage(const QStringList &lines, bool bold, double width = 180)
{
    PreparedReport r;
    PreparedPage page;
    page.size = QSizeF(210, 30 + 40 * lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        PreparedItem it;
        it.kind = ObjectKind::Text;
        it.rect = QRectF(15, 10 + 40 * double(i), width, 38);
        it.text = lines[i];
        it.font.size = 12;
        it.font.bold = bold;
        page.items.push_back(it);
    }
    r.pages.push_back(page);
    return r;
}

// pdftotext's text of \a pdf, exactly as extracted (UTF-8, no normalisation), without white space.
QString extracted(const QByteArray &pdf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.pdf"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(pdf);
    f.close();
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), path,
                                          QStringLiteral("-")});
    p.waitForFinished(60000);
    return withoutSpace(QString::fromUtf8(p.readAllStandardOutput()));
}

} // namespace

class tst_PdfText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void textLayerIsTheTextDrawn_data();
    void textLayerIsTheTextDrawn();
    void pagesRepeatedAsCopies();
};

void tst_PdfText::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(), "pdftotext (poppler-utils) is needed");
}

void tst_PdfText::textLayerIsTheTextDrawn_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<double>("width"); // mm; narrow boxes wrap

    // The CJK font draws these with the glyph of a radical (⻢ U+2EE2, ⻩, ⾼, ⻓, ⻔, ⻰, ⻬, ⽇, ⽣).
    const QStringList radicals{"司马明", "黄静", "高翔", "长门", "龙齐", "25日", "林生"};
    QTest::addRow("ideographs sharing a glyph with a radical") << radicals << false << 180.0;
    QTest::addRow("the same in bold") << radicals << true << 180.0;
    // 䶮 is in extension A; 𠈌, 𪚥 and 𠀀 are in extension B, beyond the Basic Multilingual Plane,
    // drawn by the fallback faces (bold ones synthesised).
    const QStringList rare{"刘䶮", "马𠈌", "欧阳𪚥", "𠀀", "黄𪚥明"};
    QTest::addRow("extensions A and B") << rare << false << 180.0;
    QTest::addRow("extensions A and B in bold") << rare << true << 180.0;
    // One glyph drawn for two characters: each place says its own.
    QTest::addRow("a radical and its ideograph both in the data") << QStringList{"马", "⻢", "马⻢马"} << false << 180.0;
    // Characters no font of the chain can draw (extension G): drawn as the missing-glyph box, their
    // text is still the character, and two different ones stay apart.
    QTest::addRow("characters no font draws") << QStringList{"张𰀀", "李𰀁", "张𰀀"} << false << 180.0;
    // Uyghur names in their own script, right to left: each word's letters in reading order. (Which
    // of a line's words comes first when scripts of both directions share it is the reader's guess.)
    QTest::addRow("right-to-left script") << QStringList{"ئەخمەت", "ئايگۈل تۇرسۇن", "ئەخمەت"} << false << 180.0;
    QTest::addRow("right-to-left script in bold") << QStringList{"ئايگۈل تۇرسۇن"} << true << 180.0;
    QTest::addRow("Latin letters, digits and signs")
        << QStringList{"Kw8#2xQ7", "https://wj.example.com/t/650102001?role=teacher", "65010225010101"} << false << 180.0;
    QTest::addRow("wrapped text and a line break")
        << QStringList{"注意：凭本证和学生证入场，对号入座；开考 15 分钟后不得入场。", QStringLiteral("第一行\n第二行")} << false << 30.0;
}

// pdftotext gives back exactly the characters drawn, in the order drawn, with no normalisation.
void tst_PdfText::textLayerIsTheTextDrawn()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, bold);
    QFETCH(double, width);
    const PreparedReport r = linesPage(lines, bold, width);
    QString error;
    const QByteArray pdf = ReportExport::pdf(r, &error);
    QVERIFY2(!pdf.isEmpty(), qPrintable(error));
    QCOMPARE(extracted(pdf), withoutSpace(lines.join(QString())));
    QCOMPARE(ReportExport::pdf(r), pdf); // byte-stable
    QVERIFY(pdf.contains("/FontFile2"));
}

// Copies are the same pages again: every copy carries the text.
void tst_PdfText::pagesRepeatedAsCopies()
{
    PreparedReport r = linesPage({QStringLiteral("马𠈌")}, false);
    r.pages.push_back(linesPage({QStringLiteral("黄𪚥")}, false).pages.front());
    QString error;
    const QByteArray pdf = ReportExport::pdf(r, {0, 1, 0, 1}, &error);
    QVERIFY2(!pdf.isEmpty(), qPrintable(error));
    QCOMPARE(extracted(pdf), QStringLiteral("马𠈌黄𪚥马𠈌黄𪚥"));
    QVERIFY(ReportExport::pdf(r, {0, 2}, &error).isEmpty());
    QVERIFY(error.contains(QStringLiteral("第 3 页")));
}

QTEST_MAIN(tst_PdfText)
#include "tst_pdftext.moc"
