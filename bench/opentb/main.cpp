// Opening the student list of a school of 100,000 students end to end, beside the sqlite3 shell
// printing the same query. Ours is what the main window does: TRtcMemDataSetII::Opentb against a real
// kwservice over an SQLite file on a loopback port (the service runs the query, encodes and compresses
// the answer, the client decodes it and loads the table, which then tracks edits). The yardstick is
// "sqlite3 -csv FILE QUERY" with its output thrown away, timed as a whole process run. The two
// alternate over several rounds and the medians are compared; the last line is
// "ratio opentb_100k <ours / sqlite3> target 1.1", and the exit code does not depend on it.

#include "BenchReport.h"
#include "BenchService.h"
#include "LargeSchool.h"
#include "ProcessMemory.h"
#include "SqliteShell.h"

#include <ClientModule.h>
#include <HttpClient.h>
#include <Prompts.h>
#include <uRtcMemDataSetII.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kw::bench;

namespace {

constexpr int kRows = 100'000;
// Students of the same school who do not sit the exam: the query has to leave them out.
constexpr int kAbsentRows = 2'500;
constexpr int kRounds = 5;
// The query names 17 columns; BZ twice, which the table keeps as one field.
constexpr int kTableFields = 16;
constexpr int kTicketLength = 10;

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(QStringLiteral("result check failed: %1").arg(what).toStdString());
}

// Nothing in the benchmark edits a row, so a save question can only mean that the table took rows of
// a load for the user's work. It is answered No and counted, and the run fails on it.
class CountingPrompts : public kw::sys::Prompts
{
public:
    CountingPrompts() { kw::sys::Prompts::install(this); }
    ~CountingPrompts() override { kw::sys::Prompts::install(nullptr); }

    kw::sys::Answer question(const QString &, const QString &) override
    {
        ++questions;
        return kw::sys::Answer::No;
    }
    void error(const QString &text, const QString &) override { errors << text; }
    void information(const QString &, const QString &) override {}
    int exec(QObject &) override { return 0; }

    int questions = 0;
    QStringList errors;
};

// --- ours -------------------------------------------------------------------------------------------

struct Opening
{
    double totalMs = 0; ///< Opentb from call to return
    double callMs = 0;  ///< until the rows start loading: service, HTTP, decompression, decoding
    int lastPosition = -1;
};

std::unique_ptr<TRtcMemDataSetII> studentTable(kw::rpc::ClientModule &module)
{
    auto table = std::make_unique<TRtcMemDataSetII>();
    table->setName(QStringLiteral("students"));
    table->setRtcCl(&module);
    table->setSql(LargeSchool::studentQuery());
    table->setTbname(QStringLiteral("xxxsxx"));
    table->setTbcname(QStringLiteral("考生"));
    return table;
}

// Times one Opentb of a table made beforehand. The progress callback is set as the main window sets
// it; its first "处理数据..." report marks the moment the answer is decoded and the rows start
// loading, which splits the time without touching the code under test.
Opening timedOpen(TRtcMemDataSetII &table)
{
    Opening o;
    std::optional<Clock::time_point> loading;
    table.setOnmsg([&](const QString &msg, int type, int position) {
        if (type == 2 && !loading && msg == QStringLiteral("处理数据..."))
            loading = Clock::now();
        o.lastPosition = position;
    });
    const auto start = Clock::now();
    table.Opentb();
    const auto end = Clock::now();
    table.setOnmsg({});
    o.totalMs = msBetween(start, end);
    o.callMs = msBetween(start, loading.value_or(end));
    return o;
}

// The loaded table: every selected student once, in ticket order, every query column but the repeated
// BZ as a field, and edits tracked from now on.
void checkTable(TRtcMemDataSetII &table, const Opening &o)
{
    require(table.active(), QStringLiteral("table open"));
    if (table.recordCount() != kRows)
        fail(QStringLiteral("table holds %1 rows, not %2").arg(table.recordCount()).arg(kRows));
    if (table.fieldCount() != kTableFields)
        fail(QStringLiteral("table has %1 fields, not %2").arg(table.fieldCount()).arg(kTableFields));
    require(table.RtcDataM.active(), QStringLiteral("change tracking on after opening"));
    require(o.lastPosition == 100, QStringLiteral("progress ends at 100"));
    const kw::data::Field *kh = table.fieldByName(QStringLiteral("kh"));
    const kw::data::Field *groupid = table.fieldByName(QStringLiteral("groupid"));
    table.first();
    require(kh->asString() == QLatin1String(LargeSchool::kLowestTicket),
            QStringLiteral("first row holds the lowest ticket"));
    QString previous;
    qsizetype seen = 0;
    for (; !table.eof(); table.next()) {
        const QString ticket = kh->asString();
        if (ticket.size() != kTicketLength || ticket <= previous)
            fail(QStringLiteral("tickets ascending at row %1").arg(seen));
        if (groupid->asString() != QLatin1String(LargeSchool::kCode))
            fail(QStringLiteral("school of row %1").arg(seen));
        previous = ticket;
        ++seen;
    }
    require(seen == kRows, QStringLiteral("rows walked"));
    const QString sanity = table.checkSanity();
    require(sanity.isEmpty(), sanity);
    table.first();
}

