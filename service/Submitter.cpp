/*
 * Turns each change of a record into one INSERT, UPDATE or DELETE, run in the caller's
 * transaction. apply first checks the record and maps every delta column to the catalogue's
 * spelling. chooseKey then picks the key columns once for all changes. Each statement is built
 * with parameters whose placeholders are numbered in the order the values are appended. A
 * statement that does not touch exactly one row throws; describe and actionName only build that
 * error's text. The overload without a scope runs the scoped one with an empty Scope, which adds
 * no condition.
 */
#include "Submitter.h"

#include "ServiceError.h"

#include <QRegularExpression>

using kw::rpc::Delta;
using kw::rpc::Value;

namespace kw::service {

namespace {

// Key columns as indexes into the delta's columns.
QList<int> chooseKey(const TableInfo &info, const QString &keyFields, const QList<QString> &mapped)
{
    // Returns -1 when the catalogue column is not among the delta's columns; both sides are
    // catalogue spellings, so an exact comparison is enough.
    const auto deltaIndex = [&](const QString &column) { return int(mapped.indexOf(column)); };
    QList<int> key;
    static const QRegularExpression separators(QStringLiteral("[;,]"));
    // "a;b,,c" gives a, b, c with empty parts dropped. Named key fields win outright: a name
    // missing from the table or from the delta throws instead of falling back to another key.
    const QStringList named = keyFields.split(separators, Qt::SkipEmptyParts);
    for (const QString &raw : named) {
        const QString name = raw.trimmed();
        if (name.isEmpty())
            continue;
        const QString column = info.column(name);
        if (column.isEmpty())
            throw ServiceError(QStringLiteral("KEYFIELDS 中的字段 %1 不在表 %2 中").arg(name, info.name));
        const int i = deltaIndex(column);
        if (i < 0)
            throw ServiceError(QStringLiteral("KEYFIELDS 中的字段 %1 不在提交的数据中").arg(name));
        key.append(i);
    }
    if (!key.isEmpty())
        return key;
    // The primary key is used only when every one of its columns is in the delta; a partial key is
    // dropped and the next choice is tried.
    if (!info.primaryKey.isEmpty()) {
        for (const QString &column : info.primaryKey)
            key.append(deltaIndex(column));
        if (!key.contains(-1))
            return key;
        key.clear();
    }
    // The "_id" column is found ignoring letter case and is used only when the delta carries it.
    if (const QString id = info.column(u"_id"); !id.isEmpty() && deltaIndex(id) >= 0)
        return {deltaIndex(id)};
    // Optimistic concurrency: the row must still hold every value it had when it was read.
    for (int i = 0; i < mapped.size(); ++i) {
        // The last resort is every delta column the table has; calculated columns have an empty
        // mapping and are left out. If no column qualifies, the key is empty and apply throws for
        // each update or delete.
        if (!mapped.at(i).isEmpty())
            key.append(i);
    }
    return key;
}

// Builds "name=value" pairs from the key columns' original values for the error text, using the
// delta's column names and spelling out NULL.
QString describe(const Delta &delta, const Delta::Change &change, const QList<int> &key)
{
    QStringList parts;
    for (int i : key)
        parts.append(QStringLiteral("%1=%2").arg(delta.columns().at(i).name,
                                                 change.original.value(i).isNull() ? QStringLiteral("NULL")
                                                                                   : change.original.value(i).toString()));
    return parts.join(QStringLiteral(", "));
}

QString actionName(Delta::Action action)
{
    switch (action) {
    case Delta::Action::Insert: return QStringLiteral("新增");
    case Delta::Action::Modify: return QStringLiteral("修改");
    case Delta::Action::Delete: return QStringLiteral("删除");
    }
    return {};
}

} // namespace

void Submitter::apply(SqlTransaction &tx, const QString &table, const QString &keyFields, const Delta &delta)
{
    apply(tx, table, keyFields, delta, Scope{});
}

void Submitter::apply(SqlTransaction &tx, const QString &table, const QString &keyFields, const Delta &delta,
                      const Scope &scope)
{
    // A record that fails its own sanity check is refused before the catalogue is read or any
    // statement runs.
    if (const QString broken = delta.checkSanity(); !broken.isEmpty())
        throw ServiceError(QStringLiteral("Delta 无效：%1").arg(broken));
    const TableInfo info = tx.tableInfo(table);
    const QString quotedTable = SqlTransaction::quoteIdentifier(info.name);

    // The catalogue's spelling of each delta column; empty for columns the table lacks (calculated ones).
    QList<QString> mapped;
    for (const auto &c : delta.columns())
        mapped.append(info.column(c.name));
    const QList<int> key = chooseKey(info, keyFields, mapped);
    QString scopeColumn;
    // The scope column is resolved through the catalogue ignoring case and then quoted. A table
    // without it throws before any change is applied.
    if (!scope.column.isEmpty()) {
        scopeColumn = info.column(scope.column);
        if (scopeColumn.isEmpty())
            throw ServiceError(QStringLiteral("表 %1 没有字段 %2").arg(info.name, scope.column));
        scopeColumn = SqlTransaction::quoteIdentifier(scopeColumn);
    }

    for (qsizetype n = 0; n < delta.changes().size(); ++n) {
        const Delta::Change &change = delta.changes().at(n);
        QStringList assignments, names, marks;
        QList<Value> params;
        for (const Delta::FieldValue &fv : change.values) {
            const QString &column = mapped.at(fv.column);
            // For a column the table lacks, a null value in an insert is simply skipped. Any other
            // value throws, naming the change's 1-based position.
            if (column.isEmpty()) {
                if (change.action == Delta::Action::Insert && fv.value.isNull())
                    continue;
                throw ServiceError(QStringLiteral("表 %1 没有字段 %2，第 %3 项更改无法保存")
                                       .arg(info.name, delta.columns().at(fv.column).name).arg(n + 1));
            }
            params.append(fv.value);
            // Numbering by the list size after each append keeps the placeholders contiguous
            // across SET and WHERE. For example, two assignments take 1 and 2, and the first key
            // condition takes 3.
            const QString mark = tx.placeholder(int(params.size()));
            names.append(SqlTransaction::quoteIdentifier(column));
            marks.append(mark);
            assignments.append(SqlTransaction::quoteIdentifier(column) + QStringLiteral(" = ") + mark);
        }

        QString sql;
        if (change.action == Delta::Action::Insert) {
            // A scoped apply allows only updates and deletes; an insert throws, naming its 1-based
            // position.
            if (!scopeColumn.isEmpty())
                throw ServiceError(QStringLiteral("表 %1 的第 %2 项更改是新增，此处只能修改").arg(info.name).arg(n + 1));
            // An insert with no stored columns falls back to the table's defaults.
            sql = names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quotedTable)
                                  : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                        .arg(quotedTable, names.join(u", "), marks.join(u", "));
        } else {
            // A modify that sets no stored column runs no statement, so it is not held to the
            // one-row count.
            if (change.action == Delta::Action::Modify && assignments.isEmpty())
                continue;
            if (key.isEmpty())
                throw ServiceError(QStringLiteral("表 %1 的第 %2 项更改无法定位：没有可用的关键字段").arg(info.name).arg(n + 1));
            QStringList conditions;
            for (int i : key) {
                const QString column = SqlTransaction::quoteIdentifier(mapped.at(i));
                const Value &original = change.original.at(i);
                // "= NULL" never matches, so a null original becomes IS NULL. It takes no
                // parameter, which keeps the numbering contiguous.
                if (original.isNull()) {
                    conditions.append(column + QStringLiteral(" IS NULL"));
                } else {
                    params.append(original);
                    conditions.append(column + QStringLiteral(" = ") + tx.placeholder(int(params.size())));
                }
            }
            // The scope condition is ANDed in last. A row holding another value is never matched,
            // and the count check below then throws.
            if (!scopeColumn.isEmpty()) {
                params.append(scope.value);
                conditions.append(scopeColumn + QStringLiteral(" = ") + tx.placeholder(int(params.size())));
            }
            sql = change.action == Delta::Action::Modify
                ? QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(quotedTable, assignments.join(u", "), conditions.join(u" AND "))
                : QStringLiteral("DELETE FROM %1 WHERE %2").arg(quotedTable, conditions.join(u" AND "));
        }
        const qint64 rows = tx.execute(sql, params);
        // Any count other than 1 throws, for example a delete whose original values match two
        // rows. The message says every change of the record is undone, so the caller must roll the
        // transaction back.
        if (rows != 1) {
            QString row = change.action == Delta::Action::Insert ? QString() : QStringLiteral("（%1）").arg(describe(delta, change, key));
            throw ServiceError(QStringLiteral("表 %1 的第 %2 项更改（%3%4）影响了 %5 行，应恰好 1 行；本次提交的全部更改已撤销")
                                   .arg(info.name).arg(n + 1).arg(actionName(change.action), row).arg(rows));
        }
    }
}

} // namespace kw::service
