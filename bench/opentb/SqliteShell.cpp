/*
 * Runs the sqlite3 command-line program found on the PATH as a fresh child process for each call,
 * against one database file, and waits without a time limit for it to end. A run counts as failed
 * unless the program exits normally with code zero. On failure, std::runtime_error is thrown with
 * the process's error text and its trimmed standard error.
 */
#include "SqliteShell.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <stdexcept>

namespace kw::bench {

namespace {

[[noreturn]] void fail(const QString &what, QProcess &process)
{
    const QString detail = QString::fromUtf8(process.readAllStandardError()).trimmed();
    throw std::runtime_error(QStringLiteral("sqlite3 %1: %2 %3")
                                 .arg(what, process.errorString(), detail)
                                 .toStdString());
}

bool finishedWell(QProcess &process)
{
    // -1 means no timeout; a crash and a nonzero exit code both count as failure.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

SqliteShell::SqliteShell(QString databaseFile)
    : m_program(QStandardPaths::findExecutable(QStringLiteral("sqlite3"))), m_databaseFile(std::move(databaseFile))
{
}

QString SqliteShell::version() const
{
    QProcess p;
    p.start(m_program, {QStringLiteral("-version")});
    if (!finishedWell(p))
        fail(QStringLiteral("-version"), p);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

double SqliteShell::timeToNull(const QStringList &options, const QString &sql) const
{
    QProcess p;
    // Output is discarded by the system, so the timing includes sqlite3 printing every row but not
    // this process reading it.
    p.setStandardOutputFile(QProcess::nullDevice());
    // Options come before the file and the SQL after it, the order the shell's arguments take.
    const QStringList args = QStringList(options) << m_databaseFile << sql;
    QElapsedTimer clock;
    // The clock starts before the process does, so the time also covers launching sqlite3 and
    // opening the file, not only the query.
    clock.start();
    p.start(m_program, args);
    if (!finishedWell(p))
        fail(QStringLiteral("run"), p);
    return double(clock.nsecsElapsed()) / 1e6;
}

QByteArray SqliteShell::capture(const QStringList &options, const QString &sql) const
{
    QProcess p;
    p.start(m_program, QStringList(options) << m_databaseFile << sql);
    // Waiting reads both pipes into the process object as they fill, so a large answer does not stall.
    if (!finishedWell(p))
        fail(QStringLiteral("run"), p);
    return p.readAllStandardOutput();
}

} // namespace kw::bench
