/*
 * Runs the kwreport command-line tool as a child process and checks its exit code, its stdout and
 * stderr text, and the files it writes, for the render, check and verify commands. Helpers in the
 * anonymous namespace build data paths and --data arguments, launch the tool through runTool, and
 * read or write files. Every test writes into m_dir, one temporary directory shared by all test
 * functions and rows of a run, so reused names such as students.json or verify.fr3 are
 * overwritten. Data-driven tests pair a _data function that adds rows with a body that fetches the
 * same columns.
 */
#include "ToolRun.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

using kw::test::toolPath;
using Run = kw::test::ToolRun;

// Joins the compile-time KW_DATA directory with a file name, e.g. "school.json" becomes KW_DATA +
// "/school.json".
QString data(const QString &name)
{
    return QStringLiteral(KW_DATA "/") + name;
}

// Every test launches the tool through this one wrapper, so all of them pass the same third
// argument, 120000, to runTool.
Run kwreport(const QStringList &args)
{
    return kw::test::runTool(QStringLiteral("kwreport"), args, 120000);
}

// Two --data pairs in ALIAS=FILE form: alias zkz bound to students25.json and alias xxdataset to
// school.json; a renderFailures row shows that leaving out xxdataset makes render exit with 2.
QStringList schoolAndStudents()
{
    return {QStringLiteral("--data"), QStringLiteral("zkz=") + data(QStringLiteral("students25.json")),
            QStringLiteral("--data"), QStringLiteral("xxdataset=") + data(QStringLiteral("school.json"))};
}

// On a failed open, QVERIFY records the failure and returns from this helper only, so the calling
// test goes on with no file written.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Yields an empty array when the file cannot be opened, so two missing files compare equal;
// callers that need real content check for it separately.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_Kwreport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void renderPdfIsByteStable();
    void renderPngPages();
    void renderFailures_data();
    void renderFailures();
    void checkFindings_data();
    void checkFindings();
    void verifyReadsEveryCode_data();
    void verifyReadsEveryCode();

private:
    // Lives as long as the test object, so files written by one test function or row are still
    // there for the next.
    QTemporaryDir m_dir;
};

// Renders xsmc.fr3 twice into separate files and requires identical bytes, so any output that
// differs from run to run makes this fail.
void tst_Kwreport::renderPdfIsByteStable()
{
    const QString a = m_dir.filePath(QStringLiteral("a.pdf"));
    const QString b = m_dir.filePath(QStringLiteral("b.pdf"));
    Run r = kwreport(QStringList{QStringLiteral("render"), toolPath(QStringLiteral("xsmc.fr3"))} + schoolAndStudents()
                     + QStringList{QStringLiteral("--out"), a});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains(QStringLiteral("2 pages")));
    r = kwreport(QStringList{QStringLiteral("render"), toolPath(QStringLiteral("xsmc.fr3"))} + schoolAndStudents()
                 + QStringList{QStringLiteral("--out"), b});
    QCOMPARE(r.exitCode, 0);
    const QByteArray first = readFile(a);
    // Checked before the comparison because two empty reads from missing files would otherwise
    // compare equal.
    QVERIFY(first.startsWith("%PDF-"));
    QCOMPARE(readFile(b), first);
}

