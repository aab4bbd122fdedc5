#pragma once

#include <QString>
#include <QStringList>

namespace kw::service {

/// A server table as the catalogue describes it: exact spellings of its name, columns and primary key.
struct TableInfo
{
    QString name;
    QStringList columns;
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
