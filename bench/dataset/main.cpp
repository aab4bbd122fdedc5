// Our memory tables beside SQLite's in-memory database, on the same generated student rows in the same
// run: each metric alternates the two sides over several rounds and compares the medians. The last
// lines are "ratio <metric> <ours / SQLite> target <target>"; the exit code does not depend on them.

#include "BenchReport.h"
#include "ProcessMemory.h"
#include "SqliteSide.h"
#include "StudentRows.h"

#include <MemTable.h>

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kw::bench;
using kw::data::Field;
using kw::data::FieldType;
using kw::data::MemTable;

namespace {

constexpr qint64 kBigRows = 1'000'000;
constexpr qint64 kSmallRows = 100'000;
constexpr qint64 kLookups = 100'000;
constexpr int kBigRounds = 3;
constexpr int kSmallRounds = 5;

struct Timings
{
    std::vector<double> ours;
    std::vector<double> sqlite;
};

// Runs both sides once per round, swapping which goes first every round so that neither always
// inherits the other's warm caches or freshly returned heap.
Timings alternate(int roundCount, const std::function<double(int)> &ours, const std::function<double(int)> &sqlite)
{
    Timings t;
    for (int round = 0; round < roundCount; ++round) {
        if (round % 2 == 0) {
            t.ours.push_back(ours(round));
            t.sqlite.push_back(sqlite(round));
        } else {
            t.sqlite.push_back(sqlite(round));
            t.ours.push_back(ours(round));
        }
    }
    return t;
}

void reportTimes(const char *metric, const Timings &t, int roundCount)
{
    say(QStringLiteral("%1: ours %2, sqlite %3 (median of %4; rounds ours %5, sqlite %6)")
            .arg(QLatin1String(metric), ms(median(t.ours)), ms(median(t.sqlite)))
            .arg(roundCount)
            .arg(rounds(t.ours), rounds(t.sqlite)));
}

// Loads rows the way the client fills a table from a query result: definitions, createTable/open,
// then append, every field set through a pointer resolved once, post. \a order picks the input rows
// (all of them in input order when null).
void loadMemTable(MemTable &table, const StudentRows &rows, const std::vector<qint64> *order = nullptr)
{
    for (const StudentColumn &col : kStudentColumns) {
        if (col.integer)
            table.fieldDefs().add(QLatin1String(col.name), FieldType::Integer);
        else
            table.fieldDefs().add(QLatin1String(col.name), FieldType::WideString, col.size);
    }
    table.createTable();
    table.open();
    std::array<Field *, kStudentColumnCount> fields{};
    for (int c = 0; c < kStudentColumnCount; ++c)
        fields[size_t(c)] = table.fieldByName(QLatin1String(kStudentColumns[size_t(c)].name));
    for (qint64 r = 0; r < rows.count; ++r) {
        const size_t src = size_t(order ? (*order)[size_t(r)] : r);
        table.append();
        for (int c = 0; c < kStudentColumnCount; ++c) {
            if (kStudentColumns[size_t(c)].integer)
                fields[size_t(c)]->setAsInteger(rows.ints[size_t(c)][src]);
            else
                fields[size_t(c)]->setAsString(rows.text[size_t(c)][src]);
        }
        table.post();
    }
}

// --- memory_1m --------------------------------------------------------------------------------------
//
// Each side builds its 1M-row table in a child process forked from this one right after the input
// was generated, before any timed round. Both children start from the same heap, and neither side's
// pages (nor the free lists it leaves behind) can be mistaken for the other's. The input is shared
// with the parent and already resident, so it does not count as growth. The free heap is returned to
// the system before the first reading, so reused free pages are counted when they are touched again.

struct MemoryResult
{
    MemoryFigures ours;
    MemoryFigures sqlite;
};

bool measureMemory(const StudentRows &rows, MemoryResult &result)
{
    QString error;
    const bool oursOk = measureInChild(
        [&rows] {
            releaseFreeHeap();
            const qint64 resident0 = residentBytes();
            const qint64 heap0 = heapInUseBytes();
            auto table = std::make_unique<MemTable>(QStringLiteral("students"));
            loadMemTable(*table, rows);
            MemoryFigures f;
            f.residentGrowth = residentBytes() - resident0;
            f.heapGrowth = heapInUseBytes() - heap0;
            f.dataBytes = table->storageBytes();
            require(table->recordCount() == rows.count, "memory table row count");
            return f;
        },
        result.ours, error);
    if (!oursOk) {
        say(QStringLiteral("memory_1m: ours not measured: %1").arg(error));
        return false;
    }
    const bool sqliteOk = measureInChild(
        [&rows] {
            releaseFreeHeap();
            const qint64 resident0 = residentBytes();
            const qint64 heap0 = heapInUseBytes();
            const qint64 sqliteHeap0 = sqliteMemoryUsed();
            auto db = std::make_unique<SqliteStudents>();
            db->load(rows);
            MemoryFigures f;
            f.residentGrowth = residentBytes() - resident0;
            f.heapGrowth = heapInUseBytes() - heap0;
            f.dataBytes = db->databaseBytes();
            f.extraBytes = sqliteMemoryUsed() - sqliteHeap0;
            return f;
        },
        result.sqlite, error);
    if (!sqliteOk) {
        say(QStringLiteral("memory_1m: sqlite not measured: %1").arg(error));
        return false;
    }
    const MemoryFigures &o = result.ours;
    const MemoryFigures &s = result.sqlite;
    say(QStringLiteral("memory_1m: ours resident +%1 (heap +%2, storageBytes %3, %4 bytes per row); "
                       "sqlite database %5 (page_count x page_size, %6 bytes per row), "
                       "sqlite resident +%7 (its allocator %8); each side built in its own child process")
            .arg(mib(o.residentGrowth), mib(o.heapGrowth), mib(o.dataBytes))
            .arg(o.residentGrowth / rows.count)
            .arg(mib(s.dataBytes))
            .arg(s.dataBytes / rows.count)
            .arg(mib(s.residentGrowth), mib(s.extraBytes)));
    return true;
}

// --- append_post_1m ---------------------------------------------------------------------------------

Timings measureAppendPost(const StudentRows &rows)
{
    auto ours = [&rows](int) {
        double elapsed;
        {
            MemTable table(QStringLiteral("students"));
            const auto start = Clock::now();
            loadMemTable(table, rows);
            elapsed = msSince(start);
            require(table.recordCount() == rows.count, "memory table row count");
        }
        releaseFreeHeap();
        return elapsed;
    };
    auto sqlite = [&rows](int) {
        double elapsed;
        {
            SqliteStudents db;
            const auto start = Clock::now();
            db.load(rows);
            elapsed = msSince(start);
        }
        releaseFreeHeap();
        return elapsed;
    };
    return alternate(kBigRounds, ours, sqlite);
}

// --- locate_key_100k --------------------------------------------------------------------------------

struct LocateResult
{
    Timings times;
    std::vector<double> oursFirst; // the first locate of each round, which builds the hash index
};

LocateResult measureLocate(const StudentRows &rows)
{
    const std::vector<QString> &tickets = rows.text[kTicketColumn];
    std::mt19937_64 rng(20250601);
    std::vector<QString> keys;
    std::vector<QVariant> keyValues;
    qint64 expectedRowidSum = 0;
    for (qint64 i = 0; i < kLookups; ++i) {
        const qint64 r = qint64(rng() % quint64(rows.count));
        keys.push_back(tickets[size_t(r)]);
        keyValues.push_back(QVariant(tickets[size_t(r)]));
        expectedRowidSum += r + 1;
    }

    LocateResult result;
    auto ours = [&](int) {
        double elapsed;
        {
            MemTable table(QStringLiteral("students"));
            loadMemTable(table, rows);
            const auto start = Clock::now();
            qint64 found = table.locate(QStringLiteral("kh"), keyValues.front()) ? 1 : 0;
            result.oursFirst.push_back(msSince(start));
            for (size_t i = 1; i < keyValues.size(); ++i)
                found += table.locate(QStringLiteral("kh"), keyValues[i]) ? 1 : 0;
            elapsed = msSince(start);
            require(found == kLookups, "every key located in the memory table");
            require(table.fieldByName(QStringLiteral("kh"))->asString() == keys.back(), "located row holds the key");
        }
        releaseFreeHeap();
        return elapsed;
    };
    auto sqlite = [&](int) {
        double elapsed;
        {
            SqliteStudents db;
            db.load(rows);
            db.indexTickets();
            const auto start = Clock::now();
            qint64 found = 0;
            const qint64 sum = db.lookupTickets(keys, found);
            elapsed = msSince(start);
            require(found == kLookups && sum == expectedRowidSum, "every key found by SQLite");
        }
        releaseFreeHeap();
        return elapsed;
    };
    result.times = alternate(kSmallRounds, ours, sqlite);
    return result;
}

// --- locate_float_key_100k, locate_date_key_100k ----------------------------------------------------
//
// Keys that a weak hash clusters: whole-number scores stored as floats, and dates (stored as
// milliseconds, multiples of 86,400,000). Both sides hold the same 100,000 rows (key, id, name) in the
// same shuffled order and look up the same 100,000 random existing keys; SQLite through a prepared
// SELECT on an indexed column (REAL for the scores, INTEGER day numbers for the dates, its fastest
// form), its index built before timing; ours builds its hash index on the first locate, inside the time.

enum class KeyKind { WholeFloat, Date };

struct KeyedRows
{
    std::vector<qint64> keys; // row r's key: the whole number, or the Julian day
    std::vector<qint64> wanted; // rows to look up
};

KeyedRows keyedRows(qint64 count)
{
    KeyedRows k;
    k.keys.resize(size_t(count));
    const qint64 firstDay = QDate(1990, 1, 1).toJulianDay();
    std::iota(k.keys.begin(), k.keys.end(), 0);
    std::shuffle(k.keys.begin(), k.keys.end(), std::mt19937_64(4242));
    for (qint64 &key : k.keys)
        key += firstDay; // scores from 2,447,893 up; days from 1990-01-01 on
    std::mt19937_64 rng(4243);
    for (qint64 i = 0; i < kLookups; ++i)
        k.wanted.push_back(qint64(rng() % quint64(count)));
    return k;
}

QVariant keyVariant(KeyKind kind, qint64 key)
{
    return kind == KeyKind::WholeFloat ? QVariant(double(key)) : QVariant(QDate::fromJulianDay(key));
}

LocateResult measureKeyedLocate(KeyKind kind, qint64 count)
{
    const KeyedRows k = keyedRows(count);
    std::vector<QVariant> wantedKeys;
    qint64 expectedIdSum = 0;
    for (qint64 r : k.wanted) {
        wantedKeys.push_back(keyVariant(kind, k.keys[size_t(r)]));
        expectedIdSum += r;
    }
    LocateResult result;
    auto ours = [&](int) {
        double elapsed;
        {
            MemTable table(QStringLiteral("keyed"));
            table.fieldDefs().add(QStringLiteral("KEY"), kind == KeyKind::WholeFloat ? FieldType::Float : FieldType::Date);
            table.fieldDefs().add(QStringLiteral("ID"), FieldType::Integer);
            table.fieldDefs().add(QStringLiteral("NAME"), FieldType::WideString, 20);
            table.createTable();
            table.open();
            Field *key = table.fieldByName(QStringLiteral("KEY"));
            Field *id = table.fieldByName(QStringLiteral("ID"));
            Field *name = table.fieldByName(QStringLiteral("NAME"));
            for (qint64 r = 0; r < count; ++r) {
                table.append();
                key->setValue(keyVariant(kind, k.keys[size_t(r)]));
                id->setAsInteger(r);
                name->setAsString(QStringLiteral("学生%1").arg(r));
                table.post();
            }
            const auto start = Clock::now();
            qint64 idSum = 0, found = 0;
            for (size_t i = 0; i < wantedKeys.size(); ++i) {
                if (table.locate(QStringLiteral("KEY"), wantedKeys[i])) {
                    ++found;
                    idSum += id->asInteger();
                }
                if (i == 0)
                    result.oursFirst.push_back(msSince(start));
            }
            elapsed = msSince(start);
            require(found == kLookups && idSum == expectedIdSum, "every key located on its own row in the memory table");
        }
        releaseFreeHeap();
        return elapsed;
    };
    auto sqlite = [&](int) {
        double elapsed;
        {
            SqliteKeyed db(kind == KeyKind::WholeFloat);
            db.load(k.keys);
            const auto start = Clock::now();
            qint64 found = 0;
            const qint64 idSum = db.lookup(k.keys, k.wanted, found);
            elapsed = msSince(start);
            require(found == kLookups && idSum == expectedIdSum, "every key found by SQLite");
        }
        releaseFreeHeap();
        return elapsed;
    };
    result.times = alternate(kSmallRounds, ours, sqlite);
    return result;
}

// --- sort_100k --------------------------------------------------------------------------------------

Timings measureSort(const StudentRows &rows)
{
    const std::vector<QString> &tickets = rows.text[kTicketColumn];
    std::vector<QString> sortedTickets = tickets;
    std::sort(sortedTickets.begin(), sortedTickets.end());

    // Every round sorts rows stored in a new random order, the same order for both sides.
    std::vector<std::vector<qint64>> orders(kSmallRounds);
    for (int round = 0; round < kSmallRounds; ++round) {
        orders[size_t(round)].resize(size_t(rows.count));
        std::iota(orders[size_t(round)].begin(), orders[size_t(round)].end(), 0);
        std::shuffle(orders[size_t(round)].begin(), orders[size_t(round)].end(), std::mt19937_64(7000 + round));
    }

    auto ours = [&](int round) {
        double elapsed;
        {
            MemTable table(QStringLiteral("students"));
            loadMemTable(table, rows, &orders[size_t(round)]);
            const auto start = Clock::now();
            table.sortOn(QStringLiteral("kh"));
            elapsed = msSince(start);
            const Field *kh = table.fieldByName(QStringLiteral("kh"));
            size_t at = 0;
            for (table.first(); !table.eof(); table.next())
                require(at < sortedTickets.size() && kh->asString() == sortedTickets[at++], "memory table order");
            require(at == sortedTickets.size(), "memory table row count after sort");
        }
        releaseFreeHeap();
        return elapsed;
    };
    auto sqlite = [&](int round) {
        double elapsed;
        {
            SqliteStudents db;
            db.load(rows, &orders[size_t(round)]);
            const auto start = Clock::now();
            const std::vector<qint64> rowids = db.rowidsByTicket();
            elapsed = msSince(start);
            require(rowids.size() == sortedTickets.size(), "SQLite row count after sort");
            for (size_t i = 0; i < rowids.size(); ++i)
                require(tickets[size_t(orders[size_t(round)][size_t(rowids[i] - 1)])] == sortedTickets[i], "SQLite order");
        }
        releaseFreeHeap();
        return elapsed;
    };
    return alternate(kSmallRounds, ours, sqlite);
}

QString ratio(const char *metric, double value, const char *target)
{
    return QStringLiteral("ratio %1 %2 target %3").arg(QLatin1String(metric), QString::number(value, 'f', 2),
                                                       QLatin1String(target));
}

} // namespace

