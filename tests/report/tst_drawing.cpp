#include "InkCompare.h"
#include "PageDrawing.h"
#include "PdfTextCompare.h"
#include "ReportEngine.h"
#include "ReportExport.h"
#include "ReportReader.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kw::report;

namespace {

QString fixture(const QString &name)
{
    return QStringLiteral(KW_FIXTURES "/drawing/") + name;
}

// The template at \a name prepared with no data (its texts are fixed).
PreparedReport prepared(const QString &name, Report *report = nullptr)
{
    Report r;
    const LoadStatus status = ReportReader::load(fixture(name), &r);
    const AliasSet none;
    PreparedReport out = ReportEngine(none).prepare(r);
    if (!status.ok()) {
        out.failed = true;
        out.errors << status.text();
    }
    if (report)
        *report = r;
    return out;
}

// The texts of the page's text objects, in drawing order.
QStringList textsOf(const PreparedPage &page)
{
    QStringList out;
    for (const PreparedItem &it : page.items)
        if (it.kind == ObjectKind::Text && !it.text.isEmpty())
            out << it.text;
    return out;
}

QString run(const QString &program, const QStringList &args, int *exitCode = nullptr, QByteArray *errors = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (errors)
        *errors = p.readAllStandardError();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// pdftotext's text of every page of \a path, as extracted (UTF-8, no normalisation).
QStringList pageTexts(const QString &path)
{
    const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    QStringList pages = text.split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

} // namespace

class tst_Drawing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pdfSaysAndDrawsWhatThePainterDraws_data();
    void pdfSaysAndDrawsWhatThePainterDraws();
    void undrawableCharacterTakesItsScreenWidth();
    void everyStyleIsASubsetOfItsOwn();
    void documentInformationAndIdentifier();
};

void tst_Drawing::initTestCase()
{
    for (const char *tool : {"pdftotext", "pdftoppm", "qpdf"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is needed (scripts/setup installs it)").arg(QString::fromLatin1(tool))));
}

void tst_Drawing::pdfSaysAndDrawsWhatThePainterDraws_data()
{
    QTest::addColumn<QString>("name");
    QTest::addRow("characters no font draws, between others") << QStringLiteral("undrawable.xml");
    QTest::addRow("one name in every style") << QStringLiteral("styles.xml");
}

// For each template: the PDF is sound (qpdf finds nothing to mend), its text layer is exactly the
// text drawn, and its raster has ink only where the painter's image has ink, within a pixel.
void tst_Drawing::pdfSaysAndDrawsWhatThePainterDraws()
{
    QFETCH(QString, name);
    const PreparedReport r = prepared(name);
    QVERIFY2(!r.failed && r.errors.isEmpty() && r.pages.size() == 1, qPrintable(r.errorText()));
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("d.pdf"));
    QString error;
    QVERIFY2(ReportExport::writePdf(r, pdf, &error), qPrintable(error));

    int code = 0;
    QByteArray complaints;
    const QString check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, &code, &complaints);
    QVERIFY2(code == 0 && complaints.isEmpty(), qPrintable(check + QString::fromUtf8(complaints)));

    const QStringList pages = pageTexts(pdf);
    QCOMPARE(pages.size(), 1);
    QCOMPARE(withoutSpace(pages.first()), withoutSpace(textsOf(r.pages.front()).join(QString())));

    run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-gray"), QStringLiteral("-png"),
                                     QStringLiteral("-singlefile"), pdf, dir.filePath(QStringLiteral("d"))});
    const QImage fromPdf(dir.filePath(QStringLiteral("d.png")));
    QVERIFY(!fromPdf.isNull());
    const QImage painted = ReportExport::image(r, 0, 150);
    const auto [ink, apart] = test::compareInk(fromPdf, painted);
    QVERIFY2(ink > 3000, qPrintable(QString::number(ink)));
    QVERIFY2(apart < ink / 1000, qPrintable(QStringLiteral("%1 pixels apart of %2 ink").arg(apart).arg(ink)));
}

