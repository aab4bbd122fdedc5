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
    /// \a name as a quoted identifier.
    static QString quoteIdentifier(const QString &name)
    {
        return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
    }
};

} // namespace kw::service
