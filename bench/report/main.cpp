// Prepare + PDF export of 5,000 day-25 admission tickets through the report engine (zkz.fr3 over a
// data set), beside a plain program that draws the same texts, lines and barcodes straight onto a
// QPdfWriter, in the same run: the two sides alternate over several rounds and their whole times are
// compared, the first round included (the PDF writer keeps laid-out texts and glyph outlines between
// documents, so later rounds alone would hide what one print costs). The last line is
// "ratio report_5000_tickets <ours / plain> target 0.1"; the exit code does not depend on it.

#include "BenchReport.h"
#include "DirectTickets.h"
#include "TicketRows.h"

#include <DataSource.h>
#include <MemTable.h>
#include <ReportEngine.h>
#include <ReportExport.h>
#include <ReportReader.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace kw;
using kw::bench::Clock;
using kw::bench::median;
using kw::bench::msSince;

namespace {

constexpr int kTickets = 5000;
constexpr int kRounds = 3;
constexpr double kTarget = 0.1;

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    report::Report tickets;
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/zkz.fr3");
    const report::LoadStatus status = report::ReportReader::load(path, &tickets);
    if (!status.ok() || status.missing) {
        std::fprintf(stderr, "bench_report: cannot read %s\n", qPrintable(path));
        return 0;
    }
    auto students = bench::ticketTable(kTickets);
    auto school = bench::schoolTable();
    data::DataSource zkz(students.get()), xx(school.get());
    report::AliasSet aliases;
    aliases.add(QStringLiteral("zkz"), &zkz);
    aliases.add(QStringLiteral("xxdataset"), &xx);
    const report::ReportEngine engine(aliases);

    std::vector<double> ours, plain, prepareOnly;
    qsizetype oursBytes = 0, plainBytes = 0;
    size_t pages = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        const report::PreparedReport prepared = engine.prepare(tickets);
        prepareOnly.push_back(msSince(start));
        const QByteArray pdf = report::ReportExport::pdf(prepared);
        ours.push_back(msSince(start));
        oursBytes = pdf.size();
        pages = prepared.pages.size();
        if (!prepared.errors.isEmpty())
            std::fprintf(stderr, "bench_report: %s\n", qPrintable(prepared.errorText()));

        start = Clock::now();
        plainBytes = bench::directTicketsPdf(kTickets).size();
        plain.push_back(msSince(start));
    }
    const double o = median(ours), y = median(plain);
    std::printf("report_5000_tickets: %d tickets, %zu pages, %d rounds\n", kTickets, pages, kRounds);
    std::printf("  engine (prepare + PDF)  %8.0f ms   (prepare alone %.0f ms)   PDF %.1f MiB\n", o, median(prepareOnly),
                oursBytes / 1048576.0);
    std::printf("  plain QPdfWriter        %8.0f ms   PDF %.1f MiB\n", y, plainBytes / 1048576.0);
    // The PDF writer keeps laid-out texts and glyph outlines for the life of the process, so later
    // rounds find every text of the first; the first round shows the cost without them.
    std::printf("  first round: engine %.0f ms, plain %.0f ms, ratio %.2f\n", ours.front(), plain.front(),
                ours.front() / plain.front());
    double oursTotal = 0, plainTotal = 0;
    for (int round = 0; round < kRounds; ++round)
        oursTotal += ours[size_t(round)], plainTotal += plain[size_t(round)];
    std::printf("  medians: ratio %.2f\n", o / y);
    std::printf("ratio report_5000_tickets %.2f target %.1f\n", oursTotal / plainTotal, kTarget);
    return 0;
}
