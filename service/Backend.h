#pragma once

#include "ConnectionPool.h"
#include "RecordSet.h"
#include "ServiceError.h"
#include "SqlTransaction.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace kw::service {

/// A health check's failure whose text names no host, file, user or statement: fit for whoever asks.
class HealthFailure : public ServiceError
{
public:
    using ServiceError::ServiceError;
};

/// A database behind the data service. Implementations are thread-safe: every call takes a connection
/// of its own from a pool. Failures throw ServiceError with a text for the caller.
class Backend
{
public:
    virtual ~Backend() = default;

    /// Receives the rows of a query block by block, while further rows are still being read.
    using BlockSink = std::function<void(kw::rpc::RecordSet &&block)>;

    /// Runs one read-only query with \a params bound to its placeholders (placeholder()), handing its rows
    /// to \a sink in blocks of up to \a blockRows rows, and answers the columns (their types and sizes are
    /// final only once every row was read). Refuses anything that writes, more than one statement, and
    /// results of more than \a maxRows rows.
    virtual QList<kw::rpc::Column> selectBlocks(const QString &sql, const QList<kw::rpc::Value> &params,
                                               qsizetype maxRows, qsizetype blockRows, const BlockSink &sink) = 0;
    /// Runs one read-only query and answers all its rows as one record set.
    kw::rpc::RecordSet select(const QString &sql, qsizetype maxRows, const QList<kw::rpc::Value> &params = {});
    /// The text of placeholder number \a index (1-based) in this database's dialect.
    virtual QString placeholder(int index) const = 0;
    /// Where a result column of a query comes from: the table and column in the catalogue's spelling;
    /// both empty for a column computed by an expression.
    struct ColumnOrigin
    {
        QString table;
        QString column;
    };
    /// The origin of each result column of the read-only query \a sql, in column order. The query is
    /// prepared, not run; one that could write is refused like a SELECT.
    virtual QList<ColumnOrigin> columnOrigins(const QString &sql) = 0;
    /// Runs the statements of \a sql in one transaction.
    virtual void runScript(const QString &sql) = 0;
    /// Runs \a work in one transaction: committed when it returns, rolled back when it throws.
    virtual void transaction(const std::function<void(SqlTransaction &)> &work) = 0;

    /// Throws ServiceError when the database does not answer a trivial query, or when it is no longer
    /// the one the service opened; for the health check.
    virtual void checkHealth()
    {
        selectBlocks(QStringLiteral("select 1"), {}, 1, 1, [](kw::rpc::RecordSet &&) {});
    }
    /// How the pool of database connections is used now.
    virtual PoolUse poolUse() const = 0;

    /// Opens the database named by \a url ("sqlite:FILE", "sqlite::memory:", "postgresql://…").
    static std::unique_ptr<Backend> open(const QString &url, int connections);

    /// Stops every later query, script and transaction that runs longer than \a limit (zero: no limit).
    void setCallTimeLimit(std::chrono::milliseconds limit) { m_callTimeLimitMs = limit.count(); }
    /// The limit setCallTimeLimit() gave.
    std::chrono::milliseconds callTimeLimit() const { return std::chrono::milliseconds(m_callTimeLimitMs.load()); }
    /// The refusal text of a statement stopped at the limit.
    static QString timeLimitText(std::chrono::milliseconds limit)
    {
        return QStringLiteral("语句执行超过 %1 秒的时间上限，已中止；没有写入任何数据").arg((limit.count() + 999) / 1000);
    }

private:
    std::atomic<qint64> m_callTimeLimitMs{0};
};

} // namespace kw::service
