#pragma once

#include <QProcess>
#include <QString>
#include <QUrl>

#include <memory>

namespace kw::bench {

/// kwservice over one SQLite file on a free loopback port, for the length of a benchmark. It is
/// stopped by its own process id when the object goes, and the system ends it should the benchmark
/// die first, so no service outlives a run.
class BenchService
{
public:
    /// A service over \a sqliteFile that writes its standard error to \a logFile.
    BenchService(QString sqliteFile, QString logFile);
    ~BenchService();

    BenchService(const BenchService &) = delete;
    BenchService &operator=(const BenchService &) = delete;

    /// Starts the service (creating and filling the demo tables first when \a initDemo) and waits for
    /// its "listening on" line; false with \a error set when it did not come up.
    bool start(bool initDemo, QString *error);
    /// Stops the service: SIGTERM to its process id, then SIGKILL if it has not gone after a while.
    void stop();

    /// The service's base address, "http://127.0.0.1:PORT".
    QUrl baseUrl() const { return m_baseUrl; }
    /// The running service's process id; 0 when none runs.
    qint64 processId() const;
    /// Everything the service wrote to its standard error so far.
    QByteArray log() const;

private:
    QString m_sqliteFile;
    QString m_logFile;
    std::unique_ptr<QProcess> m_process;
    QUrl m_baseUrl;
};

} // namespace kw::bench
