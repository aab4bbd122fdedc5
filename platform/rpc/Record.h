#pragma once

#include "Value.h"

#include <QList>
#include <QString>

namespace kw::rpc {

/// Named members in the order they were added; a call's parameters are one record.
class Record
{
public:
    /// Sets member \a name (exact spelling) to \a value, replacing an earlier member of that name.
    void insert(const QString &name, Value value);
    /// Appends member \a name without looking for an earlier one: the caller has made sure there is
    /// none (the decoder checks names by hashing, so a large record is read in linear time).
    void appendUnique(QString name, Value value);
    /// The member \a name (exact spelling), or nullptr.
    const Value *find(QStringView name) const;
    /// The member \a name (exact spelling), or a null value.
    Value value(QStringView name) const;
    /// True when the record has a member \a name (exact spelling).
    bool contains(QStringView name) const { return find(name) != nullptr; }
    /// Number of members.
    qsizetype count() const { return m_names.size(); }
    /// Name of member \a i.
    const QString &nameAt(qsizetype i) const { return m_names.at(i); }
    /// Value of member \a i.
    const Value &valueAt(qsizetype i) const { return m_values.at(i); }

    /// Same names, values and order.
    friend bool operator==(const Record &a, const Record &b);

private:
    QList<QString> m_names;
    QList<Value> m_values;
};

} // namespace kw::rpc
