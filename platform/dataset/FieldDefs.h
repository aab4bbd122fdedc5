#pragma once

#include "FieldType.h"

#include <QString>

#include <vector>

namespace kw::data {

/// The definition of one stored column of a table: what the storage is built from.
struct FieldDef
{
    QString name;                       ///< column name, unique without regard to case
    FieldType type = FieldType::String; ///< type code 0–51
    int size = 0;                       ///< characters for text types, bytes for fixed bytes; 0 = unlimited
    bool required = false;              ///< post refuses a null value
};

/// The ordered list of a table's field definitions. Names are looked up without regard to case.
class FieldDefs
{
public:
    /// Appends a definition; throws DataError (FieldNameMissing, DuplicateName) for a bad name.
    FieldDef &add(const QString &name, FieldType type, int size = 0, bool required = false);
    /// Appends a copy of \a def with the same checks as add().
    FieldDef &add(const FieldDef &def);
    /// Removes every definition.
    void clear();
    /// Number of definitions.
    int count() const { return int(m_defs.size()); }
    /// True when there are no definitions.
    bool isEmpty() const { return m_defs.empty(); }
    /// The definition at \a index (0-based).
    const FieldDef &at(int index) const { return m_defs.at(size_t(index)); }
    /// Position of the definition named \a name (case ignored), or -1.
    int indexOf(const QString &name) const;
    /// The definition named \a name (case ignored), or null.
    const FieldDef *find(const QString &name) const;
    /// Raised by every change; a table rebuilds its storage when the version it was built from is old.
    quint64 version() const { return m_version; }

    /// Iteration over the definitions in order.
    auto begin() const { return m_defs.begin(); }
    auto end() const { return m_defs.end(); }

private:
    std::vector<FieldDef> m_defs;
    quint64 m_version = 0;
};

} // namespace kw::data
