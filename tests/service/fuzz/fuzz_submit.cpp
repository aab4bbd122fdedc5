// libFuzzer target for SUBMIT: the bytes are a request body as kwservice receives it; a SUBMIT call among
// them is applied to in-memory SQLite tables through the service's own back end and Submitter, the way
// the function module applies it. Whatever the bytes, nothing may crash, and a SUBMIT is all or nothing:
//  - refused: the table is exactly as before, row ids and stored bytes included;
//  - accepted: the table holds exactly what the changes describe. For the tables with untyped columns a
//    small model of the rules (key choice, one row per update or delete, unique keys, stored values)
//    predicts both the outcome and every stored cell; for the typed table, where SQLite converts values
//    on the way in, the row count must add up.
// The table "scoped" is changed the way a signed-in school's SUBMIT is: with no key fields of the
// caller's and only rows holding the school's code reachable, so rows of another school never change.
// A table an accepted SUBMIT changed is put back before the next input, so every input starts alike.
#include "Codec.h"
#include "Delta.h"
#include "Error.h"
#include "RecordSet.h"
#include "SqliteBackend.h"
#include "Submitter.h"

#include <QRegularExpression>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using kw::rpc::Codec;
using kw::rpc::Delta;
using kw::rpc::Value;

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_submit: %s\n", what);
    std::abort();
}

// A cell as SQLite stores it.
struct Cell
{
    enum class Type { Null, Integer, Real, Text, Blob } type = Type::Null;
    qint64 i = 0;
    double r = 0;
    QByteArray b;

    friend bool operator==(const Cell &x, const Cell &y)
    {
        return x.type == y.type && x.i == y.i && std::memcmp(&x.r, &y.r, sizeof x.r) == 0 && x.b == y.b;
    }
};

struct Row
{
    qint64 rowid = 0;
    std::vector<Cell> cells;
    friend bool operator==(const Row &, const Row &) = default;
};
using Rows = std::vector<Row>;

struct Table
{
    QString name;
    QStringList columns;
    QStringList primaryKey;
    bool modelled = false; // untyped columns: values are stored exactly as bound
    QString scopeColumn;   // set: changed within the school kScopeSchool only
    QString create;
    QString fill;
    Rows base;
};

// What the back end stores for a value bound to a column without a declared type.
Cell stored(const Value &v)
{
    Cell c;
    switch (v.kind()) {
    case Value::Kind::Text: c.type = Cell::Type::Text; c.b = v.asText().toUtf8(); break;
    case Value::Kind::String: c.type = Cell::Type::Text; c.b = v.asBytes(); break;
    case Value::Kind::Integer: c.type = Cell::Type::Integer; c.i = v.asInteger(); break;
    case Value::Kind::Boolean: c.type = Cell::Type::Integer; c.i = v.asBoolean() ? 1 : 0; break;
    case Value::Kind::Float:
        if (!std::isnan(v.asFloat())) {
            c.type = Cell::Type::Real;
            c.r = v.asFloat();
        }
        break;
    case Value::Kind::Currency: c.type = Cell::Type::Real; c.r = double(v.asInteger()) / 10000.0; break;
    case Value::Kind::DateTime: c.type = Cell::Type::Text; c.b = v.toString().toUtf8(); break;
    case Value::Kind::Bytes: c.type = Cell::Type::Blob; c.b = v.asBytes(); break;
    default: break;
    }
    return c;
}

bool intEqualsReal(qint64 i, double r)
{
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        return false;
    const auto ri = qint64(r);
    return double(ri) == r && ri == i;
}

// SQL's "=" between a column without affinity and a bound value (BINARY collation).
bool sqlEquals(const Cell &a, const Cell &b)
{
    using T = Cell::Type;
    if (a.type == T::Null || b.type == T::Null)
        return false;
    const bool an = a.type == T::Integer || a.type == T::Real;
    const bool bn = b.type == T::Integer || b.type == T::Real;
    if (an && bn) {
        if (a.type == T::Integer && b.type == T::Integer) return a.i == b.i;
        if (a.type == T::Real && b.type == T::Real) return a.r == b.r;
        return a.type == T::Integer ? intEqualsReal(a.i, b.r) : intEqualsReal(b.i, a.r);
    }
    return a.type == b.type && a.b == b.b;
}

const QString kScopeSchool = QStringLiteral("65010201");

std::unique_ptr<kw::service::SqliteBackend> g_db;
std::vector<Table> g_tables;

