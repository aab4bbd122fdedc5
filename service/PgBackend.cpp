#include "PgBackend.h"

#include "FieldTypeCode.h"
#include "ServiceError.h"

#include <libpq-fe.h>

#include <QDateTime>
#include <QScopeGuard>

#include <chrono>
#include <memory>

using kw::rpc::Column;
using kw::FieldType;
using kw::typeCode;
using kw::rpc::RecordSet;
using kw::rpc::Value;

namespace kw::service {

namespace {

// Type OIDs of the built-in types we map (pg_type.dat).
enum : Oid {
    kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
    kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
    kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700,
};

struct Result
{
    PGresult *res = nullptr;
    explicit Result(PGresult *r) : res(r) {}
    ~Result() { PQclear(res); }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
};

QString errorText(pg_conn *conn, const PGresult *res)
{
    const char *primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return QString::fromUtf8(primary ? primary : PQerrorMessage(conn)).trimmed();
}

// The time limit of the call this thread serves, for the text of a statement stopped at it.
thread_local std::chrono::milliseconds tl_callTimeLimit{0};

// Whether the server stopped the statement as query_canceled (57014). The service sends no cancel
// requests, so that is its statement_timeout, the call's time limit. The message cannot tell: the
// server words it in the language of its lc_messages.
bool stoppedAtTimeLimit(const PGresult *r)
{
    const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return state && qstrcmp(state, "57014") == 0;
}

void check(pg_conn *conn, const Result &r, const QString &what)
{
    const ExecStatusType st = PQresultStatus(r.res);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
        return;
    if (stoppedAtTimeLimit(r.res))
        throw ServiceError(Backend::timeLimitText(tl_callTimeLimit));
    throw ServiceError(QStringLiteral("%1：%2").arg(what, errorText(conn, r.res)));
}

void command(pg_conn *conn, const char *sql)
{
    Result r(PQexec(conn, sql));
    check(conn, r, QString::fromLatin1(sql));
}

struct ColumnType { int type; int size; };

// The declared type of a new column of field type \a type: types columnType() reads back as the same
// field type (or its nearest: every float as 6, every date-time as 11, every blob as 15).
QString pgColumnType(int type, int size)
{
    switch (static_cast<FieldType>(type)) {
    case FieldType::String: case FieldType::FixedChar: case FieldType::WideString: case FieldType::FixedWideChar:
        return size > 0 ? QStringLiteral("varchar(%1)").arg(size) : QStringLiteral("text");
    case FieldType::Guid: return QStringLiteral("varchar(38)");
    case FieldType::Memo: case FieldType::FmtMemo: case FieldType::WideMemo: case FieldType::OraClob:
        return QStringLiteral("text");
    case FieldType::SmallInt: case FieldType::ShortInt: case FieldType::Byte: return QStringLiteral("smallint");
    case FieldType::Integer: case FieldType::Word: case FieldType::AutoInc: return QStringLiteral("integer");
    case FieldType::LargeInt: case FieldType::LongWord: return QStringLiteral("bigint");
    case FieldType::Boolean: return QStringLiteral("boolean");
    case FieldType::Float: case FieldType::Extended: return QStringLiteral("double precision");
    case FieldType::Single: return QStringLiteral("real");
    case FieldType::BCD: case FieldType::FMTBcd: return QStringLiteral("numeric");
    // Four decimals, as the client keeps money.
    case FieldType::Currency: return QStringLiteral("numeric(19,4)");
    case FieldType::Date: return QStringLiteral("date");
    case FieldType::Time: return QStringLiteral("time");
    case FieldType::DateTime: case FieldType::TimeStamp: case FieldType::OraTimeStamp: case FieldType::TimeStampOffset:
        return QStringLiteral("timestamp");
    case FieldType::Bytes: case FieldType::VarBytes: case FieldType::Blob: case FieldType::Graphic:
    case FieldType::ParadoxOle: case FieldType::DBaseOle: case FieldType::TypedBinary: case FieldType::OraBlob:
        return QStringLiteral("bytea");
    default: return {};
    }
}

ColumnType columnType(Oid oid, int typmod)
{
    switch (oid) {
    case kBool: return {typeCode(FieldType::Boolean), 0};
    case kInt2: return {typeCode(FieldType::SmallInt), 0};
    case kInt4: case kOid: return {typeCode(FieldType::Integer), 0};
    case kInt8: return {typeCode(FieldType::LargeInt), 0};
    case kFloat4: case kFloat8: return {typeCode(FieldType::Float), 0};
    case kNumeric: {
        // numeric(p, 0) with p ≤ 18 holds whole numbers that fit 64 bits: keep them exact.
        if (typmod >= 4) {
            const int precision = ((typmod - 4) >> 16) & 0xffff;
            const int scale = (typmod - 4) & 0xffff;
            if (scale == 0 && precision <= 18)
                return {typeCode(FieldType::LargeInt), 0};
        }
        return {typeCode(FieldType::Float), 0};
    }
    case kBytea: return {typeCode(FieldType::Blob), 0};
    case kDate: return {typeCode(FieldType::Date), 0};
    case kTime: return {typeCode(FieldType::Time), 0};
    case kTimestamp: case kTimestampTz: return {typeCode(FieldType::DateTime), 0};
    case kVarchar: case kBpchar: return {typeCode(FieldType::WideString), typmod >= 4 ? typmod - 4 : 0};
    default: return {typeCode(FieldType::WideString), 0};
    }
}

Value cellValue(const char *text, int length, Oid oid, int type)
{
    const QByteArray raw = QByteArray::fromRawData(text, length);
    switch (static_cast<FieldType>(type)) {
    case FieldType::Boolean:
        return Value::boolean(length > 0 && text[0] == 't');
    case FieldType::SmallInt: case FieldType::Integer: case FieldType::LargeInt: {
        bool ok = false;
        const qint64 n = raw.toLongLong(&ok);
        return ok ? Value::integer(n) : Value::text(QString::fromUtf8(raw));
    }
    case FieldType::Float: {
        bool ok = false;
        const double d = raw.toDouble(&ok);
        return ok ? Value::floating(d) : Value::text(QString::fromUtf8(raw));
    }
    case FieldType::Blob:
        // Text format of bytea is "\x" followed by hex digits.
        if (raw.startsWith("\\x"))
            return Value::bytes(QByteArray::fromHex(raw.mid(2)));
        return Value::bytes(QByteArray(raw));
    case FieldType::Date: case FieldType::Time: case FieldType::DateTime: {
        QString s = QString::fromUtf8(raw);
        QDateTime dt;
        if (type == typeCode(FieldType::Time)) {
            const QTime t = QTime::fromString(s.left(12), Qt::ISODateWithMs);
            if (t.isValid())
                dt = QDateTime(QDate(1970, 1, 1), t, Qt::UTC);
        } else {
            if (oid == kTimestampTz) {
                // The wall-clock part as the session's zone shows it; the offset is dropped.
                const qsizetype sign = qMax(s.lastIndexOf(u'+'), s.lastIndexOf(u'-'));
                if (sign > 10)
                    s.truncate(sign);
            }
            s.replace(u' ', u'T');
            if (s.size() > 23)
                s.truncate(23);
            dt = QDateTime::fromString(s, Qt::ISODateWithMs);
            if (!dt.isValid())
                dt = QDateTime(QDate::fromString(s.left(10), Qt::ISODate), QTime(0, 0), Qt::UTC);
            if (dt.isValid())
                dt = QDateTime(dt.date(), dt.time(), Qt::UTC);
        }
        return dt.isValid() ? Value::dateTime(dt) : Value::text(QString::fromUtf8(raw));
    }
    default:
        return Value::text(QString::fromUtf8(raw));
    }
}

// Parameters travel as text, except bytes, which travel in binary so no escaping is involved.
struct Params
{
    std::vector<QByteArray> storage;
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;

