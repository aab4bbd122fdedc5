/*
 * Appends changes in the order they happen and checks a change record against its columns. The add
 * methods only build a Change of the right shape. Nothing is validated until checkSanity(), which
 * first checks each column's name and type code, then each change's action, original row, value
 * indices and value kinds, stopping at the first fault.
 */
#include "Delta.h"

#include <vector>

namespace kw::rpc {

void Delta::addInsert(QList<FieldValue> values)
{
    m_changes.append(Change{Action::Insert, {}, std::move(values)});
}

void Delta::addModify(QList<Value> original, QList<FieldValue> values)
{
    m_changes.append(Change{Action::Modify, std::move(original), std::move(values)});
}

void Delta::addDelete(QList<Value> original)
{
    m_changes.append(Change{Action::Delete, std::move(original), {}});
}

QString Delta::checkSanity() const
{
    const qsizetype columns = m_columns.size();
    for (qsizetype c = 0; c < columns; ++c) {
        const Column &col = m_columns.at(c);
        if (col.name.isEmpty())
            return QStringLiteral("column %1 has no name").arg(c);
        if (col.type < 0 || col.type > Column::kMaxTypeCode)
            return QStringLiteral("column %1 has type code %2").arg(c).arg(col.type);
    }
    // Which change last gave each column a value: one pass over the values, however many columns.
    std::vector<qsizetype> givenBy(size_t(columns), -1);
    for (qsizetype i = 0; i < m_changes.size(); ++i) {
        const Change &ch = m_changes.at(i);
        switch (ch.action) {
        case Action::Insert:
            if (!ch.original.isEmpty())
                return QStringLiteral("change %1: an insert carries original values").arg(i);
            break;
        case Action::Modify:
        case Action::Delete:
            // Modify and delete must carry the whole prior row, exactly one value per column.
            if (ch.original.size() != columns)
                return QStringLiteral("change %1: %2 original values for %3 columns")
                    .arg(i).arg(ch.original.size()).arg(columns);
            if (ch.action == Action::Delete && !ch.values.isEmpty())
                return QStringLiteral("change %1: a delete carries new values").arg(i);
            break;
        default:
            // Catches action codes outside the enum, which append() accepts as they stand.
            return QStringLiteral("change %1: unknown action").arg(i);
        }
        for (const Value &v : ch.original) {
            if (!v.isScalar())
                return QStringLiteral("change %1: an original value is a %2").arg(i).arg(Value::kindName(v.kind()));
        }
        for (const FieldValue &fv : ch.values) {
            if (fv.column < 0 || fv.column >= columns)
                return QStringLiteral("change %1: column index %2 out of range").arg(i).arg(fv.column);
            // givenBy holds the index of the change that last set each column, so a match means
            // the same change set it twice. Example: change 3 giving column 2 twice fails on the
            // second entry, while column 2 set in change 2 and again in change 3 passes.
            if (givenBy[size_t(fv.column)] == i)
                return QStringLiteral("change %1: column %2 given twice").arg(i).arg(fv.column);
            givenBy[size_t(fv.column)] = i;
            if (!fv.value.isScalar())
                return QStringLiteral("change %1: a new value is a %2").arg(i).arg(Value::kindName(fv.value.kind()));
        }
    }
    return {};
}

bool operator==(const Delta &a, const Delta &b)
{
    // Equality depends on order: the same changes in another order are unequal.
    return a.m_columns == b.m_columns && a.m_changes == b.m_changes;
}

} // namespace kw::rpc
