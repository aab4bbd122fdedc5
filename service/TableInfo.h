#pragma once

#include <QString>
#include <QStringList>

namespace kw::service {

/// A server table as the catalogue describes it: exact spellings of its name, columns and primary key.
struct TableInfo
{
    /// The table's name.
    QString name;
    /// Its columns, in order.
    QStringList columns;
    /// Its primary-key columns, in key order; empty when it has none.
    QStringList primaryKey;

    /// The catalogue's spelling of column \a name (matched ignoring letter case), or an empty string.
    QString column(QStringView name) const
    {
        for (const QString &c : columns) {
            if (name.compare(c, Qt::CaseInsensitive) == 0)
                return c;
        }
        return {};
    }
};

} // namespace kw::service