    explicit Params(const QList<Value> &params)
    {
        storage.reserve(size_t(params.size()));
        for (const Value &v : params) {
            int format = 0;
            QByteArray text;
            bool isNull = false;
            switch (v.kind()) {
            case Value::Kind::Null: isNull = true; break;
            case Value::Kind::Text: text = v.asText().toUtf8(); break;
            case Value::Kind::String: text = v.asBytes(); break;
            case Value::Kind::Integer: text = QByteArray::number(v.asInteger()); break;
            case Value::Kind::Boolean: text = v.asBoolean() ? "true" : "false"; break;
            case Value::Kind::Float: text = QByteArray::number(v.asFloat(), 'g', 17); break;
            case Value::Kind::Currency: text = v.toString().toUtf8(); break;
            case Value::Kind::DateTime: text = v.asDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8(); break;
            case Value::Kind::Bytes: text = v.asBytes(); format = 1; break;
            default: throw ServiceError(QStringLiteral("参数 %1 不是单个值").arg(storage.size() + 1));
            }
            storage.push_back(text);
            values.push_back(isNull ? nullptr : storage.back().constData());
            lengths.push_back(int(storage.back().size()));
            formats.push_back(format);
        }
    }
};

class PgTransaction : public SqlTransaction
{
public:
    explicit PgTransaction(pg_conn *conn) : m_conn(conn) {}

