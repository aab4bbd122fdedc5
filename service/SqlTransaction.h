#pragma once

#include "TableInfo.h"
#include "Value.h"

#include <QList>

namespace kw::service {

/// One open transaction on one database connection. Statements bind every value as a parameter.
class SqlTransaction
{
public:
    virtual ~SqlTransaction() = default;
    /// The catalogue's description of table \a name (letter case ignored); throws ServiceError if absent.
    virtual TableInfo tableInfo(const QString &name) = 0;
    /// Runs \a sql with \a params bound to its placeholders; returns the number of rows it changed.
    virtual qint64 execute(const QString &sql, const QList<kw::rpc::Value> &params) = 0;
    /// The text of placeholder number \a index (1-based) in this dialect.
    virtual QString placeholder(int index) const = 0;
    /// Whether any table, view or index is called \a name, whatever the letter case of its spelling:
    /// a new table must not share a name that lookups ignoring case would confuse with it.
    virtual bool nameTaken(const QString &name) = 0;
    /// The column type this dialect declares for field type \a typeCode of \a size (characters of
    /// text); empty for a type no column can hold.
    virtual QString columnType(int typeCode, int size) const = 0;
    /// The spelling a new table or column called \a name gets: the one the database gives the name
    /// unquoted, so the plain SQL texts that later name it find it.
    virtual QString newIdentifier(const QString &name) const { return name; }
    /// \a name as a quoted identifier.
    static QString quoteIdentifier(const QString &name)
    {
        return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
    }
};

} // namespace kw::service
