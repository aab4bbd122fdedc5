/*
 * Keeps members as parallel lists of names and values in insertion order, searched linearly by
 * name.
 */
#include "Record.h"

namespace kw::rpc {

void Record::insert(const QString &name, Value value)
{
    const qsizetype i = m_names.indexOf(name);
    // An existing name has its value replaced in place and keeps its position.
    if (i >= 0) {
        m_values[i] = std::move(value);
        return;
    }
    m_names.append(name);
    m_values.append(std::move(value));
}

void Record::appendUnique(QString name, Value value)
{
    // No lookup is made, so the caller must ensure the name is new; find() returns only the first
    // match.
    m_names.append(std::move(name));
    m_values.append(std::move(value));
}

const Value *Record::find(QStringView name) const
{
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        if (m_names.at(i) == name)
            return &m_values.at(i);
    }
    return nullptr;
}

Value Record::value(QStringView name) const
{
    const Value *v = find(name);
    // An absent member and a null member both give null; find() tells them apart.
    return v ? *v : Value();
}

bool operator==(const Record &a, const Record &b)
{
    // Equality depends on order: the same members in another order are unequal.
    return a.m_names == b.m_names && a.m_values == b.m_values;
}

} // namespace kw::rpc
