// kwbatch: the exam documents of every school of a district in one run.
//
//   kwbatch (--server URL --admin-token-file FILE | --db URL) --documents zkz,xsmc,… --out DIR
//           [--schools CODE,…] [--shard I/N] [--verify] [--jobs N] [--templates DIR] [--now ISO]
//           [--call-timeout S]
//   kwbatch merge-manifests OUT DIR…
//
// For every school taking part (or those of --schools, or the slice --shard picks) it loads the school
// and its pupils with the main window's queries, prepares each document over the window's aliases and
// writes DIR/DOC/CODE.pdf, with DIR/manifest.json and DIR/manifest.csv listing school, document,
// pupils, pages, SHA-256, verification, status (ok, empty, skipped, failed), when it was finished and
// how long it took. A run started again keeps every document whose PDF still matches its manifest
// entry and makes the rest. Exit status: 0 everything that could be made was made (schools without
// pupils and schools not taking part are no failure), 1 some documents failed (each named on
// standard error and in the manifest), 2 bad arguments or nothing could be started, 130 stopped by
// Ctrl+C or a kill (the finished documents are in the manifest). merge-manifests joins the manifests
// of the slices of a run into OUT/manifest.json and OUT/manifest.csv.
#include "BatchJob.h"
#include "DocumentCatalogue.h"
#include "Headless.h"
#include "SchoolQueries.h"

#include "Error.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <unistd.h>

using namespace kw::reporttool;