    TableInfo tableInfo(const QString &name) override
    {
        TableInfo info;
        const QByteArray n = name.toUtf8();
        const char *p1[] = {n.constData()};
        // An exact match first, so "USER_INFO" and "user_info" can both exist; else any letter case.
        Result t(PQexecParams(m_conn,
            "SELECT c.oid::text, c.relname FROM pg_class c "
            "WHERE c.relkind IN ('r','p') AND pg_table_is_visible(c.oid) AND lower(c.relname) = lower($1) "
            "ORDER BY (c.relname = $1) DESC, c.relname LIMIT 1",
            1, nullptr, p1, nullptr, nullptr, 0));
        check(m_conn, t, QStringLiteral("读取表结构失败"));
        if (PQntuples(t.res) != 1)
            throw ServiceError(QStringLiteral("表 %1 不存在").arg(name));
        const QByteArray oid(PQgetvalue(t.res, 0, 0));
        info.name = QString::fromUtf8(PQgetvalue(t.res, 0, 1));
        const char *p2[] = {oid.constData()};
        Result c(PQexecParams(m_conn,
            "SELECT attname FROM pg_attribute WHERE attrelid = $1::oid AND attnum > 0 AND NOT attisdropped "
            "ORDER BY attnum", 1, nullptr, p2, nullptr, nullptr, 0));
        check(m_conn, c, QStringLiteral("读取表结构失败"));
        for (int i = 0; i < PQntuples(c.res); ++i)
            info.columns.append(QString::fromUtf8(PQgetvalue(c.res, i, 0)));
        Result k(PQexecParams(m_conn,
            "SELECT a.attname FROM pg_index i "
            "JOIN LATERAL unnest(i.indkey) WITH ORDINALITY AS k(attnum, pos) ON true "
            "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
            "WHERE i.indrelid = $1::oid AND i.indisprimary ORDER BY k.pos",
            1, nullptr, p2, nullptr, nullptr, 0));
        check(m_conn, k, QStringLiteral("读取表结构失败"));
        for (int i = 0; i < PQntuples(k.res); ++i)
            info.primaryKey.append(QString::fromUtf8(PQgetvalue(k.res, i, 0)));
        return info;
    }

    qint64 execute(const QString &sql, const QList<Value> &params) override
    {
        Params p(params);
        const QByteArray text = sql.toUtf8();
        Result r(PQexecParams(m_conn, text.constData(), int(params.size()), nullptr, p.values.data(),
                              p.lengths.data(), p.formats.data(), 0));
        check(m_conn, r, QStringLiteral("语句执行失败"));
        const char *tuples = PQcmdTuples(r.res);
        return tuples && *tuples ? QByteArray(tuples).toLongLong() : 0;
    }

    QString placeholder(int index) const override { return QStringLiteral("$%1").arg(index); }

    bool nameTaken(const QString &name) override
    {
        const QByteArray n = name.toUtf8();
        const char *p[] = {n.constData()};
        // Tables, views, sequences and indexes share one name space per schema; the new table goes into
        // the first schema of the search path.
        Result r(PQexecParams(m_conn,
            "SELECT 1 FROM pg_class c WHERE lower(c.relname) = lower($1) "
            "AND (pg_table_is_visible(c.oid) OR c.relnamespace = current_schema()::regnamespace) LIMIT 1",
            1, nullptr, p, nullptr, nullptr, 0));
        check(m_conn, r, QStringLiteral("读取表结构失败"));
        return PQntuples(r.res) > 0;
    }

    QString columnType(int typeCode, int size) const override { return pgColumnType(typeCode, size); }

