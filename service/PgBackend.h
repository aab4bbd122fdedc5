#pragma once

#include "Backend.h"
#include "ConnectionPool.h"

#include <QHash>

#include <mutex>

struct pg_conn;

namespace kw::service {

/// The PostgreSQL back end for deployments that outgrow one file: libpq, a pool of connections.
class PgBackend : public Backend
{
public:
    /// Connects to \a url (a libpq connection URI) with up to \a connections connections.
    PgBackend(const QString &url, int connections);
    ~PgBackend() override;

    QList<kw::rpc::Column> selectBlocks(const QString &sql, const QList<kw::rpc::Value> &params, qsizetype maxRows,
                                       qsizetype blockRows, const BlockSink &sink) override;
    QString placeholder(int index) const override { return QStringLiteral("$%1").arg(index); }
    QList<ColumnOrigin> columnOrigins(const QString &sql) override;
    void runScript(const QString &sql) override;
    void transaction(const std::function<void(SqlTransaction &)> &work) override;
    PoolUse poolUse() const override { return m_pool.use(); }

    /// An open connection; closes it when destroyed.
    struct Connection
    {
        pg_conn *conn = nullptr;
        ~Connection();
    };

private:
    std::unique_ptr<Connection> openConnection();
    bool columnRequired(pg_conn *conn, unsigned table, int column);

    QByteArray m_url;
    ConnectionPool<Connection> m_pool;
    std::mutex m_requiredMutex;
    QHash<quint64, bool> m_required; // (table oid << 16 | column) → NOT NULL
};

} // namespace kw::service