namespace {

constexpr int kExitClean = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// A call for one school's pupils takes seconds; two minutes without the whole answer means the
// service has hung, and the run goes on with the next school.
constexpr int kDefaultCallTimeoutS = 120;

// Set by Ctrl+C or a kill: the run begins no further document, records what is finished and ends.
std::atomic_bool g_stop{false};

void requestStop(int)
{
    g_stop = true;
}

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

QStringList commaList(const QString &value)
{
    QStringList list;
    for (const QString &part : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            list << part.trimmed();
    return list;
}

// --- the manifest -------------------------------------------------------------------------------

class Manifest
{
public:
    explicit Manifest(QString dir) : m_dir(std::move(dir)) {}

    /// Written into manifest.json's "shard" ("I/N"); empty: the whole run.
    void setShard(const QString &shard) { m_shard = shard; }
    /// The folders a merged manifest was joined from, as written into its "merged".
    void setMerged(const QStringList &dirs) { m_merged = dirs; }
    const QMap<QString, QJsonObject> &entries() const { return m_entries; }
    bool contains(const QString &k) const { return m_entries.contains(k); }

    static QString key(const QString &school, const QString &document) { return school + QLatin1Char('/') + document; }

    // Reads the manifest a former run left; a damaged one is set aside and everything is made again.
    void read()
    {
        QFile f(QDir(m_dir).filePath(QStringLiteral("manifest.json")));
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        if (!doc.isObject()) {
            err() << "kwbatch: " << f.fileName() << " is damaged; every document is made again\n";
            return;
        }
        for (const auto &v : doc.object().value(QStringLiteral("entries")).toArray()) {
            const QJsonObject e = v.toObject();
            m_entries.insert(key(e.value(QStringLiteral("school")).toString(), e.value(QStringLiteral("document")).toString()), e);
        }
    }

    // True when the document's PDF is on disk exactly as its entry describes it.
    bool finished(const QString &school, const QString &document, bool verify) const
    {
        const auto it = m_entries.constFind(key(school, document));
        if (it == m_entries.cend() || it->value(QStringLiteral("status")).toString() != QLatin1String("ok"))
            return false;
        if (verify && it->value(QStringLiteral("verification")).toString() != QLatin1String("passed"))
            return false;
        const QString sha = it->value(QStringLiteral("sha256")).toString();
        return !sha.isEmpty() && fileSha256(QDir(m_dir).filePath(batchFileName(document, school))) == sha;
    }

    void put(const QJsonObject &e)
    {
        m_entries.insert(key(e.value(QStringLiteral("school")).toString(), e.value(QStringLiteral("document")).toString()), e);
    }

    // Both files are replaced whole, so an interrupted run leaves the last complete manifest.
    // The CSV is for a spreadsheet: UTF-8 with a byte-order mark (without one, a spreadsheet on a
    // Chinese Windows reads it as GBK), CRLF line ends, and a field with a comma, a quote or a line
    // end quoted with its quotes doubled.
    bool write(QString *error) const
    {
        QJsonArray entries;
        QByteArray csv = "\xEF\xBB\xBFschool,name,document,file,students,pages,sha256,verification,status,time,seconds,"
                         "message\r\n";
        const auto field = [](QString v) {
            if (v.contains(QLatin1Char(',')) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\n'))
                || v.contains(QLatin1Char('\r')))
                v = QLatin1Char('"') + v.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
            return v.toUtf8();
        };
        for (const QJsonObject &e : m_entries) {
            entries.append(e);
            QList<QByteArray> row;
            for (const char *name : {"school", "name", "document", "file"})
                row << field(e.value(QLatin1String(name)).toString());
            for (const char *name : {"students", "pages"})
                row << QByteArray::number(e.value(QLatin1String(name)).toInt());
            for (const char *name : {"sha256", "verification", "status", "time"})
                row << field(e.value(QLatin1String(name)).toString());
            row << QByteArray::number(e.value(QLatin1String("seconds")).toDouble());
            row << field(e.value(QLatin1String("message")).toString());
            csv += row.join(',') + "\r\n";
        }
        QJsonObject root{{QStringLiteral("project"), QString::fromLatin1(kw::queries::kProjectId)},
                         {QStringLiteral("entries"), entries}};
        if (!m_shard.isEmpty())
            root.insert(QStringLiteral("shard"), m_shard);
        if (!m_merged.isEmpty())
            root.insert(QStringLiteral("merged"), QJsonArray::fromStringList(m_merged));
        return save(QStringLiteral("manifest.json"), QJsonDocument(root).toJson(QJsonDocument::Indented), error)
            && save(QStringLiteral("manifest.csv"), csv, error);
    }

private:
    bool save(const QString &name, const QByteArray &bytes, QString *error) const
    {
        QSaveFile f(QDir(m_dir).filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
            *error = QStringLiteral("cannot write %1: %2").arg(f.fileName(), f.errorString());
            return false;
        }
        return true;
    }

    QString m_dir;
    QString m_shard;
    QStringList m_merged;
    QMap<QString, QJsonObject> m_entries; // by school, then document
};

// --- progress -----------------------------------------------------------------------------------

class Progress
{
public:
    Progress(int schools, int documents) : m_schools(schools), m_documents(documents)
    {
        m_tty = ::isatty(STDERR_FILENO) == 1;
        m_clock.start();
    }

    void document(const QJsonObject &e)
    {
        ++m_done;
        m_pages += e.value(QStringLiteral("pages")).toInt();
        const QString state = e.value(QStringLiteral("status")).toString();
        const QString who = e.value(QStringLiteral("school")).toString() + QLatin1Char(' ')
            + e.value(QStringLiteral("document")).toString();
        if (state == QLatin1String(status::kFailed)) {
            ++m_failed;
            clearBar();
            err() << who << ": FAILED: " << e.value(QStringLiteral("message")).toString() << "\n";
        } else if (state != QLatin1String(status::kOk)) {
            ++(state == QLatin1String(status::kEmpty) ? m_empty : m_skipped);
            if (!m_tty) {
                out() << who << ": " << state << " (" << e.value(QStringLiteral("message")).toString() << ")\n";
                out().flush();
            }
        } else if (!m_tty) {
            out() << who << ": " << e.value(QStringLiteral("pages")).toInt() << " pages, "
                  << e.value(QStringLiteral("students")).toInt() << " students"
                  << (e.value(QStringLiteral("verification")).toString() == QLatin1String("passed") ? ", verified" : "")
                  << "\n";
            out().flush();
        }
        err().flush();
        drawBar();
    }

    void schoolDone() { ++m_schoolsDone; drawBar(); }

    void finish()
    {
        clearBar();
        out() << "kwbatch: " << m_done - m_failed - m_empty - m_skipped << " documents made, " << m_empty << " empty, "
              << m_skipped << " skipped, " << m_failed << " failed, " << m_pages << " pages in "
              << QString::number(m_clock.elapsed() / 1000.0, 'f', 1) << " s\n";
        out().flush();
    }

private:
    void drawBar()
    {
        if (!m_tty || m_documents == 0)
            return;
        constexpr int width = 30;
        const int filled = int(qint64(width) * m_done / m_documents);
        const qint64 elapsed = m_clock.elapsed();
        const qint64 left = m_done > 0 ? elapsed * (m_documents - m_done) / m_done / 1000 : 0;
        err() << "\r[" << QString(filled, QLatin1Char('#')) << QString(width - filled, QLatin1Char('.')) << "] "
              << m_schoolsDone << "/" << m_schools << " schools, " << m_pages << " pages, "
              << QStringLiteral("%1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0')) << "   ";
        err().flush();
        m_barShown = true;
    }
    void clearBar()
    {
        if (m_barShown) {
            err() << "\r" << QString(79, QLatin1Char(' ')) << "\r";
            err().flush();
        }
        m_barShown = false;
    }

    int m_schools, m_documents;
    int m_schoolsDone = 0, m_done = 0, m_failed = 0, m_empty = 0, m_skipped = 0, m_pages = 0;
    bool m_tty = false, m_barShown = false;
    QElapsedTimer m_clock;
};

// --- the worker ---------------------------------------------------------------------------------

// A worker process reads one task per line on standard input and answers one manifest entry per line
// ("E {…}") and "D CODE" when the school is done; it ends with its input.
int runWorker(BatchSource *source, const BatchSettings &settings)
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return kExitUsage;
    QFile output;
    if (!output.open(stdout, QIODevice::WriteOnly))
        return kExitUsage;
    while (true) {
        const QByteArray line = in.readLine();
        if (line.isEmpty())
            break;
        const BatchTask task = BatchTask::fromJson(QJsonDocument::fromJson(line).object());
        runBatchTask(source, task, settings, [&](const QJsonObject &e) {
            output.write("E " + QJsonDocument(e).toJson(QJsonDocument::Compact) + '\n');
            output.flush();
        });
        output.write("D " + task.school.toUtf8() + '\n');
        output.flush();
    }
    return kExitClean;
}

// --- the run ------------------------------------------------------------------------------------

struct Run
{
    Run(BatchSettings s) : settings(std::move(s)), manifest(settings.outDir) {}

    BatchSettings settings;
    Manifest manifest;
    Progress *progress = nullptr;
    bool failed = false;
    QString manifestError;

    void record(const QJsonObject &e)
    {
        if (e.value(QStringLiteral("status")).toString() == QLatin1String(status::kFailed))
            failed = true;
        manifest.put(e);
        // Written at most every second (each write reaches the disk): a run killed in between makes
        // the documents of that second again, and never takes a PDF for finished that is not.
        if (!lastWrite.isValid() || lastWrite.elapsed() >= 1000)
            writeManifest();
        progress->document(e);
    }

    void writeManifest()
    {
        QString error;
        if (!manifest.write(&error) && manifestError.isEmpty()) {
            manifestError = error;
            err() << "kwbatch: " << error << "\n";
        }
        lastWrite.start();
    }

    QElapsedTimer lastWrite;
};

// Hands the tasks to \a jobs worker processes running this program, one school at a time.
void runWorkers(Run &run, std::deque<BatchTask> tasks, int jobs, const QStringList &workerArgs)
{
    struct Worker
    {
        std::unique_ptr<QProcess> process;
        QByteArray buffer;
        std::optional<BatchTask> current;
        QStringList pending; // documents of the current task not yet answered
    };
    std::vector<std::unique_ptr<Worker>> workers;
    QEventLoop loop;
    int running = 0;
    int restarts = 0;

    std::function<void(Worker &)> feed = [&](Worker &w) {
        if (tasks.empty()) {
            w.current.reset();
            w.process->closeWriteChannel();
            return;
        }
        w.current = tasks.front();
        tasks.pop_front();
        w.pending = w.current->documents;
        w.process->write(QJsonDocument(w.current->toJson()).toJson(QJsonDocument::Compact) + '\n');
    };
    std::function<void()> start = [&] {
        auto w = std::make_unique<Worker>();
        Worker *raw = w.get();
        w->process = std::make_unique<QProcess>();
        w->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(w->process.get(), &QProcess::readyReadStandardOutput, &loop, [&, raw] {
            raw->buffer += raw->process->readAllStandardOutput();
            qsizetype nl;
            while ((nl = raw->buffer.indexOf('\n')) >= 0) {
                const QByteArray line = raw->buffer.left(nl);
                raw->buffer.remove(0, nl + 1);
                if (line.startsWith("E ")) {
                    const QJsonObject e = QJsonDocument::fromJson(line.mid(2)).object();
                    raw->pending.removeOne(e.value(QStringLiteral("document")).toString());
                    run.record(e);
                } else if (line.startsWith("D ")) {
                    run.progress->schoolDone();
                    feed(*raw);
                }
            }
        });
        QObject::connect(w->process.get(), &QProcess::finished, &loop, [&, raw](int code, QProcess::ExitStatus status) {
            --running;
            if (raw->current) {
                // The worker died on this school: its unanswered documents fail, the run goes on.
                const QString why = status == QProcess::CrashExit ? QStringLiteral("the worker crashed")
                                                                  : QStringLiteral("the worker stopped (%1)").arg(code);
                for (const QString &d : std::as_const(raw->pending)) {
                    BatchTask t = *raw->current;
                    t.documents = {d};
                    t.failure = why;
                    runBatchTask(nullptr, t, run.settings, [&](const QJsonObject &e) { run.record(e); });
                }
                raw->current.reset();
                run.progress->schoolDone();
                if (!tasks.empty() && restarts++ < 3 * int(workers.size()))
                    QMetaObject::invokeMethod(&loop, start, Qt::QueuedConnection);
            }
            if (running == 0 && (tasks.empty() || restarts > 3 * int(workers.size())))
                loop.quit();
        });
        w->process->start(QCoreApplication::applicationFilePath(), workerArgs);
        ++running;
        workers.push_back(std::move(w));
        feed(*raw);
    };
    // A stop ends the workers at once; what they had not answered is made by the next run.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (!g_stop)
            return;
        tasks.clear();
        for (auto &w : workers) {
            const std::optional<BatchTask> cut = std::exchange(w->current, std::nullopt);
            w->process->kill();
            w->process->waitForFinished(-1);
            // A document cut off while being written leaves only its temporary file; it goes too.
            if (cut)
                for (const QString &d : std::as_const(w->pending))
                    QFile::remove(QDir(run.settings.outDir).filePath(batchFileName(d, cut->school))
                                  + QStringLiteral(".part"));
        }
    });
    watch.start(100);
    for (int i = 0; i < jobs && !tasks.empty(); ++i)
        start();
    if (running > 0)
        loop.exec();
    // Tasks no worker could take fail with that reason.
    for (BatchTask &t : tasks) {
        t.failure = QStringLiteral("no worker could be started");
        runBatchTask(nullptr, t, run.settings, [&](const QJsonObject &e) { run.record(e); });
    }
    for (auto &w : workers)
        if (w->process->state() != QProcess::NotRunning)
            w->process->waitForFinished(-1);
}

