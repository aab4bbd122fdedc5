#pragma once

#include "Backend.h"
#include "ConnectionPool.h"

struct sqlite3;

namespace kw::service {

/// The embedded back end: one SQLite file (several connections, write-ahead log) or one in-memory
/// database (a single connection, since each in-memory connection would be a database of its own).
class SqliteBackend : public Backend
{
public:
    /// Opens \a path (":memory:" for an in-memory database) with up to \a connections connections.
    SqliteBackend(const QString &path, int connections);
    ~SqliteBackend() override;

    QList<kw::rpc::Column> selectBlocks(const QString &sql, const QList<kw::rpc::Value> &params, qsizetype maxRows,
                                       qsizetype blockRows, const BlockSink &sink) override;
    QString placeholder(int index) const override { return QStringLiteral("?%1").arg(index); }
    QList<ColumnOrigin> columnOrigins(const QString &sql) override;
    void runScript(const QString &sql) override;
    void transaction(const std::function<void(SqlTransaction &)> &work) override;
    void checkHealth() override;
    PoolUse poolUse() const override { return m_pool.use(); }

    /// An open connection; closes it when destroyed.
    struct Connection
    {
        sqlite3 *db = nullptr;
        ~Connection();
    };

private:
    std::unique_ptr<Connection> openConnection();
    QList<kw::rpc::Column> selectOn(sqlite3 *db, const QString &sql, const QList<kw::rpc::Value> &params, qsizetype maxRows,
                                    qsizetype blockRows, const BlockSink &sink);

    QString m_path;
    // The file opened (device and inode); 0 for an in-memory database.
    quint64 m_device = 0, m_inode = 0;
    ConnectionPool<Connection> m_pool;
};

} // namespace kw::service
