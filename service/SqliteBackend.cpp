#include "SqliteBackend.h"

#include "FieldTypeCode.h"
#include "ServiceError.h"
#include "Utf8.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <cmath>

using kw::rpc::Column;
using kw::FieldType;
using kw::kCurrencyScale;
using kw::typeCode;
using kw::rpc::RecordSet;
using kw::rpc::Utf8;
using kw::rpc::Value;

namespace kw::service {

namespace {

// How long a writer waits for another connection's lock before giving up (ms).
constexpr int kBusyTimeoutMs = 10000;

[[noreturn]] void raise(sqlite3 *db, const QString &what)
{
    throw ServiceError(QStringLiteral("%1：%2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
}

struct Statement
{
    sqlite3_stmt *stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// Field type code and size from a declared column type, by SQLite's own affinity rules plus the
// names our tables use. 0 means "no declared type": decided from the values.
struct DeclaredType { int type = 0; int size = 0; };

DeclaredType fromDeclaration(const char *decl)
{
    if (!decl || !*decl)
        return {};
    const QString d = QString::fromUtf8(decl).toUpper();
    int size = 0;
    static const QRegularExpression lengthRe(QStringLiteral("\\(\\s*(\\d+)"));
    if (const auto m = lengthRe.match(d); m.hasMatch())
        size = m.captured(1).toInt();
    if (d.contains(u"BOOL"))
        return {typeCode(FieldType::Boolean), 0};
    if (d.contains(u"BIGINT") || d.contains(u"INT8"))
        return {typeCode(FieldType::LargeInt), 0};
    if (d.contains(u"SMALLINT"))
        return {typeCode(FieldType::SmallInt), 0};
    if (d.contains(u"INT"))
        return {typeCode(FieldType::Integer), 0};
    if (d.contains(u"CHAR") || d.contains(u"CLOB") || d.contains(u"TEXT"))
        return {typeCode(FieldType::WideString), size};
    if (d.contains(u"BLOB"))
        return {typeCode(FieldType::Blob), 0};
    if (d.contains(u"REAL") || d.contains(u"FLOA") || d.contains(u"DOUB") || d.contains(u"NUMERIC") || d.contains(u"DECIMAL"))
        return {typeCode(FieldType::Float), 0};
    if (d.contains(u"MONEY") || d.contains(u"CURRENCY"))
        return {typeCode(FieldType::Currency), 0};
    if (d.contains(u"DATETIME") || d.contains(u"TIMESTAMP"))
        return {typeCode(FieldType::DateTime), 0};
    if (d.contains(u"DATE"))
        return {typeCode(FieldType::Date), 0};
    if (d.contains(u"TIME"))
        return {typeCode(FieldType::Time), 0};
    return {typeCode(FieldType::WideString), size};
}

// The declared type of a new column of field type \a type: names fromDeclaration() reads back as the
// same type (or its nearest: every float as 6, every date-time as 11, every blob as 15).
QString sqliteColumnType(int type, int size)
{
    switch (static_cast<FieldType>(type)) {
    case FieldType::String: case FieldType::FixedChar: case FieldType::WideString: case FieldType::FixedWideChar:
        return size > 0 ? QStringLiteral("VARCHAR(%1)").arg(size) : QStringLiteral("TEXT");
    case FieldType::Guid: return QStringLiteral("VARCHAR(38)");
    case FieldType::Memo: case FieldType::FmtMemo: case FieldType::WideMemo: case FieldType::OraClob:
        return QStringLiteral("TEXT");
    case FieldType::SmallInt: case FieldType::ShortInt: case FieldType::Byte: return QStringLiteral("SMALLINT");
    case FieldType::Integer: case FieldType::Word: case FieldType::AutoInc: return QStringLiteral("INTEGER");
    case FieldType::LargeInt: case FieldType::LongWord: return QStringLiteral("BIGINT");
    case FieldType::Boolean: return QStringLiteral("BOOLEAN");
    case FieldType::Float: case FieldType::Extended: case FieldType::Single: return QStringLiteral("DOUBLE");
    case FieldType::BCD: case FieldType::FMTBcd: return QStringLiteral("NUMERIC");
    case FieldType::Currency: return QStringLiteral("CURRENCY");
    case FieldType::Date: return QStringLiteral("DATE");
    case FieldType::Time: return QStringLiteral("TIME");
    case FieldType::DateTime: case FieldType::TimeStamp: case FieldType::OraTimeStamp: case FieldType::TimeStampOffset:
        return QStringLiteral("DATETIME");
    case FieldType::Bytes: case FieldType::VarBytes: case FieldType::Blob: case FieldType::Graphic:
    case FieldType::ParadoxOle: case FieldType::DBaseOle: case FieldType::TypedBinary: case FieldType::OraBlob:
        return QStringLiteral("BLOB");
    default: return {};
    }
}

bool isDateOrTime(int type)
{
    return type == typeCode(FieldType::Date) || type == typeCode(FieldType::Time) || type == typeCode(FieldType::DateTime);
}

int typeOfStorage(int storage)
{
    switch (storage) {
    case SQLITE_INTEGER: return typeCode(FieldType::LargeInt);
    case SQLITE_FLOAT: return typeCode(FieldType::Float);
    case SQLITE_BLOB: return typeCode(FieldType::Blob);
    default: return typeCode(FieldType::WideString);
    }
}

Value dateTimeFromText(const unsigned char *text, int bytes, int type)
{
    const QString s = QString::fromUtf8(reinterpret_cast<const char *>(text), bytes);
    QDateTime dt;
    if (type == typeCode(FieldType::Time)) {
        const QTime t = QTime::fromString(s, Qt::ISODateWithMs);
        if (t.isValid())
            dt = QDateTime(QDate(1970, 1, 1), t, Qt::UTC);
    } else {
        dt = QDateTime::fromString(s, Qt::ISODateWithMs);
        if (!dt.isValid())
            dt = QDateTime::fromString(QString(s).replace(u' ', u'T'), Qt::ISODateWithMs);
        if (dt.isValid())
            dt = QDateTime(dt.date(), dt.time(), Qt::UTC);
    }
    // Text that is no date stays text rather than being lost.
    return dt.isValid() ? Value::dateTime(dt) : Value::text(s);
}

Value cellValue(sqlite3_stmt *stmt, int col, int type)
{
    switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER: {
        const qint64 n = sqlite3_column_int64(stmt, col);
        if (type == typeCode(FieldType::Boolean))
            return Value::boolean(n != 0);
        if (type == typeCode(FieldType::Float))
            return Value::floating(double(n));
        if (type == typeCode(FieldType::Currency))
            return Value::currency(n * kCurrencyScale);
        return Value::integer(n);
    }
    case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(stmt, col);
        if (type == typeCode(FieldType::Currency))
            return Value::currency(qint64(std::llround(d * double(kCurrencyScale))));
        return Value::floating(d);
    }
    case SQLITE_BLOB: {
        const void *data = sqlite3_column_blob(stmt, col);
        return Value::bytes(QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(stmt, col)));
    }
    default: {
        const unsigned char *text = sqlite3_column_text(stmt, col);
        const int bytes = sqlite3_column_bytes(stmt, col);
        if (isDateOrTime(type))
            return dateTimeFromText(text, bytes, type);
        return Value::text(QString::fromUtf8(reinterpret_cast<const char *>(text), bytes));
    }
    }
}

void bind(sqlite3 *db, sqlite3_stmt *stmt, int index, const Value &v)
{
    int rc = SQLITE_OK;
    switch (v.kind()) {
    case Value::Kind::Null:
        rc = sqlite3_bind_null(stmt, index);
        break;
    case Value::Kind::Text: {
        const QByteArray utf8 = v.asText().toUtf8();
        rc = sqlite3_bind_text64(stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    case Value::Kind::String: {
        const QByteArray b = v.asBytes();
        rc = sqlite3_bind_text64(stmt, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    case Value::Kind::Integer:
        rc = sqlite3_bind_int64(stmt, index, v.asInteger());
        break;
    case Value::Kind::Boolean:
        rc = sqlite3_bind_int(stmt, index, v.asBoolean() ? 1 : 0);
        break;
    case Value::Kind::Float:
        rc = sqlite3_bind_double(stmt, index, v.asFloat());
        break;
    case Value::Kind::Currency:
        rc = sqlite3_bind_double(stmt, index, double(v.asInteger()) / double(kCurrencyScale));
        break;
    case Value::Kind::DateTime: {
        const QByteArray text = v.toString().toUtf8();
        rc = sqlite3_bind_text64(stmt, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    case Value::Kind::Bytes: {
        const QByteArray b = v.asBytes();
        rc = sqlite3_bind_blob64(stmt, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
        break;
    }
    default:
        throw ServiceError(QStringLiteral("参数 %1 不是单个值").arg(index));
    }
    if (rc != SQLITE_OK)
        raise(db, QStringLiteral("绑定参数失败"));
}

// Stops a statement that runs past a deadline: SQLite asks the progress handler every few thousand
// steps of its machine, and a non-zero answer interrupts the statement (SQLITE_INTERRUPT).
class TimeLimit
{
public:
    TimeLimit(sqlite3 *db, std::chrono::milliseconds limit) : m_db(db), m_limit(limit)
    {
        if (limit.count() <= 0)
            return;
        m_deadline = std::chrono::steady_clock::now() + limit;
        sqlite3_progress_handler(db, kProgressSteps, &TimeLimit::progress, this);
    }
    ~TimeLimit()
    {
        if (m_limit.count() > 0)
            sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    }
    TimeLimit(const TimeLimit &) = delete;
    TimeLimit &operator=(const TimeLimit &) = delete;

    /// Runs \a work; a failure after the deadline passed is told as the time limit, not as the
    /// interrupted statement SQLite reports.
    template <class Work>
    auto run(Work &&work)
    {
        try {
            return work();
        } catch (const ServiceError &) {
            if (m_expired)
                throw ServiceError(Backend::timeLimitText(m_limit));
            throw;
        }
    }

private:
    static constexpr int kProgressSteps = 4096;

    static int progress(void *self)
    {
        auto *t = static_cast<TimeLimit *>(self);
        if (std::chrono::steady_clock::now() < t->m_deadline)
            return 0;
        t->m_expired = true;
        return 1;
    }

    sqlite3 *m_db;
    std::chrono::milliseconds m_limit;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_expired = false;
};

// The gate that keeps SELECT to one read-only query, decided by SQLite itself, never by reading the
// text: an authorizer that allows only reading while the statement is prepared (and re-prepared while
// it runs), the statement's own read-only flag, and a tail after the first statement that holds
// nothing but blanks and comments.
class ReadOnlyGate
{
public:
    explicit ReadOnlyGate(sqlite3 *db) : m_db(db) { sqlite3_set_authorizer(db, &ReadOnlyGate::authorize, this); }
    ~ReadOnlyGate() { sqlite3_set_authorizer(m_db, nullptr, nullptr); }
    ReadOnlyGate(const ReadOnlyGate &) = delete;
    ReadOnlyGate &operator=(const ReadOnlyGate &) = delete;

    /// Prepares the one statement of \a text into \a s; throws when the text is anything else.
    void prepare(const QByteArray &text, Statement &s)
    {
        const char *tail = nullptr;
        if (sqlite3_prepare_v3(m_db, text.constData(), int(text.size()), 0, &s.stmt, &tail) != SQLITE_OK) {
            if (m_refused)
                throw ServiceError(refusalText());
            raise(m_db, QStringLiteral("查询无法执行"));
        }
        if (!s.stmt)
            throw ServiceError(QStringLiteral("查询为空"));
        // What follows the first statement must compile to nothing: a second statement, or text that
        // is no SQL at all, is refused.
        const char *const end = text.constData() + text.size();
        while (tail && tail < end) {
            Statement rest;
            const char *next = nullptr;
            if (sqlite3_prepare_v3(m_db, tail, int(end - tail), 0, &rest.stmt, &next) != SQLITE_OK || rest.stmt
                || !next || next <= tail)
                throw ServiceError(QStringLiteral("SELECT 只执行一条查询语句"));
            tail = next;
        }
        if (m_refused)
            throw ServiceError(refusalText());
        if (!sqlite3_stmt_readonly(s.stmt) || sqlite3_column_count(s.stmt) == 0)
            throw ServiceError(QStringLiteral("SELECT 只执行只读查询，此语句会修改数据或不返回数据"));
    }

    /// Throws the refusal when the authorizer refused something while the statement ran (a pragma
    /// function asks as it is read, not as it is prepared).
    void checkRefusals() const
    {
        if (m_refused)
            throw ServiceError(refusalText());
    }

private:
    static int authorize(void *self, int action, const char *table, const char *, const char *, const char *)
    {
        switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_FUNCTION:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_UPDATE:
            // A table-valued function (json_each …) is registered on first use, which SQLite asks for
            // as an update of the schema table; a statement that really writes is still refused by
            // its read-only flag below.
            if (table && (qstrcmp(table, "sqlite_master") == 0 || qstrcmp(table, "sqlite_schema") == 0))
                return SQLITE_OK;
            [[fallthrough]];
        default:
            static_cast<ReadOnlyGate *>(self)->m_refused = action;
            return SQLITE_DENY;
        }
    }

    QString refusalText() const
    {
        if (m_refused == SQLITE_PRAGMA || m_refused == SQLITE_ATTACH || m_refused == SQLITE_DETACH)
            return QStringLiteral("SELECT 不执行 PRAGMA、ATTACH 和 DETACH 语句");
        return QStringLiteral("SELECT 只执行只读查询，此语句会修改数据或不返回数据");
    }

    sqlite3 *m_db;
    int m_refused = 0; // the last action refused, 0 when none was
};

void exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        raise(db, QString::fromLatin1(sql));
}

class SqliteTransaction : public SqlTransaction
{
public:
    explicit SqliteTransaction(sqlite3 *db) : m_db(db) {}

    TableInfo tableInfo(const QString &name) override
    {
        TableInfo info;
        {
            Statement s;
            prepare(s, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
            bind(m_db, s.stmt, 1, Value::text(name));
            if (sqlite3_step(s.stmt) != SQLITE_ROW)
                throw ServiceError(QStringLiteral("表 %1 不存在").arg(name));
            info.name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s.stmt, 0)));
        }
        Statement s;
        prepare(s, "SELECT name, pk FROM pragma_table_info(?1) ORDER BY cid");
        bind(m_db, s.stmt, 1, Value::text(info.name));
        QList<std::pair<int, QString>> pk;
        int rc;
        while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
            const QString column = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s.stmt, 0)));
            info.columns.append(column);
            if (const int position = sqlite3_column_int(s.stmt, 1))
                pk.append({position, column});
        }
        if (rc != SQLITE_DONE)
            raise(m_db, QStringLiteral("读取表结构失败"));
        std::sort(pk.begin(), pk.end());
        for (const auto &p : pk)
            info.primaryKey.append(p.second);
        return info;
    }