// --- the command line ---------------------------------------------------------------------------

// What the command line asks for, once it has been checked.
struct Request
{
    BatchSettings settings;
    bool worker = false;
    bool server = false;
    QByteArray token;
    QStringList documents;
    QStringList wanted; // only these schools; empty: every school taking part
    int jobs = 1;
    int callTimeoutMs = kDefaultCallTimeoutS * 1000;
    int shard = 1, shards = 1; // this run makes the schools of slice shard of shards
    QStringList workerArgs;
};

int usage(const QString &why)
{
    err() << "kwbatch: " << why << "\n"
          << "usage: kwbatch (--server URL --admin-token-file FILE | --db URL) --documents zkz,xsmc,... --out DIR\n"
             "               [--schools CODE,...] [--shard I/N] [--verify] [--jobs N] [--templates DIR] [--now ISO]\n"
             "               [--call-timeout S]\n"
             "       kwbatch merge-manifests OUT DIR...\n";
    err().flush();
    return kExitUsage;
}

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Prints the exam documents of every school of a district."));
    parser.addHelpOption();
    const QList<QCommandLineOption> options = {
        {QStringLiteral("server"), QStringLiteral("the data service, e.g. http://host:85"), QStringLiteral("URL")},
        {QStringLiteral("admin-token-file"), QStringLiteral("file holding the administrator's token"), QStringLiteral("FILE")},
        {QStringLiteral("db"), QStringLiteral("the database itself: sqlite:FILE or postgresql://…"), QStringLiteral("URL")},
        {QStringLiteral("documents"), QStringLiteral("documents to make, e.g. zkz,xsmc"), QStringLiteral("LIST")},
        {QStringLiteral("schools"), QStringLiteral("only these school codes"), QStringLiteral("LIST")},
        {QStringLiteral("out"), QStringLiteral("output folder"), QStringLiteral("DIR")},
        {QStringLiteral("jobs"), QStringLiteral("worker processes (default: the cores)"), QStringLiteral("N")},
        {QStringLiteral("verify"), QStringLiteral("read every barcode and QR code back at 300 dpi")},
        {QStringLiteral("templates"), QStringLiteral("folder of the templates (default: beside kwbatch, the writable folder, the installed one)"), QStringLiteral("DIR")},
        {QStringLiteral("now"), QStringLiteral("date and time [Date] and [Time] print"), QStringLiteral("ISO")},
        {QStringLiteral("shard"), QStringLiteral("make only slice I of N of the schools (1 ≤ I ≤ N)"), QStringLiteral("I/N")},
        {QStringLiteral("call-timeout"),
         QStringLiteral("longest a service call may take, in seconds (default %1)").arg(kDefaultCallTimeoutS),
         QStringLiteral("S")},
    };
    parser.addOptions(options);
    QCommandLineOption workerOption(QStringLiteral("worker"));
    workerOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(workerOption);
}

