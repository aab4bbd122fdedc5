#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kw::data {
class DataSource;
}

namespace kw::report {

/// The datasets a host publishes to report templates, each under an alias. The host owns the data
/// sources; a source may point at no table (the engine reports it as not connected when a template
/// lists it).
class AliasSet
{
public:
    /// Publishes \a source under \a alias (replacing an earlier one of the same name, case ignored).
    void add(const QString &alias, data::DataSource *source);
    /// True when \a alias is published (case ignored), even with a null source.
    bool contains(const QString &alias) const;
    /// The source published as \a alias (case ignored), or null.
    data::DataSource *find(const QString &alias) const;
    /// The aliases in the order they were added.
    QStringList names() const;

private:
    struct Entry
    {
        QString alias;
        data::DataSource *source;
    };
    QList<Entry> m_entries;
};

} // namespace kw::report
