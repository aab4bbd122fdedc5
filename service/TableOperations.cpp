/*
 * Creates and fills new tables from a query's result or from a client's record set, merges values
 * from one query's rows into the table behind another query, and pivots a query result into one
 * column per distinct title. Table and column names are checked before any SQL is built. A new
 * table is created and filled inside a single backend transaction callback. merge pairs rows in
 * memory and refuses any ambiguity before it opens its transaction. Every value is bound through
 * placeholders numbered in append order, and listEntries splits the list parameters all operations
 * share.
 */
#include "TableOperations.h"

#include "FieldTypeCode.h"
#include "Record.h"
#include "RecordSet.h"
#include "ServiceError.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <span>

using kw::rpc::Column;
using kw::rpc::Record;
using kw::rpc::RecordSet;
using kw::rpc::Value;

namespace kw::service {

namespace {

// A new table's name: letters (any script), digits and underscores, not starting with a digit, and none
// of the prefixes the databases keep for themselves. Anything else — quotes, semicolons, spaces,
// dots — is refused before any SQL exists, even though the name would be quoted.
void checkNewTableName(const QString &name)
{
    // \p{L} is any letter of any script and \p{N} any number. So "成绩_1" passes, while "1abc", "a
    // b" and "a.b" fail.
    static const QRegularExpression plain(QStringLiteral("^[\\p{L}_][\\p{L}\\p{N}_]*$"));
    if (name.isEmpty())
        throw ServiceError(QStringLiteral("TBNAME 为空"));
    if (!plain.match(name).hasMatch())
        throw ServiceError(QStringLiteral("表名 %1 无效：只能由字母、数字和下划线组成，且不以数字开头").arg(name.left(64)));
    // The length is counted in UTF-8 bytes, so a CJK letter uses three of them.
    if (name.toUtf8().size() > TableOperations::kMaxNameBytes)
        throw ServiceError(QStringLiteral("表名超过 %1 字节").arg(TableOperations::kMaxNameBytes));
    // The prefixes are matched ignoring case, so "SQLITE_x" and "Pg_x" are refused too.
    if (name.startsWith(u"sqlite_", Qt::CaseInsensitive) || name.startsWith(u"pg_", Qt::CaseInsensitive))
        throw ServiceError(QStringLiteral("表名 %1 无效：sqlite_ 和 pg_ 开头的名称归数据库自用").arg(name));
}

// A new column's name. It comes from a query's result or the client's fields and is always quoted, so
// any printable text will do; control characters and double quotes are refused all the same.
void checkNewColumnName(const QString &name)
{
    // A name of only spaces counts as empty.
    if (name.trimmed().isEmpty())
        throw ServiceError(QStringLiteral("字段名为空"));
    for (QChar c : name) {
        if (c.category() == QChar::Other_Control || c == u'"')
            throw ServiceError(QStringLiteral("字段名 %1 含有引号或控制字符").arg(name.left(64)));
    }
    if (name.toUtf8().size() > TableOperations::kMaxNameBytes)
        throw ServiceError(QStringLiteral("字段名 %1 超过 %2 字节").arg(name.left(64)).arg(TableOperations::kMaxNameBytes));
}

// Two columns whose names differ only in letter case would be one field on the client.
void checkDistinct(const QList<Column> &columns)
{
    // Names are compared lower-cased, so "Name" and "NAME" clash; the error names the later one.
    QSet<QString> seen;
    for (const Column &c : columns) {
        if (seen.contains(c.name.toLower()))
            throw ServiceError(QStringLiteral("字段 %1 重复（不分大小写）").arg(c.name));
        seen.insert(c.name.toLower());
    }
}

// A value's identity for matching and grouping: its text; null stands apart from every text.
QString keyText(const Value &v)
{
    // A null gives an empty string and any text gives "=" plus the text. So a null ("") and an
    // empty text ("=") never share a key.
    return v.isNull() ? QString() : u'=' + v.toString();
}

struct NamePair
{
    QString target; // the column of rsql's table
    QString source; // the column of lsql
};

// "target=source" or "name" (the same on both sides).
QList<NamePair> namePairs(const QString &text, const QString &parameter)
{
    QList<NamePair> pairs;
    for (const QString &entry : TableOperations::listEntries(text)) {
        const qsizetype eq = entry.indexOf(u'=');
        // "a=b" gives target a and source b, while "a" gives a on both sides. "=b" and "a=" throw.
        NamePair p = eq < 0 ? NamePair{entry, entry} : NamePair{entry.left(eq).trimmed(), entry.mid(eq + 1).trimmed()};
        if (p.target.isEmpty() || p.source.isEmpty())
            throw ServiceError(QStringLiteral("%1 的项“%2”应为 名称 或 目标字段=来源字段").arg(parameter, entry.left(64)));
        pairs.append(p);
    }
    // A list with no entries is refused, naming the parameter.
    if (pairs.isEmpty())
        throw ServiceError(QStringLiteral("%1 为空").arg(parameter));
    return pairs;
}

int resultColumn(const RecordSet &rows, const QString &name, const QString &parameter, const QString &query)
{
    const int c = rows.columnIndex(name);
    // A negative index means the named column is not in the result.
    if (c < 0)
        throw ServiceError(QStringLiteral("%1 中的字段 %2 不在 %3 的查询结果中").arg(parameter, name.left(64), query));
    return c;
}

} // namespace

QStringList TableOperations::listEntries(const QString &text)
{
    // Splits on commas, semicolons, CR and LF, then trims each part and drops the empty ones. For
    // example, "a, b;\r\nc" gives a, b, c.
    static const QRegularExpression separators(QStringLiteral("[,;\\r\\n]"));
    QStringList entries;
    for (const QString &raw : text.split(separators, Qt::SkipEmptyParts)) {
        const QString entry = raw.trimmed();
        if (!entry.isEmpty())
            entries.append(entry);
    }
    return entries;
}

qint64 TableOperations::createAndFill(const QString &table, const QList<Column> &columns, const RecordSet &rows,
                                      const QList<Value> &constants)
{
    // All name and count checks run before the transaction, so an invalid request runs no SQL.
    checkNewTableName(table);
    if (columns.isEmpty())
        throw ServiceError(QStringLiteral("新表没有字段"));
    if (columns.size() > m_settings.decodeLimits.maxColumns)
        throw ServiceError(QStringLiteral("新表的字段数 %1 超过上限 %2").arg(columns.size()).arg(m_settings.decodeLimits.maxColumns));
    for (const Column &c : columns)
        checkNewColumnName(c.name);
    checkDistinct(columns);
    const int fromRows = rows.columnCount();
    // The columns must be the record set's own columns followed by one per constant, in that
    // order.
    Q_ASSERT(fromRows + constants.size() == columns.size());

    qint64 written = 0;
    // The existence check, the CREATE TABLE and every insert run in this one transaction callback.
    m_backend.transaction([&](SqlTransaction &tx) {
        // Checked inside the transaction that creates it, so no other caller's table is ever replaced.
        if (tx.nameTaken(table))
            throw ServiceError(QStringLiteral("表 %1 已存在，不能覆盖").arg(table));
        const QString quotedTable = SqlTransaction::quoteIdentifier(tx.newIdentifier(table));
        QStringList definitions, names;
        for (const Column &c : columns) {
            // An empty type means the field's type cannot be used to create a column, which
            // throws.
            const QString type = tx.columnType(c.type, c.size);
            if (type.isEmpty())
                throw ServiceError(QStringLiteral("字段 %1 的类型 %2 不能用于建表").arg(c.name).arg(c.type));
            names.append(SqlTransaction::quoteIdentifier(tx.newIdentifier(c.name)));
            definitions.append(names.last() + u' ' + type);
        }
        tx.execute(QStringLiteral("CREATE TABLE %1 (%2)").arg(quotedTable, definitions.join(u", ")), {});

        // Many rows per statement: one round trip per few hundred rows, not per row.
        const qsizetype perStatement = qMax<qsizetype>(1, qMin<qsizetype>(kMaxRowsPerStatement, kMaxParamsPerStatement / columns.size()));
        const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(quotedTable, names.join(u", "));
        for (qsizetype first = 0; first < rows.rowCount(); first += perStatement) {
            const qsizetype last = qMin(rows.rowCount(), first + perStatement);
            QList<Value> params;
            QStringList tuples;
            for (qsizetype r = first; r < last; ++r) {
                QStringList marks;
                for (int c = 0; c < columns.size(); ++c) {
                    // The first fromRows columns take the row's values; the remaining ones repeat
                    // the same constants in every row.
                    params.append(c < fromRows ? rows.value(r, c) : constants.at(c - fromRows));
                    marks.append(tx.placeholder(int(params.size())));
                }
                tuples.append(u'(' + marks.join(u", ") + u')');
            }
            // The result adds up the row counts that each execute reports.
            written += tx.execute(head + tuples.join(u", "), params);
        }
    });
    return written;
}

qint64 TableOperations::queryToNewTable(const QString &table, const QString &sql, const QString &constValues)
{
    checkNewTableName(table);
    QList<Column> constColumns;
    QList<Value> constants;
    // Each CONSTVALUE entry "name=value" adds a wide-string column sized to the value's length, at
    // least 1. eq <= 0 refuses an entry with no "=" or with nothing before it. A name of only
    // spaces reaches checkNewColumnName, which refuses it.
    for (const QString &entry : listEntries(constValues)) {
        const qsizetype eq = entry.indexOf(u'=');
        if (eq <= 0)
            throw ServiceError(QStringLiteral("CONSTVALUE 的项“%1”应为 名称=值").arg(entry.left(64)));
        const QString value = entry.mid(eq + 1).trimmed();
        constColumns.append(Column{entry.left(eq).trimmed(), kw::typeCode(kw::FieldType::WideString),
                                   int(qMax<qsizetype>(1, value.size())), false});
        constants.append(Value::text(value));
    }
    // The query's columns come first and the constant columns last, matching the order
    // createAndFill expects.
    const RecordSet rows = m_backend.select(sql, m_settings.maxRows);
    return createAndFill(table, rows.columns() + constColumns, rows, constants);
}

qint64 TableOperations::recordSetToNewTable(const QString &table, const RecordSet &rows)
{
    checkNewTableName(table);
    // Refused whole: nothing is created for a part of the rows.
    if (rows.rowCount() > m_settings.maxRows)
        throw ServiceError(QStringLiteral("TBVALUE 的 %1 行超过 %2 行的上限").arg(rows.rowCount()).arg(m_settings.maxRows));
    // Counting at least one column keeps a zero-column set bound by its row count.
    if (rows.rowCount() * qMax(1, rows.columnCount()) > m_settings.decodeLimits.maxCells)
        throw ServiceError(QStringLiteral("TBVALUE 的单元格数超过 %1 的上限").arg(m_settings.decodeLimits.maxCells));
    if (const QString broken = rows.checkSanity(); !broken.isEmpty())
        throw ServiceError(QStringLiteral("TBVALUE 无效：%1").arg(broken));
    return createAndFill(table, rows.columns(), rows, {});
}

qint64 TableOperations::merge(const QString &lsql, const QString &rsql, const QString &keyFields, const QString &writeFields)
{
    const QList<NamePair> keys = namePairs(keyFields, QStringLiteral("keyfields"));
    const QList<NamePair> writes = namePairs(writeFields, QStringLiteral("writefields"));
    const RecordSet left = m_backend.select(lsql, m_settings.maxRows);
    const RecordSet right = m_backend.select(rsql, m_settings.maxRows);
    // The origins of rsql's result columns tell which table and column each one reads, which
    // decides what merge writes.
    const QList<Backend::ColumnOrigin> origins = m_backend.columnOrigins(rsql);

    // Every key and written column of rsql must be a plain column of one and the same table: that table
    // is the one written.
    QString table;
    // The first resolved column fixes the table. A column with no origin table, one beyond the
    // origin list, or one from another table throws.
    const auto originOf = [&](const QString &name, const QString &parameter) {
        const int c = resultColumn(right, name, parameter, QStringLiteral("rsql"));
        const Backend::ColumnOrigin origin = c < origins.size() ? origins.at(c) : Backend::ColumnOrigin{};
        if (origin.table.isEmpty() || (!table.isEmpty() && origin.table != table))
            throw ServiceError(QStringLiteral("rsql 的字段 %1 不是同一张表的字段：关键字段和写入字段都应直接取自要写入的表").arg(name.left(64)));
        table = origin.table;
        return std::pair{c, origin.column};
    };
    // Pairs an lsql result column (left) with an rsql result column (right) and the written
    // table's column they stand for.
    struct Link
    {
        int left, right;
        QString column; // the written table's column
    };
    QList<Link> keyLinks, writeLinks;
    for (const NamePair &k : keys) {
        const auto [c, column] = originOf(k.target, QStringLiteral("keyfields"));
        keyLinks.append({resultColumn(left, k.source, QStringLiteral("keyfields"), QStringLiteral("lsql")), c, column});
    }
    for (const NamePair &w : writes) {
        const auto [c, column] = originOf(w.target, QStringLiteral("writefields"));
        // A written column may not be a key column (compared ignoring case), because the update
        // finds its row by the keys.
        for (const Link &k : keyLinks) {
            if (k.column.compare(column, Qt::CaseInsensitive) == 0)
                throw ServiceError(QStringLiteral("writefields 不能写关键字段 %1").arg(column));
        }
        writeLinks.append({resultColumn(left, w.source, QStringLiteral("writefields"), QStringLiteral("lsql")), c, column});
    }

    // Joins each key value's keyText with a QChar(0) after it. For keys (1, "a") the result is
    // "=1\0=a\0". Any null key gives an empty string, which is never stored or looked up.
    const auto rowKey = [](const RecordSet &rows, qsizetype r, const QList<Link> &links, bool fromLeft) {
        QString key;
        for (const Link &l : links) {
            const Value v = rows.value(r, fromLeft ? l.left : l.right);
            if (v.isNull())
                return QString(); // a null key matches nothing
            key += keyText(v) + QChar(0);
        }
        return key;
    };
    // Every rsql row is kept under its key, so duplicates stay visible and can be refused below.
    QHash<QString, QList<qsizetype>> rightRows;
    for (qsizetype r = 0; r < right.rowCount(); ++r) {
        if (const QString key = rowKey(right, r, keyLinks, false); !key.isEmpty())
            rightRows[key].append(r);
    }
    // Each rsql row is written by at most one lsql row, and each lsql row writes at most one rsql row:
    // anything else has no one right answer, and the merge is refused before anything is written.
    QList<std::pair<qsizetype, qsizetype>> matches; // (lsql row, rsql row)
    QHash<qsizetype, qsizetype> claimedBy;
    for (qsizetype l = 0; l < left.rowCount(); ++l) {
        const QString key = rowKey(left, l, keyLinks, true);
        const auto it = key.isEmpty() ? rightRows.cend() : rightRows.constFind(key);
        if (it == rightRows.cend())
            continue; // unmatched: nothing written for it
        // An lsql row that matches several rsql rows throws before any write.
        if (it->size() > 1)
            throw ServiceError(QStringLiteral("lsql 的第 %1 行在 rsql 中匹配到 %2 行，合并未执行").arg(l + 1).arg(it->size()));
        const qsizetype r = it->first();
        // Two lsql rows that reach the same rsql row throw, naming both rows 1-based.
        if (claimedBy.contains(r))
            throw ServiceError(QStringLiteral("lsql 的第 %1 行和第 %2 行匹配到 rsql 的同一行，合并未执行").arg(claimedBy.value(r) + 1).arg(l + 1));
        claimedBy.insert(r, l);
        matches.append({l, r});
    }

    qint64 written = 0;
    m_backend.transaction([&](SqlTransaction &tx) {
        // Column names come from the catalogue read inside the transaction, ignoring case; a
        // missing column throws before any update.
        const TableInfo info = tx.tableInfo(table);
        const auto catalogued = [&](const QString &column) {
            const QString spelled = info.column(column);
            if (spelled.isEmpty())
                throw ServiceError(QStringLiteral("表 %1 没有字段 %2").arg(info.name, column));
            return SqlTransaction::quoteIdentifier(spelled);
        };
        QStringList keyColumns, writeColumns;
        for (const Link &k : keyLinks)
            keyColumns.append(catalogued(k.column));
        for (const Link &w : writeLinks)
            writeColumns.append(catalogued(w.column));
        const QString quotedTable = SqlTransaction::quoteIdentifier(info.name);
        for (const auto &[l, r] : matches) {
            QList<Value> params;
            QStringList assignments, conditions;
            for (int i = 0; i < writeLinks.size(); ++i) {
                // The SET values come from the lsql row. The WHERE values come from the rsql row,
                // so its key values are bound as rsql returned them.
                params.append(left.value(l, writeLinks.at(i).left));
                assignments.append(writeColumns.at(i) + QStringLiteral(" = ") + tx.placeholder(int(params.size())));
            }
            for (int i = 0; i < keyLinks.size(); ++i) {
                params.append(right.value(r, keyLinks.at(i).right));
                conditions.append(keyColumns.at(i) + QStringLiteral(" = ") + tx.placeholder(int(params.size())));
            }
            const qint64 n = tx.execute(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                                            .arg(quotedTable, assignments.join(u", "), conditions.join(u" AND ")),
                                        params);
            // A count other than 1 throws, for instance when the key columns are not unique in the
            // table. The message says the whole merge is undone.
            if (n != 1)
                throw ServiceError(QStringLiteral("表 %1 中与 rsql 第 %2 行关键字段相同的行有 %3 行，应恰好 1 行；合并已全部撤销")
                                       .arg(info.name).arg(r + 1).arg(n));
            ++written;
        }
    });
    return written;
}

Value TableOperations::reshape(const QString &sql, const QString &groupFields, const QString &valueField)
{
    // GROUPFDS may be empty; every row then has the empty group key, and all rows form a single
    // group.
    const QStringList groups = listEntries(groupFields);
    const QStringList values = listEntries(valueField);
    if (values.size() != 1)
        throw ServiceError(QStringLiteral("VALUEFDS 应恰好指定一个数值字段"));
    const RecordSet rows = m_backend.select(sql, m_settings.maxRows);

    QList<int> groupColumns;
    for (const QString &g : groups) {
        const int c = resultColumn(rows, g, QStringLiteral("GROUPFDS"), QStringLiteral("SQL"));
        if (groupColumns.contains(c))
            throw ServiceError(QStringLiteral("GROUPFDS 中的字段 %1 重复").arg(g));
        groupColumns.append(c);
    }
    const int valueColumn = resultColumn(rows, values.first(), QStringLiteral("VALUEFDS"), QStringLiteral("SQL"));
    if (groupColumns.contains(valueColumn))
        throw ServiceError(QStringLiteral("VALUEFDS 的字段 %1 也在 GROUPFDS 中").arg(values.first()));
    QList<int> rest;
    for (int c = 0; c < rows.columnCount(); ++c) {
        if (c != valueColumn && !groupColumns.contains(c))
            rest.append(c);
    }
    // Once the group and value columns are removed, exactly one column must remain: its values
    // become the new column titles.
    if (rest.size() != 1)
        throw ServiceError(QStringLiteral("SQL 的查询结果除 GROUPFDS 和 VALUEFDS 外应恰好还有一列（其值成为新列的标题），现有 %1 列")
                               .arg(rest.size()));
    const int titleColumn = rest.first();

    // Groups and titles in the order they first appear, so the query's ORDER BY orders both.
    static const QString kNoTitle = QStringLiteral("(空)");
    QStringList titles;
    QHash<QString, int> titleIndex;
    QList<qsizetype> groupFirstRow;
    QHash<QString, qsizetype> groupIndex;
    QHash<std::pair<qsizetype, int>, qsizetype> cellRow;
    const qsizetype limit = m_settings.decodeLimits.maxColumns;
    // Groups and titles get indexes in order of first appearance. Each (group, title) cell
    // remembers the one row that supplies its value.
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        QString groupKey;
        for (int c : groupColumns)
            groupKey += keyText(rows.value(r, c)) + QChar(0);
        auto g = groupIndex.constFind(groupKey);
        if (g == groupIndex.cend()) {
            g = groupIndex.insert(groupKey, groupFirstRow.size());
            groupFirstRow.append(r);
        }
        QString title = rows.value(r, titleColumn).toString().trimmed();
        // A title that is empty after trimming is filed under kNoTitle.
        if (title.isEmpty())
            title = kNoTitle;
        auto t = titleIndex.constFind(title);
        if (t == titleIndex.cend()) {
            // The limit counts group columns plus titles. With 2 group columns and a limit of 10,
            // the eighth title is accepted and the ninth throws.
            if (groupColumns.size() + titles.size() + 1 > limit)
                throw ServiceError(QStringLiteral("RESHAPE 的新列超过 %1 列的上限").arg(limit));
            t = titleIndex.insert(title, int(titles.size()));
            titles.append(title);
        }
        const std::pair<qsizetype, int> cell{*g, *t};
        // Two rows with the same group and title would compete for one cell, so the second one
        // throws, naming both rows 1-based.
        if (cellRow.contains(cell))
            throw ServiceError(QStringLiteral("SQL 的查询结果中第 %1 行和第 %2 行的分组和“%3”相同：请先在查询中汇总")
                                   .arg(cellRow.value(cell) + 1).arg(r + 1).arg(title));
        cellRow.insert(cell, r);
    }

