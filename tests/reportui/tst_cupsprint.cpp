#include "PdfTextCompare.h"
#include "ReportEngine.h"
#include "ReportPrinter.h"
#include "ReportReader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cups/cups.h>

using namespace kw::report;

namespace {

int pdfPages(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    p.waitForFinished(60000);
    static const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    return pages.match(QString::fromUtf8(p.readAllStandardOutput())).captured(1).toInt();
}

QString pdfText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList pdfsIn(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
}

// The template with characters no font draws between others, prepared (its texts are fixed).
PreparedReport undrawable()
{
    Report r;
    ReportReader::load(QStringLiteral(KW_FIXTURES "/drawing/undrawable.xml"), &r);
    const AliasSet none;
    return ReportEngine(none).prepare(r);
}

} // namespace

class tst_CupsPrint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void jobIsFollowedUntilPrinted();
    void printedFileSaysTheTextPrinted();
    void pagesAndCopiesAreTheJobs();
    void failingBackendIsAnErrorWithItsState();
    void stoppedQueueSaysWhy();
    void schedulerNotAnsweringIsAnErrorNotAFile_data();
    void schedulerNotAnsweringIsAnErrorNotAFile();

private:
    QString m_queue, m_out;
};

void tst_CupsPrint::init()
{
    m_queue = qEnvironmentVariable("KW_TEST_PRINTER");
    m_out = qEnvironmentVariable("KW_TEST_PRINT_OUT");
    if (m_queue.isEmpty() || m_out.isEmpty())
        QSKIP("no CUPS PDF printer: scripts/test provides one (KW_TEST_PRINTER, KW_TEST_PRINT_OUT)");
}

// Printed to the PDF queue: the status ends in "已打印" once the job is completed, and the file the
// printer writes has every copy on the paper of the pages.
void tst_CupsPrint::jobIsFollowedUntilPrinted()
{
    PreparedReport r = undrawable();
    QVERIFY2(!r.failed && r.pages.size() == 1, qPrintable(r.errorText()));
    r.print.printerName = m_queue;
    r.print.showDialog = false;
    r.print.copies = 2;
    const QStringList before = pdfsIn(m_out);
    QStringList said;
    QString error;
    QCOMPARE(ReportPrinter::print(r, &error, [&](const QString &s) { said << s; }), ReportPrinter::Outcome::Printed);
    QCOMPARE(error, QString());
    QVERIFY(!said.isEmpty());
    QCOMPARE(said.last(), QStringLiteral("已打印"));

    // Completed means the backend is done: the file is there now, not later.
    QStringList fresh = pdfsIn(m_out);
    for (const QString &name : before)
        fresh.removeAll(name);
    QCOMPARE(fresh.size(), 1);
    const QString printed = QDir(m_out).filePath(fresh.first());
    QCOMPARE(pdfPages(printed), 2);
    // On the paper the pages were laid out on, as the job asked.
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {printed});
    info.waitForFinished(60000);
    QVERIFY(QString::fromUtf8(info.readAllStandardOutput()).contains(QStringLiteral("(A5)")));
}

// The PDF printer makes its file from PostScript it converts our PDF to; the file still says the
// names printed, character for character: ideographs the CJK faces draw with a radical's glyph, a
// rare one of extension A, a character no font draws between two that are drawn, right-to-left
// names, Latin and digits. (Characters beyond the Basic Multilingual Plane and private-use ones are
// printed but left out of the text by the printer's own PDF maker, whatever PDF it is given.)
void tst_CupsPrint::printedFileSaysTheTextPrinted()
{
    const QStringList names{QStringLiteral("司马明"), QStringLiteral("刘䶮"), QStringLiteral("王\u0378芳"),
                            QStringLiteral("ئايگۈل تۇرسۇن"), QStringLiteral("Kw8#2xQ7 65010225010101")};
    PreparedReport r;
    r.title = QStringLiteral("名单");
    r.print.printerName = m_queue;
    r.print.showDialog = false;
    r.print.copies = 2;
    PreparedPage page(QSizeF(210, 297));
    for (qsizetype i = 0; i < names.size(); ++i) {
        PreparedItem it;
        it.rect = QRectF(20, 20 + 12 * double(i), 150, 10);
        it.text = names[i];
        it.font.size = 14;
        it.font.bold = i % 2 == 1;
        page.items.push_back(it);
    }
    r.pages.push_back(page);
    const QStringList before = pdfsIn(m_out);
    QString error;
    QCOMPARE(ReportPrinter::print(r, &error), ReportPrinter::Outcome::Printed);
    QStringList fresh = pdfsIn(m_out);
    for (const QString &name : before)
        fresh.removeAll(name);
    QCOMPARE(fresh.size(), 1);
    const QString once = withoutSpace(names.join(QString()));
    QCOMPARE(withoutSpace(pdfText(QDir(m_out).filePath(fresh.first()))), once + once);
}