// The source and the settings every process of the run needs; false with \a why set on a bad value.
bool readSourceAndSettings(const QCommandLineParser &parser, Request &r, QString *why)
{
    r.server = parser.isSet(QStringLiteral("server"));
    const bool db = parser.isSet(QStringLiteral("db"));
    if (r.server == db)
        return *why = QStringLiteral("give either --server with --admin-token-file, or --db"), false;
    if (r.server) {
        if (!parser.isSet(QStringLiteral("admin-token-file")))
            return *why = QStringLiteral("--server needs --admin-token-file: the run reads every school"), false;
        QFile f(parser.value(QStringLiteral("admin-token-file")));
        if (!f.open(QIODevice::ReadOnly))
            return *why = QStringLiteral("cannot read the token file %1: %2").arg(f.fileName(), f.errorString()), false;
        r.token = f.readAll().trimmed();
        if (r.token.isEmpty())
            return *why = QStringLiteral("the token file %1 is empty").arg(f.fileName()), false;
    }
    r.settings.outDir = parser.value(QStringLiteral("out"));
    r.settings.templateDir = parser.value(QStringLiteral("templates")); // empty: the templates' lookup
    r.settings.verify = parser.isSet(QStringLiteral("verify"));
    if (parser.isSet(QStringLiteral("now"))) {
        r.settings.now = QDateTime::fromString(parser.value(QStringLiteral("now")), Qt::ISODate);
        if (!r.settings.now.isValid())
            return *why = QStringLiteral("--now takes an ISO 8601 date and time, e.g. 2025-06-25T08:00"), false;
    }
    // A mistyped SQLite path would otherwise open a new, empty database.
    const QString dbUrl = parser.value(QStringLiteral("db"));
    if (db && dbUrl.startsWith(QLatin1String("sqlite:")) && dbUrl != QLatin1String("sqlite::memory:")
        && !QFileInfo::exists(dbUrl.mid(7)))
        return *why = QStringLiteral("the database %1 does not exist").arg(dbUrl.mid(7)), false;
    if (parser.isSet(QStringLiteral("call-timeout"))) {
        bool ok = false;
        const double seconds = parser.value(QStringLiteral("call-timeout")).toDouble(&ok);
        if (!ok || !(seconds > 0) || seconds > 86400)
            return *why = QStringLiteral("--call-timeout takes seconds, more than 0 and at most 86400"), false;
        r.callTimeoutMs = std::max(1, int(seconds * 1000));
    }
    r.worker = parser.isSet(QStringLiteral("worker"));
    return true;
}