    // PostgreSQL folds unquoted names to lower case (ASCII letters only), so "select ID from t" reads
    // the column "id".
    QString newIdentifier(const QString &name) const override
    {
        QString folded = name;
        for (QChar &c : folded) {
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + (u'a' - u'A'));
        }
        return folded;
    }

private:
    pg_conn *m_conn;
};

// Ends a failed transaction; a connection that broke on the way is not given back to the pool.
void rollBack(ConnectionPool<PgBackend::Connection>::Lease &lease, pg_conn *conn)
{
    Result r(PQexec(conn, "ROLLBACK"));
    if (PQstatus(conn) != CONNECTION_OK)
        lease.discard();
}

// Puts a connection back as it was opened, whatever the statements it ran did to the session
// (settings such as search_path, advisory locks, temporary tables, prepared statements): the next
// call on it, maybe another school's login, must not see any of that. The settings the service
// needs are startup options of the connection, which DISCARD ALL keeps. A connection that cannot be
// reset is not given back to the pool.
void resetSession(ConnectionPool<PgBackend::Connection>::Lease &lease, pg_conn *conn)
{
    if (PQtransactionStatus(conn) != PQTRANS_IDLE)
        Result(PQexec(conn, "ROLLBACK"));
    Result r(PQexec(conn, "DISCARD ALL"));
    if (PQstatus(conn) != CONNECTION_OK || PQresultStatus(r.res) != PGRES_COMMAND_OK)
        lease.discard();
}

// "BEGIN …" with the call's time limit set for this transaction only.
QByteArray begin(const char *mode, std::chrono::milliseconds limit)
{
    return QByteArray(mode) + "; SET LOCAL statement_timeout = " + QByteArray::number(qMax<qint64>(0, limit.count()));
}

// Sets the time limit that the text of a stopped statement names, for one call of this thread.
class CallTimeLimitScope
{
public:
    explicit CallTimeLimitScope(std::chrono::milliseconds limit) { tl_callTimeLimit = limit; }
    ~CallTimeLimitScope() { tl_callTimeLimit = std::chrono::milliseconds(0); }
};

} // namespace

PgBackend::Connection::~Connection()
{
    PQfinish(conn);
}

PgBackend::PgBackend(const QString &url, int connections)
    : m_url(url.toUtf8()), m_pool(qMax(1, connections), [this] { return openConnection(); })
{
    // Connect once now so a bad URL fails at start-up, not at the first call.
    auto first = m_pool.acquire();
}

PgBackend::~PgBackend() = default;

std::unique_ptr<PgBackend::Connection> PgBackend::openConnection()
{
    auto c = std::make_unique<Connection>();
    // The session settings the service relies on are startup options, added to any the URL gives, so
    // that resetting the session (DISCARD ALL) keeps them.
    QByteArray options;
    char *parseError = nullptr;
    if (PQconninfoOption *parsed = PQconninfoParse(m_url.constData(), &parseError)) {
        for (PQconninfoOption *o = parsed; o->keyword; ++o) {
            if (qstrcmp(o->keyword, "options") == 0 && o->val)
                options = QByteArray(o->val) + ' ';
        }
        PQconninfoFree(parsed);
    }
    PQfreemem(parseError);
    options += "-c DateStyle=ISO,YMD -c client_encoding=UTF8";
    const char *keywords[] = {"dbname", "options", nullptr};
    const char *values[] = {m_url.constData(), options.constData(), nullptr};
    c->conn = PQconnectdbParams(keywords, values, 1);
    if (!c->conn || PQstatus(c->conn) != CONNECTION_OK)
        throw ServiceError(QStringLiteral("无法连接数据库：%1").arg(c->conn ? errorText(c->conn, nullptr) : QStringLiteral("out of memory")));
    if (PQsetClientEncoding(c->conn, "UTF8") != 0)
        throw ServiceError(QStringLiteral("无法连接数据库：%1").arg(errorText(c->conn, nullptr)));
    return c;
}

