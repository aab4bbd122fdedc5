#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace kw::test {

/// Waits until a kwservice started in \a process prints its one "listening on …/dbservice" line and
/// sets \a baseUrl to "http://127.0.0.1:PORT" (or "https://…"); false when it stops, says something
/// else first or takes too long (\a output then holds what it printed).
bool waitForListening(QProcess &process, QUrl *baseUrl, QByteArray *output);

/// A real kwservice for a test: its own database (an SQLite file, or a fresh PostgreSQL database on the
/// cluster that KW_TEST_PG_URL names), started on a free loopback port with the demo data, stopped by
/// its process id when the fixture goes.
class ServiceProcess
{
public:
    /// Which back end the service runs on.
    enum class Backend { Sqlite, Postgres };

    /// A fixture that passes \a extraArguments to kwservice.
    explicit ServiceProcess(QStringList extraArguments = {});
    ~ServiceProcess();

    /// True when a PostgreSQL cluster was provided for the tests.
    static bool postgresAvailable();
    /// Passes \a extraArguments to kwservice from the next start on.
    void setExtraArguments(const QStringList &extraArguments) { m_extraArguments = extraArguments; }
    /// Starts the service; false with \a error set when it did not come up.
    bool start(Backend backend, QString *error);
    /// Starts the service on the database of \a other, which keeps owning it (a second instance).
    bool startOn(const ServiceProcess &other, QString *error);
    /// Stops the process and starts it again on the same database, without the demo step, with
    /// \a extraArguments in place of the ones given so far.
    bool restart(const QStringList &extraArguments, QString *error);
    /// Stops the service and drops its database.
    void stop();

    /// The service's base address, "http://127.0.0.1:PORT".
    QUrl baseUrl() const { return m_baseUrl; }
    /// The database URL the service was given.
    QString databaseUrl() const { return m_databaseUrl; }
    /// The SQLite file behind the service (empty on PostgreSQL).
    QString sqliteFile() const { return m_sqliteFile; }
    /// Everything the service wrote to its standard error so far.
    QByteArray log() const;
    /// The service's process id (0 when it is not running), to read its memory from /proc.
    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    /// The line the service printed when it was ready.
    QByteArray listeningLine() const { return m_listeningLine; }

private:
    bool launch(bool initDemo, QString *error);
    void stopProcess();
    bool createPostgresDatabase(QString *error);
    void dropPostgresDatabase();

    QStringList m_extraArguments;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QUrl m_baseUrl;
    QString m_databaseUrl;
    QString m_sqliteFile;
    QString m_pgDatabase;
    QByteArray m_listeningLine;
};

} // namespace kw::test
