/*
 * Runs the service binary as a child process and tracks the database it serves. start prepares
 * that database, either a SQLite file in the temporary directory or a new PostgreSQL database
 * created through KW_TEST_PG_URL. launch then starts the process on a system-chosen port and reads
 * its first stdout line to learn the base URL. startOn reuses another instance's database and
 * restart relaunches with new arguments; neither loads the demo data again. stop ends the process
 * and drops any PostgreSQL database this instance created.
 */
#include "ServiceProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <libpq-fe.h>

namespace kw::test {

namespace {

// How long a service may take to come up before the fixture reports it broken (a guard, not a check).
constexpr int kStartGuardMs = 60000;

// Each command opens its own connection from KW_TEST_PG_URL and always finishes it. Any status
// other than command-ok is a failure, reported with the connection's error text.
bool adminCommand(const QByteArray &sql, QString *error)
{
    PGconn *conn = PQconnectdb(qgetenv("KW_TEST_PG_URL").constData());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        PGresult *r = PQexec(conn, sql.constData());
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    if (!ok && error)
        *error = QString::fromUtf8(PQerrorMessage(conn));
    PQfinish(conn);
    return ok;
}

} // namespace

ServiceProcess::ServiceProcess(QStringList extraArguments) : m_extraArguments(std::move(extraArguments))
{
}

ServiceProcess::~ServiceProcess()
{
    stop();
}

bool waitForListening(QProcess &process, QUrl *baseUrl, QByteArray *output)
{
    // The open policy adds a warning after the address.
    static const QRegularExpression ready(QStringLiteral("^listening on (https?://127\\.0\\.0\\.1:\\d+)/dbservice( \\(.*\\))?$"));
    QDeadlineTimer guard(kStartGuardMs);
    QByteArray &out = *output;
    while (!guard.hasExpired()) {
        // A process that has exited and left nothing to read can no longer announce itself.
        if (process.state() == QProcess::NotRunning && !process.bytesAvailable())
            return false;
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
        const qsizetype eol = out.indexOf('\n');
        if (eol < 0)
            continue;
        const auto m = ready.match(QString::fromUtf8(out.left(eol)));
        if (!m.hasMatch())
            return false;
        *baseUrl = QUrl(m.captured(1));
        return true;
    }
    return false;
}

bool ServiceProcess::postgresAvailable()
{
    return !qEnvironmentVariableIsEmpty("KW_TEST_PG_URL");
}

bool ServiceProcess::createPostgresDatabase(QString *error)
{
    static int serial = 0;
    // The process id plus a per-process counter keep names distinct across parallel test processes
    // and across several services in one process, e.g. kwtest_4242_1.
    m_pgDatabase = QStringLiteral("kwtest_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    if (!adminCommand("CREATE DATABASE " + m_pgDatabase.toLatin1(), error))
        return false;
    QUrl url(QString::fromLocal8Bit(qgetenv("KW_TEST_PG_URL")));
    // Only the path changes, so the host and credentials of the administrative URL are kept.
    url.setPath(u'/' + m_pgDatabase);
    m_databaseUrl = url.toString();
    return true;
}

void ServiceProcess::dropPostgresDatabase()
{
    if (m_pgDatabase.isEmpty())
        return;
    // Failures are ignored; clearing the name makes a later stop skip the drop.
    adminCommand("DROP DATABASE IF EXISTS " + m_pgDatabase.toLatin1() + " WITH (FORCE)", nullptr);
    m_pgDatabase.clear();
}

bool ServiceProcess::start(Backend backend, QString *error)
{
    if (backend == Backend::Postgres) {
        if (!createPostgresDatabase(error))
            return false;
    } else {
        m_sqliteFile = m_dir.filePath(QStringLiteral("service.db"));
        m_databaseUrl = QStringLiteral("sqlite:") + m_sqliteFile;
    }
    return launch(true, error);
}

bool ServiceProcess::startOn(const ServiceProcess &other, QString *error)
{
    m_databaseUrl = other.m_databaseUrl;
    m_sqliteFile = other.m_sqliteFile;
    return launch(false, error);
}

bool ServiceProcess::restart(const QStringList &extraArguments, QString *error)
{
    // Only the process is stopped, so the database and its data survive the restart.
    stopProcess();
    m_extraArguments = extraArguments;
    return launch(false, error);
}

bool ServiceProcess::launch(bool initDemo, QString *error)
{
    m_process = std::make_unique<QProcess>();
    // Appending keeps earlier runs' output in the same log across restarts.
    m_process->setStandardErrorFile(m_dir.filePath(QStringLiteral("service.log")), QIODevice::Append);
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"), m_databaseUrl};
    if (initDemo)
        args << QStringLiteral("--init-demo");
    args += m_extraArguments;
    m_process->start(QStringLiteral(KW_SERVICE_BIN), args);
    QByteArray out;
    if (waitForListening(*m_process, &m_baseUrl, &out)) {
        m_listeningLine = out.left(out.indexOf('\n'));
        return true;
    }
    if (error)
        *error = QStringLiteral("kwservice did not come up: %1 %2").arg(QString::fromUtf8(out), QString::fromUtf8(log()));
    // stop also drops a PostgreSQL database that start created for this failed attempt.
    stop();
    return false;
}

void ServiceProcess::stopProcess()
{
    if (m_process) {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate(); // SIGTERM to the service's own process id
            if (!m_process->waitForFinished(10000)) {
                m_process->kill();
                m_process->waitForFinished(10000);
            }
        }
        m_process.reset();
    }
}

void ServiceProcess::stop()
{
    stopProcess();
    dropPostgresDatabase();
}

QByteArray ServiceProcess::log() const
{
    QFile f(m_dir.filePath(QStringLiteral("service.log")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace kw::test