bool PgBackend::columnRequired(pg_conn *conn, unsigned table, int column)
{
    const quint64 key = (quint64(table) << 16) | quint64(column & 0xffff);
    {
        std::lock_guard lock(m_requiredMutex);
        if (auto it = m_required.constFind(key); it != m_required.cend())
            return *it;
    }
    const QByteArray t = QByteArray::number(table), c = QByteArray::number(column);
    const char *params[] = {t.constData(), c.constData()};
    Result r(PQexecParams(conn, "SELECT attnotnull FROM pg_attribute WHERE attrelid = $1::oid AND attnum = $2::int2",
                          2, nullptr, params, nullptr, nullptr, 0));
    const bool required = PQresultStatus(r.res) == PGRES_TUPLES_OK && PQntuples(r.res) == 1
                       && PQgetvalue(r.res, 0, 0)[0] == 't';
    std::lock_guard lock(m_requiredMutex);
    m_required.insert(key, required);
    return required;
}

QList<Column> PgBackend::selectBlocks(const QString &sql, const QList<Value> &params, qsizetype maxRows, qsizetype blockRows,
                                      const BlockSink &sink)
{
    auto lease = m_pool.acquire();
    pg_conn *conn = lease->conn;
    if (PQstatus(conn) != CONNECTION_OK)
        PQreset(conn);
    // The gate that keeps SELECT read-only: a READ ONLY transaction refuses every write, and a cursor
    // accepts only a query, one statement, so nothing can be appended after it. The transaction is
    // always rolled back and the session reset, so not even a setting outlives the call.
    const std::chrono::milliseconds limit = callTimeLimit();
    const CallTimeLimitScope limitScope(limit);
    const auto started = std::chrono::steady_clock::now();
    command(conn, begin("BEGIN READ ONLY", limit).constData());
    auto rollback = qScopeGuard([&lease, conn] { resetSession(lease, conn); });
    const QByteArray declare = "DECLARE kw_select NO SCROLL CURSOR FOR " + sql.toUtf8();
    // The cursor's query takes its values as bound parameters, like any other statement.
    Params p(params);
    Result d(PQexecParams(conn, declare.constData(), int(params.size()), nullptr, p.values.data(), p.lengths.data(),
                          p.formats.data(), 0));
    check(conn, d, QStringLiteral("查询无法执行"));
    // Rows come a block at a time, so neither side holds more than the answer itself.
    const QByteArray fetch = "FETCH FORWARD " + QByteArray::number(qMax<qsizetype>(1, blockRows)) + " FROM kw_select";
    QList<Column> columns;
    std::vector<Oid> oids;
    std::vector<int> widest;
    qsizetype total = 0;
    for (bool first = true;; first = false) {
        Result r(PQexec(conn, fetch.constData()));
        check(conn, r, QStringLiteral("查询执行失败"));
        const int rows = PQntuples(r.res);
        const int n = PQnfields(r.res);
        if (first) {
            oids.resize(size_t(n));
            widest.assign(size_t(n), 1);
            for (int c = 0; c < n; ++c) {
                oids[size_t(c)] = PQftype(r.res, c);
                const ColumnType ct = columnType(oids[size_t(c)], PQfmod(r.res, c));
                Column col{QString::fromUtf8(PQfname(r.res, c)), ct.type, ct.size, false};
                if (const Oid table = PQftable(r.res, c); table != InvalidOid)
                    col.required = columnRequired(conn, table, PQftablecol(r.res, c));
                columns.append(col);
            }
        }
        if (rows == 0)
            break;
        // statement_timeout counts each FETCH on its own; the call as a whole has the limit.
        if (limit.count() > 0 && std::chrono::steady_clock::now() - started > limit)
            throw ServiceError(timeLimitText(limit));
        total += rows;
        if (total > maxRows)
            throw ServiceError(QStringLiteral("查询结果超过 %1 行的上限").arg(maxRows));
        RecordSet block(columns);
        block.reserve(rows);
        for (int row = 0; row < rows; ++row) {
            block.appendRow();
            for (int c = 0; c < n; ++c) {
                if (PQgetisnull(r.res, row, c))
                    continue;
                const Value v = cellValue(PQgetvalue(r.res, row, c), PQgetlength(r.res, row, c), oids[size_t(c)], columns[c].type);
                if (v.kind() == Value::Kind::Text)
                    widest[size_t(c)] = qMax(widest[size_t(c)], int(v.asText().size()));
                block.setValue(row, c, v);
            }
        }
        sink(std::move(block));
        if (rows < blockRows)
            break;
    }
    for (int c = 0; c < columns.size(); ++c) {
        if (columns[c].type == typeCode(FieldType::WideString) && columns[c].size == 0)
            columns[c].size = widest[size_t(c)];
    }
    return columns;
}

