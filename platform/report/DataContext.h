#pragma once

#include "AliasSet.h"
#include "ErrorLog.h"

#include <QByteArray>
#include <QStringList>

namespace kw::data {
class DataSet;
class Field;
}

namespace kw::report {

/// How the engine reaches data: resolves the aliases a template lists against the host's alias set
/// and reads fields of their current records. Fields are looked up by name on every read and never
/// kept: moving one alias's cursor may close, re-open and rebuild the fields of another alias's table.
class DataContext
{
public:
    /// A context over \a aliases for a template listing \a listed; errors go to \a log.
    DataContext(const AliasSet &aliases, const QStringList &listed, ErrorLog &log);

    /// Checks that every listed alias exists and is bound to a table; the first failure's message,
    /// or an empty text. A failure means the report cannot be prepared at all.
    QString checkListed() const;
    /// The table behind \a alias, opened on first use; null (and an error listed) when the template
    /// does not list the alias or its table was never loaded (no fields). Opening may throw the data
    /// layer's error.
    data::DataSet *dataSet(const QString &alias);
    /// Display text of \a field in the current record of \a alias; empty with an error listed when
    /// the alias or the field is missing.
    QString fieldText(const QString &alias, const QString &field);
    /// Bytes of \a field in the current record of \a alias (pictures); empty with an error listed
    /// when missing.
    QByteArray fieldBytes(const QString &alias, const QString &field);

private:
    const data::Field *currentField(const QString &alias, const QString &field);
    const AliasSet &m_aliases;
    QStringList m_listed;
    ErrorLog &m_log;
};

} // namespace kw::report