void tst_Kwreport::renderPngPages()
{
    const QString out = m_dir.filePath(QStringLiteral("t.png"));
    // Without --page the tool writes one file per page, adding a -N suffix to the given name:
    // t.png becomes t-1.png, t-2.png and so on.
    Run r = kwreport(QStringList{QStringLiteral("render"), toolPath(QStringLiteral("zkz.fr3"))} + schoolAndStudents()
                     + QStringList{QStringLiteral("--out"), out, QStringLiteral("--dpi"), QStringLiteral("50")});
    QCOMPARE(r.exitCode, 0);
    for (int i = 1; i <= 4; ++i)
        QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("t-%1.png").arg(i))));
    // The default data fills exactly four pages, so t-5.png must not exist.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("t-5.png"))));
    // With --page 2 the output goes to t.png itself and must match page 2 of the full run byte for
    // byte.
    r = kwreport(QStringList{QStringLiteral("render"), toolPath(QStringLiteral("zkz.fr3"))} + schoolAndStudents()
                 + QStringList{QStringLiteral("--out"), out, QStringLiteral("--dpi"), QStringLiteral("50"),
                               QStringLiteral("--page"), QStringLiteral("2")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(readFile(out), readFile(m_dir.filePath(QStringLiteral("t-2.png"))));
}

// Rows show exit 2 for argument and data errors, 1 for a damaged template that still renders, and
// 0 for a missing template that renders empty.
void tst_Kwreport::renderFailures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrPiece");

    const QString tpl = toolPath(QStringLiteral("zkz.fr3"));
    const QString out = QStringLiteral("--out");
    // Only zkz is supplied; the expected error names the absent xxdataset alias. Output names here
    // are bare and are moved into m_dir by renderFailures.
    QTest::addRow("alias without data") << QStringList{"render", tpl, "--data", "zkz=" + data("students25.json"), out, "x.pdf"}
                                        << 2 << "数据集“xxdataset”不存在";
    QTest::addRow("damaged template still renders, listed")
        << QStringList{"render", QStringLiteral(KW_FIXTURES "/badAttribute.xml"), out, "bad.pdf"} << 1 << "第 4 行第";
    QTest::addRow("missing template renders empty")
        << QStringList{"render", "no-such.fr3", out, "empty.pdf"} << 0 << "does not exist";
    QTest::addRow("unreadable snapshot") << QStringList{"render", tpl, "--data", "zkz=" + QStringLiteral(KW_FIXTURES "/broken.xml"), out, "x.pdf"}
                                         << 2 << "JSON 格式错误";
    QTest::addRow("data without alias") << QStringList{"render", tpl, "--data", "students25.json", out, "x.pdf"} << 2 << "ALIAS=FILE";
    QTest::addRow("no output") << QStringList{"render", tpl} << 2 << "--out";
    QTest::addRow("unknown output kind") << QStringList{"render", tpl, out, "x.svg"} << 2 << ".pdf or .png";
    QTest::addRow("dpi out of range") << QStringList{"render", tpl, out, "x.png", "--dpi", "5000"} << 2 << "--dpi";
    QTest::addRow("unknown command") << QStringList{"print", tpl} << 2 << "usage";
}

void tst_Kwreport::renderFailures()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrPiece);
    // Rewrites each argument ending in .pdf, .png or .svg into m_dir, e.g. "x.pdf" becomes
    // m_dir/x.pdf, so nothing is written to the working directory.
    for (QString &a : args)
        if (a.endsWith(QLatin1String(".pdf")) || a.endsWith(QLatin1String(".png")) || a.endsWith(QLatin1String(".svg")))
            a = m_dir.filePath(a);
    const Run r = kwreport(args);
    QCOMPARE(r.exitCode, exitCode);
    // The piece may appear on either stream; on failure both streams are printed.
    QVERIFY2(r.err.contains(stderrPiece) || r.out.contains(stderrPiece), qPrintable(r.err + r.out));
}

// check lists what would go wrong on exam day before anything is printed.
void tst_Kwreport::checkFindings_data()
{
    QTest::addColumn<QString>("templateFile");
    QTest::addColumn<QByteArray>("students"); // JSON for alias zkz; empty: the demo snapshot
    QTest::addColumn<int>("exitCode");
    // Each piece must appear on stdout; the order of pieces is not checked.
    QTest::addColumn<QStringList>("pieces");

    // The default students25.json holds 20 records for zkz, and exit 0 means no findings.
    QTest::addRow("demo data is clean") << "zkz.fr3" << QByteArray() << 0
                                        << QStringList{"数据集 zkz：20 条记录", "没有发现问题"};
    QTest::addRow("rare character every font lacks")
        << "zkz.fr3" << QByteArray(R"([{"NAME":"张𰀀","kh":"650102250101","SCHOOL_NAME":"一中"}])") << 1
        << QStringList{"U+30000", "张𰀀", "第 1 条记录"};
    QTest::addRow("extension B name drawn by a fallback font")
        << "zkz.fr3" << QByteArray(R"([{"NAME":"欧阳𪚥","kh":"650102250101","SCHOOL_NAME":"一中","GENDER":"男","STDENT_CLASS1":"八年级(1)班","MONITORNAME":"第01考场","EXAMROOMSEATNUM":"01"}])") << 0
        << QStringList{"没有发现问题"};
    // A kh value of non-digit text makes the element named Barcode fail to encode record 1, giving
    // exit 1.
    QTest::addRow("ticket number Code128 cannot hold")
        << "zkz.fr3" << QByteArray(R"([{"NAME":"李四","kh":"考号缺失"}])") << 1
        << QStringList{"条码“Barcode”第 1 条记录的数据“考号缺失”无法编码"};
    QTest::addRow("field the data lacks")
        << "xsmc.fr3" << QByteArray(R"([{"NAME":"李四","kh":"1"}])") << 1
        << QStringList{"数据集“zkz”的数据里没有字段“MONITORNAME”"};
    // A path containing '/' is used as given; bare names such as zkz.fr3 are resolved with
    // toolPath.
    QTest::addRow("damaged template") << QStringLiteral(KW_FIXTURES "/unknownElement.xml") << QByteArray() << 1
                                      << QStringList{"模板第 6 行", "未知的元素“circle”"};
}

