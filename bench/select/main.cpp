// bench_select: one SELECT of 100,000 student rows through kwservice on loopback, decoded into a
// record set, beside the sqlite3 shell running the same query on the same file to /dev/null.
// Rounds alternate; the medians are compared. A benchmark measures; it always exits 0.
#include "ClientModule.h"
#include "DemoData.h"
#include "HttpClient.h"
#include "RecordSet.h"
#include "SqliteBackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

using namespace kw::rpc;

namespace {

// This is both the number of rows added to the database and the row count that every kwservice
// answer must match.
constexpr int kStudents = 100'000;
constexpr int kRounds = 7;
constexpr double kTarget = 1.0;

// Sorts a copy and takes element size/2: index 3 of 7 rounds, or the upper of the two middle
// values when the count is even.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.db"));
    {
        // The enclosing block ends the backend's life before the service is started on the same
        // file.
        kw::service::SqliteBackend backend(file, 1);
        kw::service::DemoData::install(backend);
        kw::service::DemoData::addLargeSchool(backend, kStudents);
    }
    const QString sql = QStringLiteral(
        "select groupid,STUID,EXAMROOMSEATNUM,STDENT_NO,NAME,kh,BZ,MONITORNUM,MONITORNAME,orderby,MONITORNAME_art,"
        "orderby_art,BZ,GENDER,SCHOOL_NAME, STDENT_CLASS1,wj_url from zxxsxx where   GROUPID='65019999' and "
        "isselected=1  and prj_id='650e581bf30fa7862979e69f' order by kh");

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The query is the benchmark's own text, not one of the client's statements: the open policy runs it.
    service.start(QStringLiteral(KW_SERVICE_BIN), {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                                   QStringLiteral("--db"), QStringLiteral("sqlite:") + file,
                                                   QStringLiteral("--policy"), QStringLiteral("open")});
    QUrl url;
    // Port 0 lets the system pick a port, so the address is only known from the line the service
    // prints.
    static const QRegularExpression ready(QStringLiteral("listening on (http://[^/]+)/dbservice"));
    QByteArray out;
    // Output is accumulated because the announcement may arrive in pieces. The loop stops on a
    // match, after 60 s, or when the process exits.
    for (QDeadlineTimer guard(60000); url.isEmpty() && !guard.hasExpired() && service.state() != QProcess::NotRunning;) {
        service.waitForReadyRead(200);
        out += service.readAllStandardOutput();
        if (const auto m = ready.match(QString::fromUtf8(out)); m.hasMatch())
            url = QUrl(m.captured(1));
    }
    // With no address nothing can be measured, and the exit code stays 0.
    if (url.isEmpty()) {
        std::printf("kwservice did not start; no measurement\n");
        return 0;
    }

    HttpClient http;
    http.setServerUrl(url);
    ClientModule module;
    module.setClient(&http);
    Record params;
    params.insert(QStringLiteral("sql"), Value::text(sql));

    const auto ours = [&]() -> double {
        QElapsedTimer t;
        t.start();
        const Value v = module.call(QStringLiteral("SELECT"), params);
        // Time is taken before the check, so it covers the call and its decoding into a record set
        // but not the validation.
        const double ms = double(t.nsecsElapsed()) / 1e6;
        // A refused or short answer is quick: timing it would report a ratio of nothing.
        if (v.kind() != Value::Kind::RecordSet || v.asRecordSet().rowCount() != kStudents)
            throw std::runtime_error(QStringLiteral("unexpected answer: %1 with %2 rows (%3)")
                                         .arg(Value::kindName(v.kind()))
                                         .arg(v.asRecordSet().rowCount())
                                         .arg(v.asText())
                                         .toStdString());
        return ms;
    };
    const auto yardstick = [&]() -> double {
        QProcess shell;
        // The shell's output is discarded, and the timing includes starting the sqlite3 process.
        shell.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-csv"), file, sql});
        // A timeout of -1 waits however long the query takes.
        shell.waitForFinished(-1);
        return double(t.nsecsElapsed()) / 1e6;
    };

    try {
        // One untimed call on each side warms up the connection, the service and the file's pages
        // before the rounds.
        ours();
        yardstick();
        std::vector<double> a, b;
        // Alternating the two sides in each round spreads any drift in machine load over both.
        for (int round = 0; round < kRounds; ++round) {
            a.push_back(ours());
            b.push_back(yardstick());
            std::printf("round %d: kwservice SELECT %.1f ms, sqlite3 -csv %.1f ms\n", round + 1, a.back(), b.back());
        }
        const double ma = median(a), mb = median(b);
        std::printf("select_100k: kwservice SELECT + decode median %.1f ms; sqlite3 -csv to /dev/null median %.1f ms\n", ma, mb);
        // Ratio of medians: 1.0 means kwservice matches the sqlite3 shell, and higher means
        // slower.
        std::printf("ratio select_100k %.2f target %.1f\n", ma / mb, kTarget);
    } catch (const std::exception &e) {
        std::printf("call failed: %s; no measurement\n", e.what());
    }
    service.terminate();
    service.waitForFinished(10000);
    return 0;
}