int main()
{
    try {
        say(QStringLiteral("dataset: MemTable beside SQLite %1 :memory:, same input, same run").arg(sqliteVersion()));
        QString memoryRatio;

        auto start = Clock::now();
        auto big = std::make_unique<StudentRows>(StudentRows::generate(kBigRows, 1));
        say(QStringLiteral("input: %1 student rows x %2 columns generated in %3 (not timed)")
                .arg(kBigRows).arg(kStudentColumnCount).arg(ms(msSince(start))));

        // Memory first, while the heap holds nothing but the input.
        if (memoryMeasurable()) {
            MemoryResult memory;
            if (measureMemory(*big, memory))
                memoryRatio = ratio("memory_1m", double(memory.ours.residentGrowth) / double(memory.sqlite.dataBytes), "1.2");
        } else {
            say(QStringLiteral("memory_1m: not measured, resident memory is read on Linux only"));
        }

        const Timings append = measureAppendPost(*big);
        reportTimes("append_post_1m", append, kBigRounds);
        big.reset();
        releaseFreeHeap();

        const StudentRows small = StudentRows::generate(kSmallRows, 2);
        const LocateResult locate = measureLocate(small);
        reportTimes("locate_key_100k", locate.times, kSmallRounds);
        say(QStringLiteral("locate_key_100k: %1 locates of random existing tickets in %2 rows; ours includes "
                           "building the hash index on the first locate (%3 of it), sqlite's index on kh is "
                           "built before timing")
                .arg(kLookups).arg(kSmallRows).arg(ms(median(locate.oursFirst))));

        const LocateResult floatKeys = measureKeyedLocate(KeyKind::WholeFloat, kSmallRows);
        reportTimes("locate_float_key_100k", floatKeys.times, kSmallRounds);
        const LocateResult dateKeys = measureKeyedLocate(KeyKind::Date, kSmallRows);
        reportTimes("locate_date_key_100k", dateKeys.times, kSmallRounds);
        say(QStringLiteral("locate_float_key_100k, locate_date_key_100k: %1 locates of random existing whole-number "
                           "float / date keys in %2 rows; ours includes building the hash index (%3 / %4 of it)")
                .arg(kLookups).arg(kSmallRows).arg(ms(median(floatKeys.oursFirst)), ms(median(dateKeys.oursFirst))));

        const Timings sort = measureSort(small);
        reportTimes("sort_100k", sort, kSmallRounds);
        say(QStringLiteral("sort_100k: ours sortOn(\"kh\"), sqlite SELECT rowid ... ORDER BY kh into a vector "
                           "(no index on kh); rows stored in a new random order each round"));

        say(ratio("append_post_1m", median(append.ours) / median(append.sqlite), "1.0"));
        say(ratio("locate_key_100k", median(locate.times.ours) / median(locate.times.sqlite), "1.0"));
        say(ratio("sort_100k", median(sort.ours) / median(sort.sqlite), "1.0"));
        say(ratio("locate_float_key_100k", median(floatKeys.times.ours) / median(floatKeys.times.sqlite), "0.8"));
        say(ratio("locate_date_key_100k", median(dateKeys.times.ours) / median(dateKeys.times.sqlite), "0.8"));
        if (!memoryRatio.isEmpty())
            say(memoryRatio);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_dataset: %s\n", e.what());
        return 1;
    }
}
