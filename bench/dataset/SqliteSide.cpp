/*
 * Benchmark wrappers over the SQLite C API, each holding a private in-memory database.
 * SqliteStudents creates table t from kStudentColumns, bulk-inserts student rows in one
 * transaction, and can then index the kh column, look rows up by ticket, list rowids in ticket
 * order and report the database size. SqliteKeyed loads keys as INTEGER or REAL values and looks
 * them up by position. SqliteStatement finalizes its prepared statement when it leaves scope.
 * Every unexpected SQLite result code goes through check() and fail() and becomes a
 * std::runtime_error. Lookups need load() to have run first.
 */
#include "SqliteSide.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace kw::bench {

namespace {

[[noreturn]] void fail(sqlite3 *db, const std::string &what)
{
    // A null handle is reported as out of memory, the case in which sqlite3_open leaves no handle
    // to ask for a message.
    throw std::runtime_error("SQLite: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void check(sqlite3 *db, int rc, int expected, const char *what)
{
    if (rc != expected)
        fail(db, what);
}

} // namespace

SqliteStatement::SqliteStatement(sqlite3 *db, const char *sql)
{
    // The SQL text doubles as the error label, so a failure names the statement; -1 reads up to
    // the terminating NUL.
    check(db, sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr), SQLITE_OK, sql);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

SqliteStudents::SqliteStudents()
{
    // A failed open can still return a handle, which must be closed; closing a null handle does
    // nothing.
    if (sqlite3_open(":memory:", &m_db) != SQLITE_OK) {
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw std::runtime_error("SQLite: cannot open an in-memory database: " + message);
    }
}

SqliteStudents::~SqliteStudents()
{
    sqlite3_close(m_db);
}

void SqliteStudents::exec(const char *sql)
{
    check(m_db, sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK, sql);
}

qint64 SqliteStudents::pragma(const char *name)
{
    const std::string sql = std::string("PRAGMA ") + name;
    SqliteStatement stmt(m_db, sql.c_str());
    check(m_db, sqlite3_step(stmt.handle()), SQLITE_ROW, sql.c_str());
    // Returns the first column of the first row, for example the number of pages for "page_count".
    return sqlite3_column_int64(stmt.handle(), 0);
}

void SqliteStudents::load(const StudentRows &rows, const std::vector<qint64> *order)
{
    std::string create = "CREATE TABLE t(";
    std::string insert = "INSERT INTO t VALUES(";
    for (int c = 0; c < kStudentColumnCount; ++c) {
        const StudentColumn &col = kStudentColumns[size_t(c)];
        // For a text column a followed by an integer column b, this builds "CREATE TABLE t(a TEXT,
        // b INTEGER)" and "INSERT INTO t VALUES(?, ?)".
        create += std::string(c ? ", " : "") + col.name + (col.integer ? " INTEGER" : " TEXT");
        insert += c ? ", ?" : "?";
    }
    create += ")";
    insert += ")";
    exec(create.c_str());

    SqliteStatement stmt(m_db, insert.c_str());
    sqlite3_stmt *s = stmt.handle();
    // One transaction around all inserts avoids a separate commit for every row.
    exec("BEGIN");
    for (qint64 r = 0; r < rows.count; ++r) {
        // With order given, output row r takes source row order[r], so order needs at least
        // rows.count entries.
        const size_t src = size_t(order ? (*order)[size_t(r)] : r);
        for (int c = 0; c < kStudentColumnCount; ++c) {
            if (kStudentColumns[size_t(c)].integer) {
                sqlite3_bind_int64(s, c + 1, rows.ints[size_t(c)][src]);
            } else {
                const QString &v = rows.text[size_t(c)][src];
                // The length is in bytes, two per UTF-16 unit. SQLITE_STATIC works because rows
                // outlives the step that reads the text.
                sqlite3_bind_text16(s, c + 1, v.utf16(), int(v.size() * 2), SQLITE_STATIC);
            }
        }
        check(m_db, sqlite3_step(s), SQLITE_DONE, "INSERT");
        // reset keeps the old bindings, but every column is bound again on each row anyway.
        sqlite3_reset(s);
    }
    exec("COMMIT");
}

void SqliteStudents::indexTickets()
{
    exec("CREATE INDEX t_kh ON t(kh)");
}

qint64 SqliteStudents::lookupTickets(const std::vector<QString> &keys, qint64 &found)
{
    // The sum of matching rowids acts as a checksum, so the lookups cannot be skipped. Each key
    // reads at most one row.
    SqliteStatement stmt(m_db, "SELECT rowid FROM t WHERE kh=?");
    sqlite3_stmt *s = stmt.handle();
    qint64 sum = 0;
    found = 0;
    for (const QString &key : keys) {
        sqlite3_bind_text16(s, 1, key.utf16(), int(key.size() * 2), SQLITE_STATIC);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            sum += sqlite3_column_int64(s, 0);
            ++found;
        } else {
            // Any code other than SQLITE_ROW or SQLITE_DONE throws.
            check(m_db, rc, SQLITE_DONE, "SELECT by kh");
        }
        sqlite3_reset(s);
    }
    return sum;
}

std::vector<qint64> SqliteStudents::rowidsByTicket()
{
    SqliteStatement stmt(m_db, "SELECT rowid FROM t ORDER BY kh");
    sqlite3_stmt *s = stmt.handle();
    std::vector<qint64> rowids;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        rowids.push_back(sqlite3_column_int64(s, 0));
    check(m_db, rc, SQLITE_DONE, "SELECT ORDER BY kh");
    return rowids;
}

qint64 SqliteStudents::databaseBytes()
{
    // For example, 1000 pages of 4096 bytes give 4,096,000.
    return pragma("page_count") * pragma("page_size");
}

SqliteKeyed::SqliteKeyed(bool realKeys) : m_real(realKeys)
{
    if (sqlite3_open(":memory:", &m_db) != SQLITE_OK) {
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw std::runtime_error("SQLite: cannot open an in-memory database: " + message);
    }
}

SqliteKeyed::~SqliteKeyed()
{
    sqlite3_close(m_db);
}

void SqliteKeyed::exec(const char *sql)
{
    check(m_db, sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK, sql);
}

void SqliteKeyed::load(const std::vector<qint64> &keys)
{
    exec(m_real ? "CREATE TABLE k(key REAL, id INTEGER, name TEXT)" : "CREATE TABLE k(key INTEGER, id INTEGER, name TEXT)");
    SqliteStatement stmt(m_db, "INSERT INTO k VALUES(?, ?, ?)");
    sqlite3_stmt *s = stmt.handle();
    exec("BEGIN");
    for (size_t r = 0; r < keys.size(); ++r) {
        if (m_real)
            sqlite3_bind_double(s, 1, double(keys[r]));
        else
            sqlite3_bind_int64(s, 1, keys[r]);
        sqlite3_bind_int64(s, 2, qint64(r));
        // SQLITE_TRANSIENT makes SQLite copy the text, since name is destroyed at the end of each
        // iteration.
        const QByteArray name = QStringLiteral("学生%1").arg(r).toUtf8();
        sqlite3_bind_text(s, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        check(m_db, sqlite3_step(s), SQLITE_DONE, "INSERT");
        sqlite3_reset(s);
    }
    exec("COMMIT");
    // The index is built once, after all rows are committed, instead of being updated on every
    // insert.
    exec("CREATE INDEX k_key ON k(key)");
}

// wanted holds positions into keys, not keys themselves. With keys {50, 20} and wanted {1}, key 20
// is looked up, matching id 1, so the result is 1 and found is 1.
qint64 SqliteKeyed::lookup(const std::vector<qint64> &keys, const std::vector<qint64> &wanted, qint64 &found)
{
    SqliteStatement stmt(m_db, "SELECT id FROM k WHERE key=?");
    sqlite3_stmt *s = stmt.handle();
    qint64 sum = 0;
    found = 0;
    for (qint64 w : wanted) {
        if (m_real)
            sqlite3_bind_double(s, 1, double(keys[size_t(w)]));
        else
            sqlite3_bind_int64(s, 1, keys[size_t(w)]);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            sum += sqlite3_column_int64(s, 0);
            ++found;
        } else {
            check(m_db, rc, SQLITE_DONE, "SELECT by key");
        }
        sqlite3_reset(s);
    }
    return sum;
}

qint64 sqliteMemoryUsed()
{
    // Counts memory held by SQLite for the whole process, not for one connection.
    return qint64(sqlite3_memory_used());
}

QString sqliteVersion()
{
    return QString::fromLatin1(sqlite3_libversion());
}

} // namespace kw::bench
