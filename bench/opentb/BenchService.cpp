/*
 * Runs the service binary as a child process for benchmarks and tears it down again. start()
 * launches it on a loopback address with the given SQLite file, stderr appended to the log file,
 * and waits until it reports where it listens into m_baseUrl. stop() ends it with SIGTERM, then a
 * kill, and clears m_process and m_baseUrl; start() and the destructor both call it first.
 */
#include "BenchService.h"

#include "ServiceProcess.h"

#include <QFile>

#include <csignal>

#ifdef __linux__
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace kw::bench {

namespace {

// How long an orderly stop may take before the service is killed.
constexpr int kStopGuardMs = 10000;

} // namespace

BenchService::BenchService(QString sqliteFile, QString logFile)
    : m_sqliteFile(std::move(sqliteFile)), m_logFile(std::move(logFile))
{
}

BenchService::~BenchService()
{
    stop();
}

bool BenchService::start(bool initDemo, QString *error)
{
    // Stopping first lets a second start() replace a running service rather than leave it
    // orphaned.
    stop();
    m_process = std::make_unique<QProcess>();
    m_process->setStandardErrorFile(m_logFile, QIODevice::Append);
#ifdef __linux__
    // A benchmark that crashes or is killed runs no destructor: the kernel then sends the service the
    // same SIGTERM that stop() would.
    const pid_t parent = getpid();
    m_process->setChildProcessModifier([parent] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal will ever arrive, so the
        // child quits at once.
        if (getppid() != parent)
            _exit(1);
    });
#endif
    // Port 0 lets the system pick a free port.
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"),
                     QStringLiteral("sqlite:") + m_sqliteFile, QStringLiteral("--policy"), QStringLiteral("open")};
    if (initDemo)
        args << QStringLiteral("--init-demo");
    m_process->start(QStringLiteral(KW_SERVICE_BIN), args);

    QByteArray out;
    if (kw::test::waitForListening(*m_process, &m_baseUrl, &out))
        return true;
    if (error)
        *error = QStringLiteral("kwservice did not come up: %1 %2").arg(QString::fromUtf8(out), QString::fromUtf8(log()));
    stop();
    return false;
}

void BenchService::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // An orderly stop gets kStopGuardMs; only then is the service killed.
        if (!m_process->waitForFinished(kStopGuardMs)) {
            m_process->kill();
            m_process->waitForFinished(kStopGuardMs);
        }
    }
    m_process.reset();
    m_baseUrl.clear();
}

qint64 BenchService::processId() const
{
    // Yields 0 once the service has exited or was never started.
    return m_process && m_process->state() != QProcess::NotRunning ? m_process->processId() : 0;
}

QByteArray BenchService::log() const
{
    QFile f(m_logFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace kw::bench