// "I/N" of --shard; false with \a why naming the valid range.
bool readShard(const QString &value, Request &r, QString *why)
{
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,6})\\s*/\\s*(\\d{1,6})\\s*$"));
    const QRegularExpressionMatch m = form.match(value);
    const int i = m.hasMatch() ? m.captured(1).toInt() : 0;
    const int n = m.hasMatch() ? m.captured(2).toInt() : 0;
    if (n < 1)
        return *why = QStringLiteral("--shard wants I/N with 1 ≤ I ≤ N, e.g. 2/4 (got \"%1\")").arg(value), false;
    if (i < 1 || i > n)
        return *why = QStringLiteral("--shard %1: with N = %2, I must be 1 to %2").arg(value).arg(n), false;
    r.shard = i;
    r.shards = n;
    return true;
}

// The slice (1 to \a shards) a school belongs to: from its code alone (FNV-1a of its bytes), so every
// machine of a run agrees, whatever list of schools it saw.
int shardOf(const QString &code, int shards)
{
    quint32 h = 2166136261u;
    for (const char c : code.toUtf8()) {
        h ^= quint8(c);
        h *= 16777619u;
    }
    return int(h % quint32(shards)) + 1;
}

// What the run makes and how; false with \a why set on a bad value.
bool readRun(const QCommandLineParser &parser, Request &r, QString *why)
{
    if (r.settings.outDir.isEmpty())
        return *why = QStringLiteral("--out DIR is missing"), false;
    r.documents = commaList(parser.value(QStringLiteral("documents")));
    if (r.documents.isEmpty())
        return *why = QStringLiteral("--documents is missing"), false;
    static const QRegularExpression documentName(QStringLiteral("^[A-Za-z0-9_]+$"));
    for (const QString &d : std::as_const(r.documents))
        if (!documentName.match(d).hasMatch())
            return *why = QStringLiteral("\"%1\" is not a document name (zkz, xsmc, ...)").arg(d), false;
    r.wanted = commaList(parser.value(QStringLiteral("schools")));
    for (const QString &code : std::as_const(r.wanted))
        if (!validSchoolCode(code))
            return *why = QStringLiteral("\"%1\" is not a school code").arg(code), false;
    if (parser.isSet(QStringLiteral("shard")) && !readShard(parser.value(QStringLiteral("shard")), r, why))
        return false;
    r.jobs = QThread::idealThreadCount();
    if (parser.isSet(QStringLiteral("jobs"))) {
        bool ok = false;
        r.jobs = parser.value(QStringLiteral("jobs")).toInt(&ok);
        if (!ok || r.jobs < 1 || r.jobs > 256)
            return *why = QStringLiteral("--jobs must be 1 to 256"), false;
    }
    if (!QDir().mkpath(r.settings.outDir))
        return *why = QStringLiteral("cannot create %1").arg(r.settings.outDir), false;
    // A worker is this program again, with the source and settings of the run.
    r.workerArgs = QStringList{QStringLiteral("--worker")};
    for (const char *name : {"server", "admin-token-file", "db", "templates", "now", "call-timeout"})
        if (parser.isSet(QLatin1String(name)))
            r.workerArgs << QStringLiteral("--") + QLatin1String(name) << parser.value(QLatin1String(name));
    r.workerArgs << QStringLiteral("--out") << r.settings.outDir;
    if (r.settings.verify)
        r.workerArgs << QStringLiteral("--verify");
    return true;
}