    qint64 execute(const QString &sql, const QList<Value> &params) override
    {
        Statement s;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &s.stmt, nullptr) != SQLITE_OK)
            raise(m_db, QStringLiteral("语句无法执行"));
        for (int i = 0; i < params.size(); ++i)
            bind(m_db, s.stmt, i + 1, params.at(i));
        int rc;
        while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE)
            raise(m_db, QStringLiteral("语句执行失败"));
        return sqlite3_changes64(m_db);
    }

    QString placeholder(int index) const override { return QStringLiteral("?%1").arg(index); }

    bool nameTaken(const QString &name) override
    {
        Statement s;
        prepare(s, "SELECT 1 FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE");
        bind(m_db, s.stmt, 1, Value::text(name));
        const int rc = sqlite3_step(s.stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            raise(m_db, QStringLiteral("读取表结构失败"));
        return rc == SQLITE_ROW;
    }

    QString columnType(int typeCode, int size) const override { return sqliteColumnType(typeCode, size); }

private:
    void prepare(Statement &s, const char *sql)
    {
        if (sqlite3_prepare_v2(m_db, sql, -1, &s.stmt, nullptr) != SQLITE_OK)
            raise(m_db, QStringLiteral("读取表结构失败"));
    }

    sqlite3 *m_db;
};

} // namespace

