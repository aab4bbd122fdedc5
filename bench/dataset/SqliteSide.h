#pragma once

#include "StudentRows.h"

#include <QString>

#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kw::bench {

/// A prepared statement, finalized when it goes away.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, const char *sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    sqlite3_stmt *handle() const { return m_stmt; }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

/// The yardstick: a private SQLite `:memory:` database holding the student rows in table `t`
/// (one column per student-query column, text as TEXT, whole numbers as INTEGER).
class SqliteStudents
{
public:
    SqliteStudents();
    ~SqliteStudents();
    SqliteStudents(const SqliteStudents &) = delete;
    SqliteStudents &operator=(const SqliteStudents &) = delete;

    /// Creates table `t` and inserts \a rows (in the order of \a order, or as given when null) with one
    /// prepared INSERT inside one transaction, binding the QString data as UTF-16 without copying.
    void load(const StudentRows &rows, const std::vector<qint64> *order = nullptr);
    /// Adds an index on the ticket number.
    void indexTickets();
    /// Looks each key up with a prepared `SELECT rowid FROM t WHERE kh=?`; returns the sum of the rowids
    /// found and sets \a found to how many keys had a row.
    qint64 lookupTickets(const std::vector<QString> &keys, qint64 &found);
    /// Every rowid in ticket-number order (`ORDER BY kh`).
    std::vector<qint64> rowidsByTicket();
    /// Bytes the database occupies: page_count × page_size.
    qint64 databaseBytes();

private:
    qint64 pragma(const char *name);
    void exec(const char *sql);

    sqlite3 *m_db = nullptr;
};

/// The yardstick of keyed lookups: a private `:memory:` database with table `k(key, id, name)`, the
/// key REAL (whole-number scores) or INTEGER (day numbers), indexed.
class SqliteKeyed
{
public:
    explicit SqliteKeyed(bool realKeys);
    ~SqliteKeyed();
    SqliteKeyed(const SqliteKeyed &) = delete;
    SqliteKeyed &operator=(const SqliteKeyed &) = delete;

    /// Inserts one row per key (id = its position, a short name) and builds the index on key.
    void load(const std::vector<qint64> &keys);
    /// Looks up keys[wanted[i]] for each i with a prepared `SELECT id FROM k WHERE key=?`; returns
    /// the sum of the ids found and sets \a found to how many were found.
    qint64 lookup(const std::vector<qint64> &keys, const std::vector<qint64> &wanted, qint64 &found);

private:
    void exec(const char *sql);

    sqlite3 *m_db = nullptr;
    bool m_real;
};

/// Bytes SQLite's own allocator has handed out in this process.
qint64 sqliteMemoryUsed();
/// The linked SQLite's version text.
QString sqliteVersion();

} // namespace kw::bench