// --- the yardstick ----------------------------------------------------------------------------------

const QStringList kCsv{QStringLiteral("-csv")};

struct ShellOutput
{
    qsizetype lines = 0;
    qsizetype bytes = 0;
};

// What the shell prints must be the same rows: one CSV line per student (no value holds a line break),
// the first one with the lowest ticket.
ShellOutput checkYardstick(const SqliteShell &shell)
{
    const QByteArray csv = shell.capture(kCsv, LargeSchool::studentQuery());
    const ShellOutput out{csv.count('\n'), csv.size()};
    if (out.lines != kRows)
        fail(QStringLiteral("sqlite3 printed %1 lines, not %2").arg(out.lines).arg(kRows));
    const QByteArray lowest = QByteArray(",") + LargeSchool::kLowestTicket + ',';
    require(csv.left(csv.indexOf('\n')).contains(lowest), QStringLiteral("sqlite3's first line holds the lowest ticket"));
    return out;
}

// --- measuring ----------------------------------------------------------------------------------------

struct Timings
{
    std::vector<double> ours, oursCall, oursLoad, sqlite;
};

// Runs both sides once per round, swapping which goes first every round so that neither always
// inherits the other's warm caches. Each of our rounds opens a new table; making and dropping it are
// not timed, and the freed heap goes back to the system before the next round.
Timings alternate(kw::rpc::ClientModule &module, const SqliteShell &shell, const CountingPrompts &prompts)
{
    Timings t;
    auto ours = [&] {
        auto table = studentTable(module);
        const Opening o = timedOpen(*table);
        require(table->recordCount() == kRows, QStringLiteral("round row count"));
        t.ours.push_back(o.totalMs);
        t.oursCall.push_back(o.callMs);
        t.oursLoad.push_back(o.totalMs - o.callMs);
        table.reset();
        require(prompts.questions == 0, QStringLiteral("no save question for a table nobody edited"));
        releaseFreeHeap();
    };
    auto sqlite = [&] { t.sqlite.push_back(shell.timeToNull(kCsv, LargeSchool::studentQuery())); };
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            ours();
            sqlite();
        } else {
            sqlite();
            ours();
        }
    }
    return t;
}

struct Memory
{
    qint64 residentGrowth = -1;
    qint64 heapGrowth = -1;
    qint64 storageBytes = 0;
};

// The table's footprint: resident growth of this process from before the table was made until it is
// loaded, with freed heap (the answer, the decoded record set) returned to the system before both
// readings, so only what the loaded table holds counts.
Memory measureMemory(kw::rpc::ClientModule &module)
{
    Memory m;
    releaseFreeHeap();
    const qint64 resident0 = residentBytes();
    const qint64 heap0 = heapInUseBytes();
    auto table = studentTable(module);
    const Opening o = timedOpen(*table);
    releaseFreeHeap();
    if (resident0 >= 0) {
        m.residentGrowth = residentBytes() - resident0;
        m.heapGrowth = heapInUseBytes() - heap0;
    }
    m.storageBytes = table->storageBytes();
    checkTable(*table, o);
    table.reset();
    releaseFreeHeap();
    return m;
}

// The service's own account of its SELECT calls of the full list, from the one line per call it writes
// for the operator ("call SELECT -> record set of N rows, T ms"): the query, building the answer,
// encoding and compressing it, not sending it. The last \a count of them; empty when the log says
// nothing of the kind.
std::vector<double> serviceSelectTimes(const QByteArray &log, int count)
{
    static const QRegularExpression line(QStringLiteral("^call SELECT -> record set of %1 rows, (\\d+) ms$").arg(kRows),
                                         QRegularExpression::MultilineOption);
    std::vector<double> times;
    for (auto it = line.globalMatch(QString::fromUtf8(log)); it.hasNext();)
        times.push_back(it.next().captured(1).toDouble());
    if (times.size() > size_t(count))
        times.erase(times.begin(), times.end() - count);
    return times;
}

QString ratio(const char *metric, double value, const char *target)
{
    return QStringLiteral("ratio %1 %2 target %3").arg(QLatin1String(metric), QString::number(value, 'f', 2),
                                                       QLatin1String(target));
}

