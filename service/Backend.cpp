/*
 * Gathers a query's streamed blocks into one record set, and picks a SQLite or PostgreSQL backend
 * from a database URL.
 */
#include "Backend.h"

#include "PgBackend.h"
#include "ServiceError.h"
#include "SqliteBackend.h"

namespace kw::service {

kw::rpc::RecordSet Backend::select(const QString &sql, qsizetype maxRows, const QList<kw::rpc::Value> &params)
{
    kw::rpc::RecordSet all;
    bool first = true;
    // The block size equals maxRows, so a result usually arrives as one block that is moved in
    // whole.
    const QList<kw::rpc::Column> columns = selectBlocks(sql, params, maxRows, maxRows, [&](kw::rpc::RecordSet &&block) {
        if (first)
            all = std::move(block);
        else
            all.appendRows(block);
        first = false;
    });
    // The columns returned after all rows were read carry the final types, so the rows go into a
    // fresh set built with them.
    kw::rpc::RecordSet result(columns);
    if (!first) // an empty result hands over no block, and so has no rows to take
        result.appendRows(all);
    return result;
}

std::unique_ptr<Backend> Backend::open(const QString &url, int connections)
{
    if (url == u"sqlite::memory:")
        return std::make_unique<SqliteBackend>(QStringLiteral(":memory:"), 1);
    // "sqlite:" is 7 characters: "sqlite:a.db" opens "a.db", while a bare "sqlite:" is refused.
    if (url.startsWith(u"sqlite:") && url.size() > 7)
        return std::make_unique<SqliteBackend>(url.mid(7), connections);
    if (url.startsWith(u"postgresql://") || url.startsWith(u"postgres://"))
        return std::make_unique<PgBackend>(url, connections);
    // Only the first 16 characters of the URL are echoed back.
    throw ServiceError(QStringLiteral("unknown database \"%1\": use sqlite:FILE, sqlite::memory: or postgresql://…")
                           .arg(url.left(16)));
}

} // namespace kw::service