// A character no font draws takes the room it takes on the screen (none) and keeps its place in
// the text: what follows it is not moved, and it says itself between its neighbours.
void tst_Drawing::undrawableCharacterTakesItsScreenWidth()
{
    FontSpec font;
    font.size = 14;
    const auto laid = LaidOutText::of(QStringLiteral("前\uE000后ABCDEF"), font, QSizeF(120, 8), Qt::AlignLeft | Qt::AlignTop);
    const auto plain = LaidOutText::of(QStringLiteral("前后ABCDEF"), font, QSizeF(120, 8), Qt::AlignLeft | Qt::AlignTop);
    std::vector<QPointF> drawn, plainPositions, silent;
    QStringList texts;
    for (const auto &run : laid->runs) {
        for (size_t g = 0; g < run.glyphs.size(); ++g)
            (run.glyphs[g] == LaidOutText::kNoGlyph ? silent : drawn).push_back(run.positions[g]);
        for (const QString &t : run.texts)
            texts << t;
        QCOMPARE(run.glyphRun.glyphIndexes().size(),
                 qsizetype(std::count_if(run.glyphs.begin(), run.glyphs.end(), [](quint32 g) { return g != LaidOutText::kNoGlyph; })));
    }
    for (const auto &run : plain->runs)
        plainPositions.insert(plainPositions.end(), run.positions.begin(), run.positions.end());
    QCOMPARE(drawn, plainPositions);
    QCOMPARE(texts, (QStringList{"前", "\uE000", "后", "A", "B", "C", "D", "E", "F"}));
    // It sits where 后 starts.
    QCOMPARE(silent.size(), size_t(1));
    QCOMPARE(silent.front(), drawn[1]);
    for (size_t i = 1; i < drawn.size(); ++i)
        QVERIFY(drawn[i].x() > drawn[i - 1].x());
}

// Upright, italic, bold and bold italic of one name are four faces, four subsets, four names.
void tst_Drawing::everyStyleIsASubsetOfItsOwn()
{
    const PreparedReport r = prepared(QStringLiteral("styles.xml"));
    const QByteArray pdf = ReportExport::pdf(r);
    static const QRegularExpression fontName(QStringLiteral("/Type/FontDescriptor/FontName/(([A-Z]{6})\\+[^/\\[<( ]+)"));
    QStringList names, tags;
    for (auto it = fontName.globalMatch(QString::fromLatin1(pdf)); it.hasNext();) {
        const auto m = it.next();
        names << m.captured(1);
        tags << m.captured(2);
    }
    QVERIFY2(names.size() >= 4, qPrintable(names.join(QLatin1Char(' '))));
    QCOMPARE(QSet<QString>(tags.begin(), tags.end()).size(), tags.size());
    // The same pages give the same tags: they are drawn from the glyphs and faces, not from chance.
    QCOMPARE(ReportExport::pdf(r), pdf);
}

// The document information names the document and whom it is for; the trailer has the file's
// identifier, the same for the same pages and another for other pages.
void tst_Drawing::documentInformationAndIdentifier()
{
    PreparedReport r = prepared(QStringLiteral("styles.xml"));
    r.subject = QStringLiteral("第一中学");
    const QByteArray pdf = ReportExport::pdf(r);
    const auto textString = [](const QString &s) {
        QByteArray hex = "<FEFF";
        for (const QChar c : s)
            hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
        return hex + '>';
    };
    QVERIFY(pdf.contains("/Title" + textString(QStringLiteral("同名各体"))));
    QVERIFY(pdf.contains("/Subject" + textString(QStringLiteral("第一中学"))));
    QVERIFY(pdf.contains("/Producer" + textString(QStringLiteral("kwprint"))));
    static const QRegularExpression id(QStringLiteral("trailer\\s*<<.*/ID\\s*\\[\\s*<([0-9A-F]{32})>\\s*<([0-9A-F]{32})>\\s*\\]"),
                                       QRegularExpression::DotMatchesEverythingOption);
    const auto first = id.match(QString::fromLatin1(pdf));
    QVERIFY(first.hasMatch());
    QCOMPARE(ReportExport::pdf(r), pdf);
    r.subject = QStringLiteral("第二中学");
    const auto other = id.match(QString::fromLatin1(ReportExport::pdf(r)));
    QVERIFY(other.hasMatch());
    QVERIFY(other.captured(1) != first.captured(1));
}

QTEST_MAIN(tst_Drawing)
#include "tst_drawing.moc"