// --- planning -----------------------------------------------------------------------------------

// The schools taking part, middle and primary (code → middle school); \a error says why they could not
// be listed.
QMap<QString, bool> participatingSchools(BatchSource &source, QString *error)
{
    QMap<QString, bool> participating;
    try {
        const QString project = QString::fromLatin1(kw::queries::kProjectId);
        for (bool middle : {true, false}) {
            const kw::rpc::RecordSet rs =
                source.select(kw::queries::participatingSchoolsQuery(kw::queries::tablesFor(middle).schools, project));
            for (qsizetype r = 0; r < rs.rowCount(); ++r)
                participating.insert(rs.value(r, 0).asText(), middle);
        }
    } catch (const std::exception &e) {
        *error = reasonOf(e);
    }
    return participating;
}

// One task per school with the documents still to make; codes that could not be used fail alone.
std::deque<BatchTask> planTasks(const Request &r, const Manifest &manifest, const QMap<QString, bool> &participating,
                                const QString &listingError, int *planned)
{
    std::deque<BatchTask> tasks;
    const QStringList schools = r.wanted.isEmpty() ? participating.keys() : r.wanted;
    int kept = 0;
    *planned = 0;
    for (const QString &code : schools) {
        if (r.shards > 1 && shardOf(code, r.shards) != r.shard)
            continue;
        BatchTask t;
        t.school = code;
        t.middle = participating.value(code, true);
        if (!listingError.isEmpty())
            t.failure = QStringLiteral("cannot list the schools: ") + listingError;
        else if (!participating.contains(code))
            t.skipped = QLatin1String(kNotTakingPart);
        for (const QString &d : r.documents) {
            if (t.failure.isEmpty() && t.skipped.isEmpty() && manifest.finished(code, d, r.settings.verify))
                ++kept;
            else
                t.documents << d;
        }
        // What a killed run was writing is left as a temporary file: it is made again anyway.
        for (const QString &d : std::as_const(t.documents))
            QFile::remove(QDir(r.settings.outDir).filePath(batchFileName(d, code)) + QStringLiteral(".part"));
        *planned += int(t.documents.size());
        if (!t.documents.isEmpty())
            tasks.push_back(t);
    }
    if (kept > 0)
        out() << "kwbatch: " << kept << " documents kept from the former run\n";
    return tasks;
}

