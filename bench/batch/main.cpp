// batch_200_schools: 200 schools of 300 pupils each, their admission tickets (zkz) and exam-room lists
// (xsmc). One kwbatch run over the database beside what an office would do without it: one kwreport
// render per school and document from data snapshots, as many at a time as kwbatch has workers. The
// snapshots are written beforehand and not timed. Both sides are timed by the clock and by the CPU time
// of their processes; the ratio is taken on CPU time, which stays put on a machine that others share
// (the clock there measures them more than us). The last line is
// "ratio batch_200_schools <kwbatch / kwreport runs> target 0.5"; the exit code does not depend on it.
#include "Backend.h"
#include "DemoData.h"
#include "SchoolQueries.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <sys/resource.h>
#include <deque>

namespace {

constexpr int kSchools = 200;
constexpr int kPupils = 300;

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QString bin(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// One record set as a kwreport data snapshot.
QByteArray snapshot(const kw::rpc::RecordSet &rs)
{
    // The pupil query names BZ twice; a snapshot holds each column once.
    QJsonArray fields;
    QList<int> columns;
    for (int c = 0; c < rs.columnCount(); ++c) {
        if (fields.contains(rs.columns().at(c).name))
            continue;
        fields.append(rs.columns().at(c).name);
        columns << c;
    }
    QJsonArray rows;
    for (qsizetype r = 0; r < rs.rowCount(); ++r) {
        QJsonArray row;
        for (int c : columns) {
            const kw::rpc::Value v = rs.value(r, c);
            row.append(v.isNull() ? QJsonValue() : QJsonValue(v.asText()));
        }
        rows.append(row);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("fields"), fields}, {QStringLiteral("rows"), rows}}).toJson(QJsonDocument::Compact);
}

// CPU seconds, user and system, of every child process waited for so far (and their own children).
double childCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs every command line of \a runs, \a jobs at a time; false when one fails.
bool runAll(std::deque<QStringList> runs, int jobs)
{
    std::vector<std::unique_ptr<QProcess>> running;
    bool ok = true;
    while (!runs.empty() || !running.empty()) {
        while (int(running.size()) < jobs && !runs.empty()) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->setStandardOutputFile(QProcess::nullDevice());
            QStringList args = runs.front();
            runs.pop_front();
            const QString program = args.takeFirst();
            p->start(program, args);
            running.push_back(std::move(p));
        }
        running.front()->waitForFinished(-1);
        ok = ok && running.front()->exitStatus() == QProcess::NormalExit && running.front()->exitCode() == 0;
        running.erase(running.begin());
    }
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("district.sqlite"));
    const QString project = QString::fromLatin1(kw::queries::kProjectId);
    const int jobs = std::max(1, QThread::idealThreadCount());

    std::deque<QStringList> renders;
    {
        auto backend = kw::service::Backend::open(QStringLiteral("sqlite:") + db, 1);
        kw::service::DemoData::install(*backend);
        kw::service::DemoData::addManySchools(*backend, kSchools, kPupils);
        // The benchmark's schools alone, their pupils found by school code as a deployed database's index
        // finds them (the demo tables have none).
        backend->runScript(QStringLiteral("DELETE FROM qxzxxxxx WHERE region_code <> '653000'; DELETE FROM qxxxxxxx;"
                                          "CREATE INDEX bench_pupils_school ON zxxsxx (GROUPID);"));
        const auto tables = kw::queries::tablesFor(true);
        const QString snaps = dir.filePath(QStringLiteral("snapshots"));
        QDir().mkpath(snaps);
        QDir().mkpath(dir.filePath(QStringLiteral("kwreport")));
        for (int k = 1; k <= kSchools; ++k) {
            const QString code = QStringLiteral("6530%1").arg(k, 4, 10, QChar(u'0'));
            const QString school = snaps + QStringLiteral("/%1-school.json").arg(code);
            const QString pupils = snaps + QStringLiteral("/%1-zkz.json").arg(code);
            QFile f(school);
            f.open(QIODevice::WriteOnly);
            f.write(snapshot(backend->select(kw::queries::schoolQuery(tables.schools, project, code), 10)));
            f.close();
            QFile g(pupils);
            g.open(QIODevice::WriteOnly);
            g.write(snapshot(backend->select(
                kw::queries::studentQuery(kw::queries::StudentList::Day25ByTicket, tables.students, code, project), 100000)));
            g.close();
            for (const char *doc : {"zkz", "xsmc"})
                renders.push_back({bin(QStringLiteral("kwreport")), QStringLiteral("render"),
                                   bin(QLatin1String(doc) + QStringLiteral(".fr3")), QStringLiteral("--data"),
                                   QStringLiteral("xxdataset=") + school, QStringLiteral("--data"),
                                   QStringLiteral("zkz=") + pupils, QStringLiteral("--out"),
                                   dir.filePath(QStringLiteral("kwreport/%1-%2.pdf").arg(code, QLatin1String(doc)))});
        }
    }
    out() << "batch_200_schools: " << kSchools << " schools x " << kPupils << " pupils, zkz and xsmc, " << jobs
          << " at a time\n";
    out().flush();

    QElapsedTimer clock;
    double cpu = childCpuSeconds();
    clock.start();
    QProcess batch;
    batch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    batch.setStandardOutputFile(QProcess::nullDevice());
    batch.start(bin(QStringLiteral("kwbatch")),
                {QStringLiteral("--db"), QStringLiteral("sqlite:") + db, QStringLiteral("--documents"), QStringLiteral("zkz,xsmc"),
                 QStringLiteral("--out"), dir.filePath(QStringLiteral("kwbatch")), QStringLiteral("--jobs"), QString::number(jobs)});
    batch.waitForFinished(-1);
    const double batchSeconds = clock.elapsed() / 1000.0;
    const double batchCpu = childCpuSeconds() - cpu;
    const bool batchOk = batch.exitStatus() == QProcess::NormalExit && batch.exitCode() == 0;
    out() << "kwbatch: " << QString::number(batchSeconds, 'f', 1) << " s, CPU " << QString::number(batchCpu, 'f', 1)
          << " s" << (batchOk ? "" : " (FAILED)") << "\n";
    out().flush();

    cpu = childCpuSeconds();
    clock.restart();
    const bool rendersOk = runAll(renders, jobs);
    const double renderSeconds = clock.elapsed() / 1000.0;
    const double renderCpu = childCpuSeconds() - cpu;
    out() << "kwreport render x " << kSchools * 2 << ": " << QString::number(renderSeconds, 'f', 1) << " s, CPU "
          << QString::number(renderCpu, 'f', 1) << " s" << (rendersOk ? "" : " (FAILED)") << "\n";
    out() << "clock ratio " << QString::number(batchSeconds / renderSeconds, 'f', 2) << "\n";
    out() << "ratio batch_200_schools " << QString::number(batchCpu / renderCpu, 'f', 2) << " target 0.5\n";
    out().flush();
    return 0;
}
