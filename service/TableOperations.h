#pragma once

#include "Backend.h"
#include "ServiceSettings.h"

namespace kw::service {

/// The administrative table operations of "sysfunction" (methods 3, 4, 5) and "RESHAPE"
/// (docs/service.md). Each reads what it needs with the read-only gate of SELECT, checks every name
/// before any SQL is built, quotes every identifier, binds every value, and writes in one transaction:
/// a failure leaves no table created and no row written. Failures throw ServiceError.
class TableOperations
{
public:
    /// Longest name of a new table or column, in UTF-8 bytes (PostgreSQL cuts longer names silently).
    static constexpr int kMaxNameBytes = 63;
    /// Most values one INSERT statement binds (below SQLite's and PostgreSQL's own limits).
    static constexpr int kMaxParamsPerStatement = 30000;
    /// Most rows one INSERT statement carries.
    static constexpr int kMaxRowsPerStatement = 500;

    /// Works on \a backend under the limits of \a settings.
    TableOperations(Backend &backend, const ServiceSettings &settings) : m_backend(backend), m_settings(settings) {}

    /// Method 3: creates table \a table from the columns and rows of the query \a sql plus the text
    /// columns of \a constValues ("name=value" entries separated by "," or line breaks); answers the
    /// rows written.
    qint64 queryToNewTable(const QString &table, const QString &sql, const QString &constValues);
    /// Method 4: creates table \a table from the columns of \a rows and writes its rows; answers the
    /// rows written.
    qint64 recordSetToNewTable(const QString &table, const kw::rpc::RecordSet &rows);
    /// Method 5: writes the \a writeFields of the rows of \a rsql's table that match a row of \a lsql on
    /// \a keyFields; answers the rows written.
    qint64 merge(const QString &lsql, const QString &rsql, const QString &keyFields, const QString &writeFields);
    /// "RESHAPE": the rows of \a sql grouped by \a groupFields, with \a valueField spread into one
    /// column per distinct value of the remaining column; a record {"dataset", "tbtitles"}.
    kw::rpc::Value reshape(const QString &sql, const QString &groupFields, const QString &valueField);

    /// The entries of a list text: cut at \a separators and line breaks, each trimmed, empty ones left out.
    static QStringList listEntries(const QString &text);

private:
    qint64 createAndFill(const QString &table, const QList<kw::rpc::Column> &columns, const kw::rpc::RecordSet &rows,
                         const QList<kw::rpc::Value> &constants);

    Backend &m_backend;
    const ServiceSettings &m_settings;
};

} // namespace kw::service