// Makes the tasks in this process or in worker processes; the exit status.
int runTasks(const Request &r, BatchSource *source, std::deque<BatchTask> tasks, Run &run, int planned)
{
    Progress progress(int(tasks.size()), planned);
    run.progress = &progress;
    QString manifestError;
    if (!run.manifest.write(&manifestError)) {
        err() << "kwbatch: " << manifestError << "\n";
        return kExitUsage;
    }
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    const int jobs = std::min<int>(r.jobs, int(tasks.size()));
    if (jobs <= 1) {
        for (const BatchTask &t : tasks) {
            if (g_stop)
                break;
            runBatchTask(source, t, r.settings, [&](const QJsonObject &e) { run.record(e); });
            progress.schoolDone();
        }
    } else {
        runWorkers(run, std::move(tasks), jobs, r.workerArgs);
    }
    run.writeManifest();
    progress.finish();
    if (g_stop) {
        err() << "kwbatch: interrupted; the finished documents are kept, run it again to make the rest\n";
        err().flush();
        return kExitInterrupted;
    }
    err().flush();
    return run.failed || !run.manifestError.isEmpty() ? kExitFailed : kExitClean;
}

// --- merging the slices of a run ---------------------------------------------------------------

// kwbatch merge-manifests OUT DIR…: the manifests of DIR… (the slices of one run) as one manifest in
// OUT, each entry's file named from OUT. 0 merged and complete with nothing failed, 1 merged but a
// document failed or a slice is missing, 2 nothing merged (a manifest unreadable, slices overlapping).
int mergeManifests(const QStringList &args)
{
    if (args.size() < 2)
        return usage(QStringLiteral("merge-manifests wants OUT and at least one folder of a run"));
    const QDir outDir(args.first());
    if (!QDir().mkpath(outDir.path()))
        return usage(QStringLiteral("cannot create %1").arg(outDir.path()));
    Manifest merged(outDir.path());
    QStringList sources;
    QMap<int, QString> shardsSeen; // slice number → folder
    int shardCount = 0;
    QMap<QString, QString> from;   // entry key → folder it came from
    for (const QString &dirName : args.mid(1)) {
        const QDir dir(dirName);
        QFile f(dir.filePath(QStringLiteral("manifest.json")));
        if (!f.open(QIODevice::ReadOnly))
            return usage(QStringLiteral("cannot read %1: %2").arg(f.fileName(), f.errorString()));
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        const QJsonObject root = doc.object();
        if (!doc.isObject() || !root.value(QStringLiteral("entries")).isArray())
            return usage(QStringLiteral("%1 is not a manifest of kwbatch").arg(f.fileName()));
        if (root.value(QStringLiteral("project")).toString() != QLatin1String(kw::queries::kProjectId))
            return usage(QStringLiteral("%1 is of another project").arg(f.fileName()));
        if (const QString shard = root.value(QStringLiteral("shard")).toString(); !shard.isEmpty()) {
            Request slice;
            QString why;
            if (!readShard(shard, slice, &why))
                return usage(QStringLiteral("%1: %2").arg(f.fileName(), why));
            if (shardCount != 0 && slice.shards != shardCount)
                return usage(QStringLiteral("%1 is a slice of %2, the others of %3: the slices overlap")
                                 .arg(f.fileName()).arg(slice.shards).arg(shardCount));
            if (shardsSeen.contains(slice.shard))
                return usage(QStringLiteral("%1 and %2 are both slice %3/%4")
                                 .arg(shardsSeen.value(slice.shard), dir.path()).arg(slice.shard).arg(slice.shards));
            shardCount = slice.shards;
            shardsSeen.insert(slice.shard, dir.path());
        }
        for (const auto &v : root.value(QStringLiteral("entries")).toArray()) {
            QJsonObject e = v.toObject();
            const QString k = Manifest::key(e.value(QStringLiteral("school")).toString(),
                                            e.value(QStringLiteral("document")).toString());
            if (merged.contains(k))
                return usage(QStringLiteral("%1 is in both %2 and %3: were they cut as slices of one run?")
                                 .arg(k, from.value(k), dir.path()));
            from.insert(k, dir.path());
            e[QStringLiteral("file")] =
                outDir.relativeFilePath(dir.absoluteFilePath(e.value(QStringLiteral("file")).toString()));
            merged.put(e);
        }
        sources << outDir.relativeFilePath(dir.absolutePath());
    }
    merged.setMerged(sources);
    QString error;
    if (!merged.write(&error)) {
        err() << "kwbatch: " << error << "\n";
        return kExitFailed;
    }
    int failed = 0;
    for (const QJsonObject &e : merged.entries())
        failed += e.value(QStringLiteral("status")).toString() == QLatin1String(status::kFailed);
    QStringList missing;
    for (int i = 1; i <= shardCount; ++i)
        if (!shardsSeen.contains(i))
            missing << QStringLiteral("%1/%2").arg(i).arg(shardCount);
    out() << "kwbatch: " << merged.entries().size() << " entries of " << sources.size() << " folders in "
          << outDir.filePath(QStringLiteral("manifest.json")) << " and manifest.csv, " << failed << " failed\n";
    out().flush();
    if (!missing.isEmpty())
        err() << "kwbatch: slices missing: " << missing.join(QStringLiteral(", ")) << "\n";
    err().flush();
    return failed > 0 || !missing.isEmpty() ? kExitFailed : kExitClean;
}

} // namespace