void tst_Kwreport::checkFindings()
{
    QFETCH(QString, templateFile);
    QFETCH(QByteArray, students);
    QFETCH(int, exitCode);
    QFETCH(QStringList, pieces);

    QString studentFile = data(QStringLiteral("students25.json"));
    // A non-empty row is written to students.json in m_dir, replacing the file from any earlier
    // row.
    if (!students.isEmpty()) {
        studentFile = m_dir.filePath(QStringLiteral("students.json"));
        writeFile(studentFile, students);
    }
    const QString tpl = templateFile.contains(QLatin1Char('/')) ? templateFile : toolPath(templateFile);
    const Run r = kwreport({QStringLiteral("check"), tpl, QStringLiteral("--data"), QStringLiteral("zkz=") + studentFile,
                            QStringLiteral("--data"), QStringLiteral("xxdataset=") + data(QStringLiteral("school.json"))});
    QCOMPARE(r.exitCode, exitCode);
    for (const QString &piece : pieces)
        QVERIFY2(r.out.contains(piece), qPrintable(piece + QStringLiteral(" not in:\n") + r.out + r.err));
}

void tst_Kwreport::verifyReadsEveryCode_data()
{
    QTest::addColumn<QByteArray>("barcode"); // replaces the ticket's barcode element; empty keeps it
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("pieces");

    // The unmodified template yields 4 pages and 20 codes, one per record of the 20-record data.
    QTest::newRow("shipped ticket") << QByteArray() << 0 << QStringList{QStringLiteral("4 pages, 20 codes, 0 failed")};
    // Bound to the seat number: drawn as a bare add-on that no door scanner reads.
    QTest::newRow("bound to the seat")
        << QByteArray(R"(<barcode x="9" y="63.5" w="56" h="13" name="Barcode" type="ean13" size="8">[zkz."EXAMROOMSEATNUM"]</barcode>)")
        << 1 << QStringList{QStringLiteral("page 1: code \"1\" does not scan"), QStringLiteral("20 codes, 20 failed")};
    // A QR code of the questionnaire address reads back whole.
    QTest::newRow("qr code")
        << QByteArray(R"(<qrcode x="60" y="60" w="25" h="25" name="Qr">[zkz."wj_url"]</qrcode>)") << 0
        << QStringList{QStringLiteral("0 failed")};
}

void tst_Kwreport::verifyReadsEveryCode()
{
    QFETCH(QByteArray, barcode);
    QFETCH(int, exitCode);
    QFETCH(QStringList, pieces);

    QString tpl = toolPath(QStringLiteral("zkz.fr3"));
    if (!barcode.isEmpty()) {
        QByteArray xml = readFile(tpl);
        // Splices the row's XML over the first barcode element; "to" adds the 10 characters of
        // "</barcode>", so the closing tag is replaced too. With no closing tag, indexOf gives -1
        // and to becomes 9, which fails the check whenever from is 9 or more.
        const qsizetype from = xml.indexOf("<barcode ");
        const qsizetype to = xml.indexOf("</barcode>", from) + int(strlen("</barcode>"));
        QVERIFY(from > 0 && to > from);
        xml.replace(from, to - from, barcode);
        // Both replacement rows write verify.fr3, so each row overwrites the previous one.
        tpl = m_dir.filePath(QStringLiteral("verify.fr3"));
        writeFile(tpl, xml);
    }
    const Run r = kwreport(QStringList{QStringLiteral("verify"), tpl} + schoolAndStudents());
    // verify takes no --out and reports its result only through the exit code and stdout.
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.out + r.err));
    for (const QString &piece : pieces)
        QVERIFY2(r.out.contains(piece), qPrintable(piece + QStringLiteral(" not in:\n") + r.out + r.err));
}

QTEST_GUILESS_MAIN(tst_Kwreport)
#include "tst_kwreport.moc"