SqliteBackend::Connection::~Connection()
{
    sqlite3_close_v2(db);
}

SqliteBackend::SqliteBackend(const QString &path, int connections)
    : m_path(path),
      m_pool(path == u":memory:" ? 1 : qMax(1, connections), [this] { return openConnection(); })
{
    // Open one connection now so a bad path fails at start-up, not at the first call.
    auto first = m_pool.acquire();
    if (m_path != u":memory:") {
        exec(first->db, "PRAGMA journal_mode=WAL");
        struct stat st{};
        if (::stat(m_path.toUtf8().constData(), &st) == 0) {
            m_device = st.st_dev;
            m_inode = st.st_ino;
        }
    }
}

// Open connections keep reading and writing a file that was moved, removed or replaced, while what
// they write would be lost to the next start: the health check looks for the file where it was opened.
void SqliteBackend::checkHealth()
{
    Backend::checkHealth();
    if (m_inode == 0)
        return;
    struct stat st{};
    if (::stat(m_path.toUtf8().constData(), &st) != 0)
        throw HealthFailure(QStringLiteral("the database file is no longer where the service opened it"));
    if (quint64(st.st_dev) != m_device || quint64(st.st_ino) != m_inode)
        throw HealthFailure(QStringLiteral("the database file was replaced since the service opened it"));
}