    // The result keeps each group column's definition, then adds one column per title with the
    // value column's type and size.
    QList<Column> columns;
    for (int c : groupColumns)
        columns.append(rows.columns().at(c));
    const Column &valueDef = rows.columns().at(valueColumn);
    for (const QString &title : titles)
        columns.append(Column{title, valueDef.type, valueDef.size, false});
    // This catches a title that equals a group column's name, or two titles that differ only in
    // letter case.
    checkDistinct(columns);

    RecordSet result(columns);
    result.reserve(groupFirstRow.size(), 0);
    for (qsizetype g = 0; g < groupFirstRow.size(); ++g) {
        const qsizetype row = result.appendRow();
        // Each group's values come from its first row; null values are left unset.
        for (int i = 0; i < groupColumns.size(); ++i) {
            const Value v = rows.value(groupFirstRow.at(g), groupColumns.at(i));
            if (!v.isNull())
                result.setValue(row, i, v);
        }
    }
    // Each cell is written at its own position, so the hash's order does not matter. Cells with no
    // row, or with a null value, stay unset.
    for (auto it = cellRow.cbegin(); it != cellRow.cend(); ++it) {
        const Value v = rows.value(it.value(), valueColumn);
        if (!v.isNull())
            result.setValue(it.key().first, int(groupColumns.size()) + it.key().second, v);
    }

    // The answer holds the table under "dataset" and the titles under "tbtitles", joined by CRLF
    // in order of first appearance.
    Record answer;
    answer.insert(QStringLiteral("dataset"), Value::recordSet(std::move(result)));
    answer.insert(QStringLiteral("tbtitles"), Value::text(titles.join(QStringLiteral("\r\n"))));
    return Value::record(std::move(answer));
}

} // namespace kw::service