QList<Backend::ColumnOrigin> PgBackend::columnOrigins(const QString &sql)
{
    auto lease = m_pool.acquire();
    pg_conn *conn = lease->conn;
    if (PQstatus(conn) != CONNECTION_OK)
        PQreset(conn);
    // Prepared, never executed, and inside a READ ONLY transaction all the same.
    const CallTimeLimitScope limitScope(callTimeLimit());
    command(conn, begin("BEGIN READ ONLY", callTimeLimit()).constData());
    auto rollback = qScopeGuard([&lease, conn] { resetSession(lease, conn); });
    const QByteArray text = sql.toUtf8();
    Result prepared(PQprepare(conn, "", text.constData(), 0, nullptr));
    check(conn, prepared, QStringLiteral("查询无法执行"));
    Result described(PQdescribePrepared(conn, ""));
    check(conn, described, QStringLiteral("查询无法执行"));
    const int n = PQnfields(described.res);
    if (n == 0)
        throw ServiceError(QStringLiteral("只执行只读查询，此语句不返回数据"));
    QList<ColumnOrigin> origins;
    for (int c = 0; c < n; ++c) {
        const Oid table = PQftable(described.res, c);
        const int column = PQftablecol(described.res, c);
        if (table == InvalidOid || column <= 0) {
            origins.append(ColumnOrigin{});
            continue;
        }
        const QByteArray t = QByteArray::number(table), a = QByteArray::number(column);
        const char *params[] = {t.constData(), a.constData()};
        Result r(PQexecParams(conn,
            "SELECT c.relname, a.attname FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid "
            "WHERE c.oid = $1::oid AND a.attnum = $2::int2", 2, nullptr, params, nullptr, nullptr, 0));
        check(conn, r, QStringLiteral("读取表结构失败"));
        origins.append(PQntuples(r.res) == 1
                           ? ColumnOrigin{QString::fromUtf8(PQgetvalue(r.res, 0, 0)), QString::fromUtf8(PQgetvalue(r.res, 0, 1))}
                           : ColumnOrigin{});
    }
    return origins;
}

void PgBackend::runScript(const QString &sql)
{
    auto lease = m_pool.acquire();
    pg_conn *conn = lease->conn;
    if (PQstatus(conn) != CONNECTION_OK)
        PQreset(conn);
    // One query message runs all its statements in one implicit transaction, under the call's time
    // limit; whatever they do to the session is undone before the connection goes back.
    const CallTimeLimitScope limitScope(callTimeLimit());
    command(conn, ("SET statement_timeout = " + QByteArray::number(qMax<qint64>(0, callTimeLimit().count()))).constData());
    auto reset = qScopeGuard([&lease, conn] { resetSession(lease, conn); });
    const QByteArray text = sql.toUtf8();
    PGresult *last = nullptr;
    if (!PQsendQuery(conn, text.constData()))
        throw ServiceError(QStringLiteral("语句执行失败：%1").arg(errorText(conn, nullptr)));
    QString failure;
    while (PGresult *r = PQgetResult(conn)) {
        const ExecStatusType st = PQresultStatus(r);
        if (failure.isEmpty() && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) {
            failure = stoppedAtTimeLimit(r) ? timeLimitText(callTimeLimit())
                          : QStringLiteral("语句执行失败：%1").arg(errorText(conn, r));
        }
        PQclear(last);
        last = r;
    }
    PQclear(last);
    if (!failure.isEmpty())
        throw ServiceError(failure);
}

void PgBackend::transaction(const std::function<void(SqlTransaction &)> &work)
{
    auto lease = m_pool.acquire();
    pg_conn *conn = lease->conn;
    if (PQstatus(conn) != CONNECTION_OK)
        PQreset(conn);
    const CallTimeLimitScope limitScope(callTimeLimit());
    command(conn, begin("BEGIN", callTimeLimit()).constData());
    auto rollback = qScopeGuard([&lease, conn] { rollBack(lease, conn); });
    PgTransaction tx(conn);
    work(tx);
    command(conn, "COMMIT");
    rollback.dismiss();
}

} // namespace kw::service