SqliteBackend::~SqliteBackend() = default;

std::unique_ptr<SqliteBackend::Connection> SqliteBackend::openConnection()
{
    auto c = std::make_unique<Connection>();
    const QByteArray path = m_path.toUtf8();
    // No URI file names: the path is a plain file name and cannot switch on other options.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.constData(), &c->db, flags, nullptr) != SQLITE_OK) {
        const QString message = c->db ? QString::fromUtf8(sqlite3_errmsg(c->db)) : QStringLiteral("out of memory");
        throw ServiceError(QStringLiteral("无法打开数据库 %1：%2").arg(m_path, message));
    }
    sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
    exec(c->db, "PRAGMA foreign_keys=ON");
    return c;
}

QList<Column> SqliteBackend::selectBlocks(const QString &sql, const QList<Value> &params, qsizetype maxRows, qsizetype blockRows,
                                          const BlockSink &sink)
{
    auto lease = m_pool.acquire();
    sqlite3 *db = lease->db;
    TimeLimit limit(db, callTimeLimit());
    return limit.run([&] { return selectOn(db, sql, params, maxRows, blockRows, sink); });
}

QList<Column> SqliteBackend::selectOn(sqlite3 *db, const QString &sql, const QList<Value> &params, qsizetype maxRows,
                                      qsizetype blockRows, const BlockSink &sink)
{
    const QByteArray text = sql.toUtf8();
    Statement s;
    // This is the gate that keeps SELECT read-only: a statement that could write is never stepped.
    ReadOnlyGate gate(db);
    gate.prepare(text, s);
    if (params.size() != sqlite3_bind_parameter_count(s.stmt))
        throw ServiceError(QStringLiteral("查询的参数个数不符"));
    for (int i = 0; i < params.size(); ++i)
        bind(db, s.stmt, i + 1, params.at(i));

    const int n = sqlite3_column_count(s.stmt);
    QList<Column> columns;
    QList<bool> inferType, inferSize;
    for (int c = 0; c < n; ++c) {
        Column col;
        col.name = QString::fromUtf8(sqlite3_column_name(s.stmt, c));
        const DeclaredType d = fromDeclaration(sqlite3_column_decltype(s.stmt, c));
        col.type = d.type;
        col.size = d.size;
        const char *table = sqlite3_column_table_name(s.stmt, c);
        const char *origin = sqlite3_column_origin_name(s.stmt, c);
        int notNull = 0, primaryKey = 0, autoinc = 0;
        if (table && origin
            && sqlite3_table_column_metadata(db, sqlite3_column_database_name(s.stmt, c), table, origin,
                                             nullptr, nullptr, &notNull, &primaryKey, &autoinc) == SQLITE_OK)
            col.required = notNull != 0;
        inferType.append(d.type == 0);
        inferSize.append(d.size == 0);
        columns.append(col);
    }
    std::vector<int> types(static_cast<size_t>(n));
    std::vector<int> widest(static_cast<size_t>(n), 1);
    for (int c = 0; c < n; ++c)
        types[size_t(c)] = columns[c].type;

    RecordSet block(columns);
    qsizetype total = 0;
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        if (total++ >= maxRows)
            throw ServiceError(QStringLiteral("查询结果超过 %1 行的上限").arg(maxRows));
        if (block.rowCount() == blockRows) {
            // The next block is sized like this one, so its cells and text are not copied as they grow.
            const qsizetype heap = block.heapSize();
            sink(std::move(block));
            block = RecordSet(columns);
            block.reserve(blockRows, heap + heap / 8);
        }
        const qsizetype row = block.appendRow();
        for (int c = 0; c < n; ++c) {
            const int storage = sqlite3_column_type(s.stmt, c);
            if (inferType[c] && storage != SQLITE_NULL) {
                types[size_t(c)] = typeOfStorage(storage);
                inferType[c] = false;
            }
            const int type = types[size_t(c)];
            if (storage == SQLITE_TEXT && !isDateOrTime(type)) {
                // Text goes into the record set as the UTF-8 SQLite holds; bytes that are not UTF-8
                // (written by some other tool) are repaired rather than sent as broken text.
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s.stmt, c));
                const QByteArrayView bytes(text, sqlite3_column_bytes(s.stmt, c));
                if (Utf8::isValid(bytes))
                    block.setBytes(row, c, Value::Kind::Text, bytes);
                else
                    block.setBytes(row, c, Value::Kind::Text, QString::fromUtf8(bytes).toUtf8());
                // A text column without a declared length is as wide as its widest value.
                if (inferSize[c])
                    widest[size_t(c)] = qMax(widest[size_t(c)], int(QString::fromUtf8(bytes).size()));
                continue;
            }
            const Value v = cellValue(s.stmt, c, type);
            if (!v.isNull())
                block.setValue(row, c, v);
        }
    }
    if (rc != SQLITE_DONE) {
        gate.checkRefusals();
        raise(db, QStringLiteral("查询执行失败"));
    }
    if (block.rowCount() > 0)
        sink(std::move(block));

    for (int c = 0; c < n; ++c) {
        columns[c].type = types[size_t(c)] == typeCode(FieldType::Unknown) ? typeCode(FieldType::WideString) : types[size_t(c)];
        if (columns[c].type == typeCode(FieldType::WideString) && inferSize[c])
            columns[c].size = widest[size_t(c)];
    }
    return columns;
}

