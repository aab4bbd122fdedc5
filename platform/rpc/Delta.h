#pragma once

#include "Column.h"
#include "Value.h"

#include <QList>

namespace kw::rpc {

/// The change record of a tracked table: inserted rows, modified rows and deleted rows since tracking
/// began, in the order they happened. The service applies one in a single transaction.
class Delta
{
public:
    /// What happened to a row.
    enum class Action : quint8 { Insert = 0, Modify = 1, Delete = 2 };

    /// A new value for one column.
    struct FieldValue
    {
        /// Index into columns().
        int column = 0;
        /// The new value (scalar).
        Value value;
        friend bool operator==(const FieldValue &, const FieldValue &) = default;
    };

    /// One row's change.
    struct Change
    {
        /// What happened to the row.
        Action action = Action::Insert;
        /// Modify, Delete: the row as it was before, one value per column. Insert: empty.
        QList<Value> original;
        /// Insert: the columns given a value (the others are null). Modify: the changed columns and
        /// their new values. Delete: empty.
        QList<FieldValue> values;
        friend bool operator==(const Change &, const Change &) = default;
    };

    /// An empty change record with no columns.
    Delta() = default;
    /// An empty change record over \a columns.
    explicit Delta(QList<Column> columns) : m_columns(std::move(columns)) {}

    /// The columns of the tracked table.
    const QList<Column> &columns() const { return m_columns; }
    /// The changes, oldest first.
    const QList<Change> &changes() const { return m_changes; }
    /// True when nothing changed.
    bool isEmpty() const { return m_changes.isEmpty(); }

    /// Records an inserted row whose non-null columns are \a values.
    void addInsert(QList<FieldValue> values);
    /// Records a modified row: \a original is the whole row before, \a values the changed columns.
    void addModify(QList<Value> original, QList<FieldValue> values);
    /// Records a deleted row whose values were \a original.
    void addDelete(QList<Value> original);
    /// Appends \a change as it stands (the decoder's entry; checkSanity() tells whether it fits).
    void append(Change change) { m_changes.append(std::move(change)); }

    /// Empty text when every change fits the columns, else the first broken invariant.
    QString checkSanity() const;

    friend bool operator==(const Delta &a, const Delta &b);

private:
    QList<Column> m_columns;
    QList<Change> m_changes;
};

} // namespace kw::rpc
