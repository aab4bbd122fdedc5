/*
 * Holds a table's ordered column definitions. Each add and each clear raises the version, which a
 * table compares with the version its storage was built from. Lookups scan the list in order and
 * compare names without regard to case.
 */
#include "FieldDefs.h"

#include "DataError.h"

namespace kw::data {

FieldDef &FieldDefs::add(const QString &name, FieldType type, int size, bool required)
{
    return add(FieldDef{name, type, size, required});
}

FieldDef &FieldDefs::add(const FieldDef &def)
{
    if (def.name.isEmpty())
        throw DataError(DataError::Kind::FieldNameMissing, QStringLiteral("Field name missing"));
    if (indexOf(def.name) >= 0)
        throw DataError(DataError::Kind::DuplicateName,
                        QStringLiteral("Duplicate field name '%1'").arg(def.name));
    // Called only for its check. A code below zero or above kMaxFieldTypeCode throws
    // UnsupportedType before the list or the version changes.
    fieldTypeFromCode(int(def.type));
    m_defs.push_back(def);
    ++m_version;
    return m_defs.back();
}

void FieldDefs::clear()
{
    m_defs.clear();
    ++m_version;
}

int FieldDefs::indexOf(const QString &name) const
{
    for (size_t i = 0; i < m_defs.size(); ++i) {
        if (m_defs[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

const FieldDef *FieldDefs::find(const QString &name) const
{
    const int i = indexOf(name);
    return i < 0 ? nullptr : &m_defs[size_t(i)];
}

} // namespace kw::data