QList<Backend::ColumnOrigin> SqliteBackend::columnOrigins(const QString &sql)
{
    auto lease = m_pool.acquire();
    sqlite3 *db = lease->db;
    Statement s;
    ReadOnlyGate gate(db);
    gate.prepare(sql.toUtf8(), s);
    QList<ColumnOrigin> origins;
    for (int c = 0; c < sqlite3_column_count(s.stmt); ++c) {
        const char *table = sqlite3_column_table_name(s.stmt, c);
        const char *column = sqlite3_column_origin_name(s.stmt, c);
        origins.append(table && column ? ColumnOrigin{QString::fromUtf8(table), QString::fromUtf8(column)} : ColumnOrigin{});
    }
    return origins;
}

void SqliteBackend::runScript(const QString &sql)
{
    auto lease = m_pool.acquire();
    sqlite3 *db = lease->db;
    exec(db, "BEGIN IMMEDIATE");
    // A failing statement may already have ended the transaction itself; roll back only what is open.
    auto rollback = qScopeGuard([db] {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    });
    const QByteArray text = sql.toUtf8();
    TimeLimit limit(db, callTimeLimit());
    limit.run([&] {
        char *error = nullptr;
        if (sqlite3_exec(db, text.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(db));
            sqlite3_free(error);
            throw ServiceError(QStringLiteral("语句执行失败：%1").arg(message));
        }
    });
    if (!sqlite3_get_autocommit(db))
        exec(db, "COMMIT");
    rollback.dismiss();
}

void SqliteBackend::transaction(const std::function<void(SqlTransaction &)> &work)
{
    auto lease = m_pool.acquire();
    sqlite3 *db = lease->db;
    exec(db, "BEGIN IMMEDIATE");
    auto rollback = qScopeGuard([db] { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); });
    SqliteTransaction tx(db);
    TimeLimit limit(db, callTimeLimit());
    limit.run([&] { work(tx); });
    exec(db, "COMMIT");
    rollback.dismiss();
}

} // namespace kw::service