// The page range and the copies travel as the job's attributes: the queue prints the pages asked
// for, every copy in order.
void tst_CupsPrint::pagesAndCopiesAreTheJobs()
{
    PreparedReport r;
    r.print.printerName = m_queue;
    r.print.showDialog = false;
    r.print.copies = 2;
    r.print.pageRange = QStringLiteral("2-3");
    for (const QString &text : {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")}) {
        PreparedItem it;
        it.rect = QRectF(20, 20, 100, 10);
        it.text = text;
        r.pages.push_back(PreparedPage(QSizeF(148, 105), {it}));
    }
    const QStringList before = pdfsIn(m_out);
    QString error;
    QCOMPARE(ReportPrinter::print(r, &error), ReportPrinter::Outcome::Printed);
    QStringList fresh = pdfsIn(m_out);
    for (const QString &name : before)
        fresh.removeAll(name);
    QCOMPARE(fresh.size(), 1);
    QCOMPARE(withoutSpace(pdfText(QDir(m_out).filePath(fresh.first()))), QStringLiteral("乙丙乙丙"));
}

// A queue whose backend fails the job: an error naming the queue and the job's state, with the
// queue's own words, never a print reported as done.
void tst_CupsPrint::failingBackendIsAnErrorWithItsState()
{
    const QString queue = QStringLiteral("kwprint_failing_%1").arg(QCoreApplication::applicationPid());
    // The PDF backend writing into a folder that cannot be made gives up on the job.
    const QString conf = QStringLiteral("/etc/cups/cups-pdf-%1.conf").arg(queue);
    QFile c(conf);
    if (!c.open(QIODevice::WriteOnly))
        QSKIP("cannot configure a second PDF queue here (needs root)");
    c.write("Out /dev/null/kwprint\nAnonDirName /dev/null/kwprint\nLabel 0\n");
    c.close();
    auto cleanup = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
        QFile::remove(conf);
    });
    QCOMPARE(QProcess::execute(QStringLiteral("lpadmin"),
                               {QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                                QStringLiteral("cups-pdf:/") + queue, QStringLiteral("-m"), QStringLiteral("raw")}),
             0);

    PreparedReport r = undrawable();
    r.print.printerName = queue;
    r.print.showDialog = false;
    QString error;
    QStringList said;
    QCOMPARE(ReportPrinter::print(r, &error, [&](const QString &s) { said << s; }), ReportPrinter::Outcome::Failed);
    QVERIFY2(error.contains(queue), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("已取消")) || error.contains(QStringLiteral("已中止"))
                 || error.contains(QStringLiteral("已停止")),
             qPrintable(error));
    // The queue's own state message follows the state.
    QVERIFY2(error.section(QStringLiteral("："), 1).trimmed().size() > 3, qPrintable(error));
    QVERIFY(!said.contains(QStringLiteral("已打印")));
}

// A queue stopped with a reason: the refusal names the queue, the state and the queue's own words.
void tst_CupsPrint::stoppedQueueSaysWhy()
{
    QCOMPARE(QProcess::execute(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("paper jam"), m_queue}), 0);
    auto restore = qScopeGuard([&] { QProcess::execute(QStringLiteral("cupsenable"), {m_queue}); });
    PreparedReport r = undrawable();
    r.print.printerName = m_queue;
    r.print.showDialog = false;
    const QStringList before = pdfsIn(m_out);
    QString error;
    QCOMPARE(ReportPrinter::print(r, &error), ReportPrinter::Outcome::Failed);
    QVERIFY2(error.contains(m_queue) && error.contains(QStringLiteral("已停止")) && error.contains(QStringLiteral("paper jam")),
             qPrintable(error));
    QCOMPARE(pdfsIn(m_out), before);
}

// A loopback port nothing listens on: bound for a moment, then let go.
static QByteArray closedLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return "127.0.0.1:" + QByteArray::number(ntohs(a.sin_port));
}

void tst_CupsPrint::schedulerNotAnsweringIsAnErrorNotAFile_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addRow("a local socket that is not there") << QByteArray("no-cups.sock");
    QTest::addRow("a host whose port refuses") << closedLoopbackPort();
}

// With the scheduler gone a print is an error that says so in the user's words (not what the failed
// connection's clean-up left in errno), and no file is written anywhere.
void tst_CupsPrint::schedulerNotAnsweringIsAnErrorNotAFile()
{
    QFETCH(QByteArray, server);
    const QByteArray before = cupsServer();
    QTemporaryDir dir;
    if (!server.contains(':'))
        server = QDir(dir.path()).filePath(QString::fromUtf8(server)).toUtf8();
    cupsSetServer(server.constData());
    auto restore = qScopeGuard([&] { cupsSetServer(before.constData()); });
    const QStringList home = pdfsIn(QDir::homePath()), here = pdfsIn(QDir::currentPath()), out = pdfsIn(m_out);

    PreparedReport r = undrawable();
    r.print.printerName = m_queue;
    r.print.showDialog = true; // the dialog would offer only a file: it is not shown at all
    QString error;
    QCOMPARE(ReportPrinter::print(r, &error), ReportPrinter::Outcome::Failed);
    QVERIFY2(error.startsWith(QStringLiteral("无法连接打印服务")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("没有运行")), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("descriptor")), qPrintable(error));
    QCOMPARE(pdfsIn(QDir::homePath()), home);
    QCOMPARE(pdfsIn(QDir::currentPath()), here);
    QCOMPARE(pdfsIn(m_out), out);
}

QTEST_MAIN(tst_CupsPrint)
#include "tst_cupsprint.moc"