Rows snapshot(const Table &t)
{
    QStringList exprs{QStringLiteral("rowid")};
    for (const QString &c : t.columns) {
        const QString q = kw::service::SqlTransaction::quoteIdentifier(c);
        exprs << QStringLiteral("typeof(%1)").arg(q)
              << QStringLiteral("iif(typeof(%1) = 'real', %1, NULL)").arg(q)
              << QStringLiteral("iif(typeof(%1) IN ('integer', 'blob'), %1, NULL)").arg(q)
              << QStringLiteral("iif(typeof(%1) = 'text', hex(%1), NULL)").arg(q);
    }
    const QString sql = QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                            .arg(exprs.join(u", "), kw::service::SqlTransaction::quoteIdentifier(t.name));
    Rows rows;
    g_db->selectBlocks(sql, {}, 1000000, 4096, [&](kw::rpc::RecordSet &&block) {
        for (qsizetype r = 0; r < block.rowCount(); ++r) {
            Row row;
            row.rowid = block.value(r, 0).asInteger();
            for (int c = 0; c < t.columns.size(); ++c) {
                const int at = 1 + 4 * c;
                const QString type = block.value(r, at).asText();
                Cell cell;
                if (type == u"integer") {
                    cell.type = Cell::Type::Integer;
                    cell.i = block.value(r, at + 2).asInteger();
                } else if (type == u"real") {
                    cell.type = Cell::Type::Real;
                    cell.r = block.value(r, at + 1).asFloat();
                } else if (type == u"blob") {
                    cell.type = Cell::Type::Blob;
                    cell.b = block.value(r, at + 2).asBytes();
                } else if (type == u"text") {
                    cell.type = Cell::Type::Text;
                    cell.b = QByteArray::fromHex(block.value(r, at + 3).asText().toLatin1());
                }
                row.cells.push_back(cell);
            }
            rows.push_back(std::move(row));
        }
    });
    return rows;
}

void reset(const Table &t)
{
    g_db->runScript(QStringLiteral("DELETE FROM \"%1\"; %2").arg(t.name, t.fill));
    if (!(snapshot(t) == t.base))
        fail("a table could not be put back");
}

void setUp()
{
    // The real student tables' shape (typed columns, "_id" but no primary key), and three tables with
    // untyped columns, one per way of finding a row: a primary key, an "_id" column, all original values.
    g_tables = {
        {QStringLiteral("zxxsxx"),
         {QStringLiteral("_id"), QStringLiteral("KSH"), QStringLiteral("XM"), QStringLiteral("score"),
          QStringLiteral("n"), QStringLiteral("photo")},
         {}, false, {},
         QStringLiteral("CREATE TABLE zxxsxx (\"_id\" VARCHAR(24), KSH VARCHAR(20) NOT NULL, XM VARCHAR(40), "
                        "score REAL, n INTEGER, photo BLOB)"),
         QStringLiteral("INSERT INTO zxxsxx (rowid, \"_id\", KSH, XM, score, n, photo) VALUES "
                        "(1, 'p1', '2024001', '张三', 88.5, 1, X'FF00'), (2, 'p2', '2024002', 'O''Neil 王', NULL, 2, NULL), "
                        "(3, 'p3', '2024003', '刘䶮', 70, NULL, X'')"),
         {}},
        {QStringLiteral("keyed"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("Dd")},
         {QStringLiteral("a"), QStringLiteral("b")}, true, {},
         QStringLiteral("CREATE TABLE keyed (a, b, c, \"Dd\", PRIMARY KEY (a, b))"),
         QStringLiteral("INSERT INTO keyed (rowid, a, b, c, \"Dd\") VALUES "
                        "(1, 1, 'x', 1.5, X'00'), (2, 2, 'y', NULL, 'text'), (3, 2, 'z', 3, NULL), (5, NULL, 'x', 0, 7)"),
         {}},
        {QStringLiteral("loose"),
         {QStringLiteral("_id"), QStringLiteral("x"), QStringLiteral("Y")},
         {}, true, {},
         QStringLiteral("CREATE TABLE loose (\"_id\", x, \"Y\")"),
         QStringLiteral("INSERT INTO loose (rowid, \"_id\", x, \"Y\") VALUES "
                        "(1, 'id1', 10, 'A'), (2, 'id2', 10, 'A'), (3, 'id3', NULL, 2.5), (4, 'id3', 1, X'41')"),
         {}},
        {QStringLiteral("bare"),
         {QStringLiteral("p"), QStringLiteral("q")},
         {}, true, {},
         QStringLiteral("CREATE TABLE bare (p, q)"),
         QStringLiteral("INSERT INTO bare (rowid, p, q) VALUES (1, 1, 'a'), (2, 1, 'a'), (3, 2, NULL), (4, 1.0, 'b')"),
         {}},
        {QStringLiteral("scoped"),
         {QStringLiteral("_id"), QStringLiteral("school"), QStringLiteral("v")},
         {}, true, QStringLiteral("school"),
         QStringLiteral("CREATE TABLE scoped (\"_id\", school, v)"),
         QStringLiteral("INSERT INTO scoped (rowid, \"_id\", school, v) VALUES "
                        "(1, 's1', '65010201', 1), (2, 's1', '65010202', 1), (3, 's2', '65010202', 2), (4, 's3', 65010201, 3)"),
         {}},
    };
    g_db = std::make_unique<kw::service::SqliteBackend>(QStringLiteral(":memory:"), 1);
    for (Table &t : g_tables) {
        g_db->runScript(t.create + u';' + t.fill);
        t.base = snapshot(t);
    }
}