int run()
{
    QTemporaryDir dir;
    require(dir.isValid(), QStringLiteral("a temporary folder"));
    const QString dbFile = dir.filePath(QStringLiteral("students.db"));
    SqliteShell shell(dbFile);
    if (!shell.available())
        throw std::runtime_error("the sqlite3 shell is not on the PATH");

    BenchService service(dbFile, dir.filePath(QStringLiteral("service.log")));
    QString error;

    // The service creates its tables and the demo project; the large school goes in while it is down,
    // so the service opens the file as it would at the office, with the rows already there.
    if (!service.start(true, &error))
        throw std::runtime_error(error.toStdString());
    service.stop();
    auto start = Clock::now();
    shell.capture({}, LargeSchool::fillSql(kRows, kAbsentRows));
    const double fillMs = msBetween(start, Clock::now());
    const QList<QByteArray> counts =
        shell.capture(kCsv, QStringLiteral("select count(*), sum(isselected) from xxxsxx")).trimmed().split(',');
    require(counts.size() == 2, QStringLiteral("row counts of the filled table"));

    if (!service.start(false, &error))
        throw std::runtime_error(error.toStdString());
    say(QStringLiteral("opentb: Opentb of the student query through kwservice (pid %1, SQLite file, loopback HTTP) "
                       "into TRtcMemDataSetII with change tracking, beside \"sqlite3 -csv FILE QUERY\" > /dev/null "
                       "(sqlite3 %2)")
            .arg(service.processId())
            .arg(shell.version().section(QLatin1Char(' '), 0, 0)));
    say(QStringLiteral("input: school %1 with %2 students who sit the exam and %3 who do not; xxxsxx holds %4 rows, "
                       "%5 selected, the demo's included; file %6; filled in %7 (not timed)")
            .arg(QLatin1String(LargeSchool::kCode)).arg(kRows).arg(kAbsentRows)
            .arg(QString::fromLatin1(counts[0]), QString::fromLatin1(counts[1]), mib(QFileInfo(dbFile).size()), ms(fillMs)));

    kw::rpc::HttpClient http;
    http.setServerUrl(service.baseUrl());
    kw::rpc::ClientModule module;
    module.setClient(&http);
    CountingPrompts prompts;

    // One untimed opening of each side first: the connection, the session, the file's pages in the
    // system cache. Both results are checked here.
    auto table = studentTable(module);
    const Opening warm = timedOpen(*table);
    checkTable(*table, warm);
    table.reset();
    releaseFreeHeap();
    const ShellOutput csv = checkYardstick(shell);
    const double warmSqlite = shell.timeToNull(kCsv, LargeSchool::studentQuery());
    say(QStringLiteral("check: table %1 rows x %2 fields in ticket order, tracking on; sqlite3 %3 CSV lines (%4)")
            .arg(kRows).arg(kTableFields).arg(csv.lines).arg(mib(csv.bytes)));
    say(QStringLiteral("warm-up (not counted): ours %1, sqlite3 %2").arg(ms(warm.totalMs), ms(warmSqlite)));

    const Memory memory = measureMemory(module);

    const Timings t = alternate(module, shell, prompts);
    require(prompts.errors.isEmpty(), prompts.errors.join(QStringLiteral("; ")));
    const double ours = median(t.ours);
    const double sqlite = median(t.sqlite);
    say(QStringLiteral("opentb_100k: ours %1, sqlite3 %2 (median of %3; rounds ours %4, sqlite3 %5)")
            .arg(ms(ours), ms(sqlite)).arg(kRounds).arg(rounds(t.ours), rounds(t.sqlite)));
    say(QStringLiteral("opentb_100k: ours = call %1 (service query + encoding + HTTP + decoding, until the "
                       "first \"处理数据...\") + load %2 (fields, rows into the table, tracking on); medians")
            .arg(ms(median(t.oursCall)), ms(median(t.oursLoad))));
    const std::vector<double> serviceMs = serviceSelectTimes(service.log(), kRounds);
    if (serviceMs.size() == size_t(kRounds))
        say(QStringLiteral("opentb_100k: of the call, kwservice's own log gives %1 for the query, building, encoding and "
                           "compressing the answer (median of its last %2 SELECTs; rounds %3)")
                .arg(ms(median(serviceMs))).arg(kRounds).arg(rounds(serviceMs)));
    if (memory.residentGrowth >= 0) {
        say(QStringLiteral("memory: table resident +%1 = %2 bytes per row (heap +%3); storageBytes %4 = %5 bytes per row")
                .arg(mib(memory.residentGrowth)).arg(memory.residentGrowth / kRows)
                .arg(mib(memory.heapGrowth), mib(memory.storageBytes)).arg(memory.storageBytes / kRows));
    } else {
        say(QStringLiteral("memory: resident memory is read on Linux only; storageBytes %1 = %2 bytes per row")
                .arg(mib(memory.storageBytes)).arg(memory.storageBytes / kRows));
    }

    const qint64 pid = service.processId();
    service.stop();
    say(QStringLiteral("kwservice (pid %1) stopped").arg(pid));
    say(ratio("opentb_100k", ours / sqlite, "1.1"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        return run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_opentb: %s\n", e.what());
        return 1;
    }
}
