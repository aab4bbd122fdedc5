#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kw::bench {

/// The sqlite3 command-line shell, run as a process of its own on one database file: the yardstick
/// of the opening benchmark, and the tool that fills the file before the service opens it.
class SqliteShell
{
public:
    /// A shell on \a databaseFile; the program is looked up on the PATH.
    explicit SqliteShell(QString databaseFile);

    /// True when the shell program was found.
    bool available() const { return !m_program.isEmpty(); }
    /// The shell's version line.
    QString version() const;
    /// Runs "sqlite3 <options> <file> <sql>" with its output thrown away and returns the milliseconds
    /// from starting the process to its end; throws std::runtime_error when it fails.
    double timeToNull(const QStringList &options, const QString &sql) const;
    /// Runs "sqlite3 <options> <file> <sql>" and returns what it printed; throws std::runtime_error when
    /// it fails.
    QByteArray capture(const QStringList &options, const QString &sql) const;

private:
    QString m_program;
    QString m_databaseFile;
};

} // namespace kw::bench
