// Printing 2,500 day-25 admission tickets to a CUPS PDF queue, from the print command to the job
// accepted by the queue: our PDF handed over through libcups, beside Qt's print engine painting the
// same prepared pages to the same queue. The benchmark starts a private CUPS scheduler of its own
// (in a temporary folder, stopped at the end) whose queue holds every job, so no backend runs while
// either side is timed; the jobs are cancelled between rounds. The sides alternate over several
// rounds and the medians are compared. The last line is "ratio print_2500_tickets <ours / Qt> target
// 0.5"; the exit code does not depend on it.

#include "BenchReport.h"
#include "TicketRows.h"

#include <CupsJob.h>
#include <DataSource.h>
#include <MemTable.h>
#include <ReportEngine.h>
#include <ReportExport.h>
#include <ReportPainter.h>
#include <ReportReader.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cups/cups.h>

#include <cstdio>
#include <vector>

using namespace kw;
using kw::bench::Clock;
using kw::bench::median;
using kw::bench::msSince;

namespace {

constexpr int kTickets = 2500;
constexpr int kRounds = 3;
constexpr double kTarget = 0.5;
const char *const kQueue = "kwprint_bench";

// A scheduler of the benchmark's own, listening on a socket in \a dir, with one queue holding jobs.
class PrivateCups
{
public:
    bool start(const QString &dir)
    {
        m_dir = dir;
        QDir(dir).mkpath(QStringLiteral("etc/ppd"));
        for (const char *sub : {"spool", "cache", "state", "tmp", "log"})
            QDir(dir).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(dir + QStringLiteral("/tmp"), QFileDevice::Permissions(0x7777));
        write(QStringLiteral("etc/cupsd.conf"), QStringLiteral("Listen %1/cups.sock\nLogLevel warn\nBrowsing Off\n"
                                                               "DefaultAuthType None\n<Location />\n  Order allow,deny\n"
                                                               "  Allow all\n</Location>\n<Location /admin>\n"
                                                               "  Order allow,deny\n  Allow all\n</Location>\n"
                                                               "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                                               "  </Limit>\n</Policy>\n")
                                                    .arg(dir));
        write(QStringLiteral("etc/cups-files.conf"),
              QStringLiteral("ServerRoot %1/etc\nRequestRoot %1/spool\nCacheDir %1/cache\nStateDir %1/state\n"
                             "TempDir %1/tmp\nErrorLog %1/log/error_log\nAccessLog %1/log/access_log\n"
                             "PageLog %1/log/page_log\n")
                  .arg(dir));
        m_cupsd.start(QStringLiteral("/usr/sbin/cupsd"), {QStringLiteral("-f"), QStringLiteral("-c"), dir + QStringLiteral("/etc/cupsd.conf"),
                                                          QStringLiteral("-s"), dir + QStringLiteral("/etc/cups-files.conf")});
        if (!m_cupsd.waitForStarted(10000))
            return false;
        const QString socket = dir + QStringLiteral("/cups.sock");
        for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
            QThread::msleep(100);
        if (!QFile::exists(socket))
            return false;
        qputenv("CUPS_SERVER", socket.toUtf8());
        cupsSetServer(socket.toUtf8().constData());
        QStringList args{QStringLiteral("-p"), QString::fromLatin1(kQueue), QStringLiteral("-E"), QStringLiteral("-v"),
                         QStringLiteral("cups-pdf:/") + QString::fromLatin1(kQueue), QStringLiteral("-o"),
                         QStringLiteral("job-hold-until-default=indefinite")};
        const QString ppd = QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd");
        args << QStringLiteral("-P") << (QFile::exists(ppd) ? ppd : QString());
        if (!QFile::exists(ppd))
            args.removeLast(), args.removeLast();
        QProcess admin;
        admin.start(QStringLiteral("lpadmin"), args);
        return admin.waitForFinished(30000) && admin.exitCode() == 0;
    }
    void cancelAll()
    {
        QProcess::execute(QStringLiteral("cancel"), {QStringLiteral("-a"), QString::fromLatin1(kQueue)});
    }
    ~PrivateCups()
    {
        if (m_cupsd.state() != QProcess::NotRunning) {
            m_cupsd.terminate();
            m_cupsd.waitForFinished(10000);
        }
    }

private:
    void write(const QString &name, const QString &text)
    {
        QFile f(m_dir + QLatin1Char('/') + name);
        if (f.open(QIODevice::WriteOnly))
            f.write(text.toUtf8());
    }
    QString m_dir;
    QProcess m_cupsd;
};

// Ours: the PDF of every page handed to the queue through libcups, up to the queue's acceptance.
bool printOurs(const report::PreparedReport &prepared)
{
    report::CupsJob::Request request;
    request.queue = QString::fromLatin1(kQueue);
    request.title = prepared.title;
    request.pdf = report::ReportExport::pdf(prepared);
    QString error;
    const int id = report::CupsJob::submit(request, &error);
    if (id == 0)
        std::fprintf(stderr, "bench_print: %s\n", qPrintable(error));
    return id != 0;
}

// Qt's print engine painting the same pages to the same queue; ending the painter hands the job over.
bool printWithQt(const report::PreparedReport &prepared)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(QString::fromLatin1(kQueue));
    printer.setDocName(prepared.title);
    printer.setFullPage(true);
    const report::ReportPainter pages(prepared);
    printer.setPageSize(QPageSize(pages.pageSize(0), QPageSize::Millimeter));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    if (printer.outputFormat() != QPrinter::NativeFormat)
        return false;
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    for (int i = 0; i < pages.pageCount(); ++i) {
        if (i > 0 && !printer.newPage())
            return false;
        painter.save();
        report::ReportPainter::scaleToMillimetres(painter);
        pages.paintPage(i, painter);
        painter.restore();
    }
    return painter.end() && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

int heldJobs()
{
    cups_job_t *jobs = nullptr;
    const int n = cupsGetJobs(&jobs, kQueue, 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(n, jobs);
    return n;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The scheduler is started before Qt's print support first asks for one.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kwprint-bench-cups.XXXXXX"));
    PrivateCups cups;
    if (!QFile::exists(QStringLiteral("/usr/sbin/cupsd")) || !cups.start(dir.path())) {
        std::fprintf(stderr, "bench_print: cannot start a private CUPS scheduler with a PDF queue (needs cupsd and root)\n");
        return 0;
    }
    QApplication app(argc, argv);

    report::Report tickets;
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/zkz.fr3");
    const report::LoadStatus status = report::ReportReader::load(path, &tickets);
    if (!status.ok() || status.missing) {
        std::fprintf(stderr, "bench_print: cannot read %s\n", qPrintable(path));
        return 0;
    }
    auto students = bench::ticketTable(kTickets);
    auto school = bench::schoolTable();
    data::DataSource zkz(students.get()), xx(school.get());
    report::AliasSet aliases;
    aliases.add(QStringLiteral("zkz"), &zkz);
    aliases.add(QStringLiteral("xxdataset"), &xx);
    const report::PreparedReport prepared = report::ReportEngine(aliases).prepare(tickets);

    std::vector<double> ours, qt;
    for (int round = 0; round < kRounds; ++round) {
        // Each side gets pages as a print command gets them: prepared, never drawn yet.
        report::PreparedReport fresh = prepared;
        for (auto &page : fresh.pages)
            page.drawing.reset();
        auto start = Clock::now();
        bench::require(printOurs(fresh), QStringLiteral("our job accepted by the queue"));
        ours.push_back(msSince(start));
        bench::require(heldJobs() == 1, QStringLiteral("one job held in the queue"));
        cups.cancelAll();

        fresh = prepared;
        for (auto &page : fresh.pages)
            page.drawing.reset();
        start = Clock::now();
        bench::require(printWithQt(fresh), QStringLiteral("Qt's job accepted by the queue"));
        qt.push_back(msSince(start));
        bench::require(heldJobs() == 1, QStringLiteral("one job held in the queue"));
        cups.cancelAll();
    }
    const double o = median(ours), y = median(qt);
    std::printf("print_2500_tickets: %d tickets, %zu pages, %d rounds, to a private CUPS PDF queue holding its jobs\n",
                kTickets, prepared.pages.size(), kRounds);
    std::printf("  ours (PDF through libcups)   %8.0f ms   rounds %s\n", o, qPrintable(bench::rounds(ours)));
    std::printf("  Qt's print engine            %8.0f ms   rounds %s\n", y, qPrintable(bench::rounds(qt)));
    bench::sayRatio(QStringLiteral("print_2500_tickets"), o / y, kTarget);
    return 0;
}
