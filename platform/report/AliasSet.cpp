/*
 * Keeps the published aliases in a list that every call scans in order with case ignored, so there
 * is at most one entry per name and names() gives them in the order first added.
 */
#include "AliasSet.h"

namespace kw::report {

void AliasSet::add(const QString &alias, data::DataSource *source)
{
    for (Entry &e : m_entries) {
        // A re-added alias keeps its first spelling and its place in the list; only the source is
        // swapped.
        if (e.alias.compare(alias, Qt::CaseInsensitive) == 0) {
            e.source = source;
            return;
        }
    }
    m_entries.append({alias, source});
}

bool AliasSet::contains(const QString &alias) const
{
    for (const Entry &e : m_entries)
        if (e.alias.compare(alias, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

data::DataSource *AliasSet::find(const QString &alias) const
{
    for (const Entry &e : m_entries)
        if (e.alias.compare(alias, Qt::CaseInsensitive) == 0)
            return e.source;
    return nullptr;
}

QStringList AliasSet::names() const
{
    QStringList out;
    for (const Entry &e : m_entries)
        out << e.alias;
    return out;
}

} // namespace kw::report