// SQLite matches table names ignoring the letter case of ASCII letters only.
Table *findTable(const QString &name)
{
    for (Table &t : g_tables) {
        if (t.name.size() != name.size())
            continue;
        bool same = true;
        for (qsizetype i = 0; i < name.size() && same; ++i) {
            const char16_t a = t.name.at(i).unicode(), b = name.at(i).unicode();
            const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
            same = lower(a) == lower(b);
        }
        if (same)
            return &t;
    }
    return nullptr;
}

// The outcome the rules give for \a delta on \a t: the rows afterwards, or nothing when it is refused.
std::optional<Rows> predict(const Table &t, const QString &keyFields, const Delta &delta)
{
    if (!delta.checkSanity().isEmpty())
        return std::nullopt;
    const auto tableColumn = [&](const QString &name) -> int {
        for (int i = 0; i < t.columns.size(); ++i) {
            if (name.compare(t.columns.at(i), Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    };
    std::vector<int> mapped; // table column of each delta column, -1 where the table has none
    for (const auto &c : delta.columns())
        mapped.push_back(tableColumn(c.name));
    const auto deltaIndex = [&](int column) {
        const auto it = std::find(mapped.begin(), mapped.end(), column);
        return it == mapped.end() ? -1 : int(it - mapped.begin());
    };

    std::vector<int> key;
    static const QRegularExpression separators(QStringLiteral("[;,]"));
    for (const QString &raw : keyFields.split(separators, Qt::SkipEmptyParts)) {
        const QString name = raw.trimmed();
        if (name.isEmpty())
            continue;
        const int column = tableColumn(name);
        if (column < 0 || deltaIndex(column) < 0)
            return std::nullopt;
        key.push_back(deltaIndex(column));
    }
    if (key.empty() && !t.primaryKey.isEmpty()) {
        for (const QString &c : t.primaryKey)
            key.push_back(deltaIndex(tableColumn(c)));
        if (std::find(key.begin(), key.end(), -1) != key.end())
            key.clear();
    }
    if (key.empty() && tableColumn(QStringLiteral("_id")) >= 0 && deltaIndex(tableColumn(QStringLiteral("_id"))) >= 0)
        key.push_back(deltaIndex(tableColumn(QStringLiteral("_id"))));
    if (key.empty()) {
        for (int i = 0; i < int(mapped.size()); ++i) {
            if (mapped[size_t(i)] >= 0)
                key.push_back(i);
        }
    }

    std::vector<int> pk;
    for (const QString &c : t.primaryKey)
        pk.push_back(tableColumn(c));
    const auto keyClash = [&](const Rows &rows, size_t at) {
        if (pk.empty())
            return false;
        for (size_t other = 0; other < rows.size(); ++other) {
            if (other == at)
                continue;
            bool all = true;
            for (int c : pk)
                all = all && sqlEquals(rows[at].cells[size_t(c)], rows[other].cells[size_t(c)]);
            if (all)
                return true;
        }
        return false;
    };

    Rows rows = t.base;
    for (const Delta::Change &change : delta.changes()) {
        std::vector<std::pair<int, Cell>> writes;
        for (const Delta::FieldValue &fv : change.values) {
            const int column = mapped[size_t(fv.column)];
            if (column < 0) {
                if (change.action == Delta::Action::Insert && fv.value.isNull())
                    continue;
                return std::nullopt;
            }
            writes.emplace_back(column, stored(fv.value));
        }
        if (change.action == Delta::Action::Insert) {
            Row row;
            row.rowid = 1;
            for (const Row &r : rows)
                row.rowid = std::max(row.rowid, r.rowid + 1);
            row.cells.resize(size_t(t.columns.size()));
            for (const auto &[column, cell] : writes)
                row.cells[size_t(column)] = cell;
            if (!t.scopeColumn.isEmpty())
                return std::nullopt; // a school changes its rows, it adds none
            rows.push_back(std::move(row));
            if (keyClash(rows, rows.size() - 1))
                return std::nullopt;
            continue;
        }
        if (change.action == Delta::Action::Modify && writes.empty())
            continue;
        if (key.empty())
            return std::nullopt;
        std::vector<size_t> hits;
        for (size_t r = 0; r < rows.size(); ++r) {
            bool match = true;
            for (int k : key) {
                const Cell &have = rows[r].cells[size_t(mapped[size_t(k)])];
                const Value &was = change.original.at(k);
                match = match && (was.isNull() ? have.type == Cell::Type::Null : sqlEquals(have, stored(was)));
            }
            if (!t.scopeColumn.isEmpty())
                match = match && sqlEquals(rows[r].cells[size_t(tableColumn(t.scopeColumn))], stored(Value::text(kScopeSchool)));
            if (match)
                hits.push_back(r);
        }
        if (hits.size() != 1)
            return std::nullopt;
        if (change.action == Delta::Action::Delete) {
            rows.erase(rows.begin() + qsizetype(hits[0]));
        } else {
            for (const auto &[column, cell] : writes)
                rows[hits[0]].cells[size_t(column)] = cell;
            if (keyClash(rows, hits[0]))
                return std::nullopt;
        }
    }
    return rows;
}

// Two delta columns naming one table column make SQLite itself the judge of the statement (a column
// written twice, a condition chain too deep): the model says nothing then, the invariants still hold.
bool modelApplies(const Table &t, const Delta &delta)
{
    QList<QString> seen;
    for (const auto &c : delta.columns()) {
        for (const QString &column : t.columns) {
            if (c.name.compare(column, Qt::CaseInsensitive) == 0) {
                if (seen.contains(column))
                    return false;
                seen.append(column);
            }
        }
    }
    return true;
}

// A text parameter as the function module reads it: absent or null is empty, another kind is refused.
std::optional<QString> textParam(const kw::rpc::Record &params, QStringView name)
{
    const Value *v = params.find(name);
    if (!v || v->isNull())
        return QString();
    if (v->kind() != Value::Kind::Text && v->kind() != Value::Kind::String)
        return std::nullopt;
    return v->toString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_db)
        setUp();
    // Decoded as kwservice decodes a body, with a small cell budget so that change records past it
    // are refused here as they are there, before anything is applied.
    kw::rpc::DecodeLimits limits;
    limits.maxCells = 4096;
    const Codec::CallResult decoded = Codec::decodeCall(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), limits);
    if (!decoded.status.ok() || decoded.call.function != u"SUBMIT")
        return 0;
    const kw::rpc::Record &params = decoded.call.params;
    const std::optional<QString> tableName = textParam(params, u"TBNAME");
    const std::optional<QString> keyFields = textParam(params, u"KEYFIELDS");
    const Value *deltaValue = params.find(u"Delta");
    if (!tableName || !keyFields || !deltaValue || deltaValue->kind() != Value::Kind::Delta)
        return 0;
    const Delta &delta = deltaValue->asDelta();

    const Table *scoped = findTable(*tableName);
    if (scoped && scoped->scopeColumn.isEmpty())
        scoped = nullptr;
    bool accepted = true;
    QString refusal;
    try {
        g_db->transaction([&](kw::service::SqlTransaction &tx) {
            if (scoped)
                kw::service::Submitter::apply(tx, *tableName, QString(), delta,
                                              {scoped->scopeColumn, Value::text(kScopeSchool)});
            else
                kw::service::Submitter::apply(tx, *tableName, *keyFields, delta);
        });
    } catch (const kw::Error &e) {
        if (e.message().isEmpty())
            fail("a refusal without a text");
        accepted = false;
        refusal = e.message();
    }
    // KW_FUZZ_TRACE=1 tells what each input did (to check that seeds reach the tables).
    static const bool trace = qEnvironmentVariableIsSet("KW_FUZZ_TRACE");
    if (trace)
        std::fprintf(stderr, "%s: %s\n", qPrintable(*tableName), accepted ? "accepted" : qPrintable(refusal));

    Table *t = findTable(*tableName);
    if (!t) {
        if (accepted)
            fail("a SUBMIT to a table that does not exist was accepted");
        return 0;
    }
    const Rows after = snapshot(*t);
    if (!accepted) {
        if (!(after == t->base))
            fail("a refused SUBMIT changed the table");
        if (t->modelled && modelApplies(*t, delta) && predict(*t, scoped ? QString() : *keyFields, delta))
            fail("a SUBMIT the rules accept was refused");
        return 0;
    }
    qsizetype expectedRows = qsizetype(t->base.size());
    for (const Delta::Change &change : delta.changes())
        expectedRows += change.action == Delta::Action::Insert ? 1 : change.action == Delta::Action::Delete ? -1 : 0;
    if (qsizetype(after.size()) != expectedRows)
        fail("an accepted SUBMIT left a row count its changes do not add up to");
    if (t->modelled && modelApplies(*t, delta)) {
        const std::optional<Rows> expected = predict(*t, scoped ? QString() : *keyFields, delta);
        if (!expected)
            fail("a SUBMIT the rules refuse was accepted");
        if (!(*expected == after))
            fail("an accepted SUBMIT stored something other than its changes");
    }
    if (!(after == t->base))
        reset(*t);
    return 0;
}