int main(int argc, char *argv[])
{
    kw::reporttool::prepareHeadlessProcess();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("kwbatch"));
    if (const QStringList args = QCoreApplication::arguments(); args.size() > 1 && args.at(1) == QLatin1String("merge-manifests"))
        return mergeManifests(args.mid(2));
    QCommandLineParser parser;
    addOptions(parser);
    parser.process(app);

    // The catalogue is this build's own table; a broken row is a fault of the build, not of the run.
    if (const QString fault = kw::documents::catalogueFault(kw::documents::documents()); !fault.isEmpty()) {
        err() << "kwbatch: the document catalogue is broken: " << fault << "\n";
        return kExitUsage;
    }
    Request request;
    QString why;
    if (!readSourceAndSettings(parser, request, &why))
        return usage(why);
    std::unique_ptr<BatchSource> source;
    QString sourceError;
    try {
        source = request.server ? BatchSource::service(parser.value(QStringLiteral("server")), request.token,
                                                       request.callTimeoutMs)
                                : BatchSource::database(parser.value(QStringLiteral("db")));
    } catch (const kw::Error &e) {
        sourceError = e.message();
    }
    request.settings.stopped = [] { return g_stop.load(); };
    if (request.worker)
        return runWorker(source.get(), request.settings);

    if (!readRun(parser, request, &why))
        return usage(why);
    if (!sourceError.isEmpty()) {
        err() << "kwbatch: " << sourceError << "\n";
        return kExitUsage;
    }
    QString listingError;
    const QMap<QString, bool> participating = participatingSchools(*source, &listingError);
    if (!listingError.isEmpty() && request.wanted.isEmpty()) {
        err() << "kwbatch: cannot list the schools: " << listingError << "\n";
        return kExitUsage;
    }
    Run run(request.settings);
    run.manifest.read();
    if (request.shards > 1)
        run.manifest.setShard(QStringLiteral("%1/%2").arg(request.shard).arg(request.shards));
    int planned = 0;
    std::deque<BatchTask> tasks = planTasks(request, run.manifest, participating, listingError, &planned);
    return runTasks(request, source.get(), std::move(tasks), run, planned);
}
