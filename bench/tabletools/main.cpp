// The table toolkit beside its yardsticks, in the same run: each metric alternates the two sides over
// several rounds and compares the medians. The last lines are "ratio <metric> <ours / yardstick>
// target <target>"; the exit code does not depend on them.
//
//   stats_1m    Cacu100 + Cacu9 + CacuZ over 1,000,000 rows  vs  numpy computing the same closed forms
//   merge_100k  copyData2 of 100,000 rows into 100,000 on one key, half matching
//               vs  SQLite INSERT … SELECT … ON CONFLICT DO UPDATE in an in-memory database

#include "BenchReport.h"
#include "NumpyStatistics.h"

#include "uRtcMemDataSetII.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <random>

using namespace kw::bench;
using kw::data::Field;
using kw::data::FieldType;

namespace {

// Rows in the statistics table; numpy receives the same values.
constexpr int kStatsRows = 1'000'000;
// Rows in each of the two merge tables, destination and source.
constexpr int kMergeRows = 100'000;
// With an odd count the median is one actual round: of three timings, the middle one.
constexpr int kRounds = 3;

// One entry per round on each side, so ours[i] and theirs[i] come from the same round.
struct Timings
{
    std::vector<double> ours;
    std::vector<double> theirs;
};

// Runs both sides once per round, swapping which goes first every round.
Timings alternate(int roundCount, const std::function<double(int)> &ours, const std::function<double(int)> &theirs)
{
    Timings t;
    for (int round = 0; round < roundCount; ++round) {
        // Even rounds run ours first and odd rounds theirs first. Three rounds give ours/theirs,
        // theirs/ours, ours/theirs, so neither side always gets the warmer start.
        if (round % 2 == 0) {
            t.ours.push_back(ours(round));
            t.theirs.push_back(theirs(round));
        } else {
            t.theirs.push_back(theirs(round));
            t.ours.push_back(ours(round));
        }
    }
    return t;
}

// The value is shown with two decimals, so 0.8333 for stats_1m gives "ratio stats_1m 0.83 target
// 1.0".
QString ratioLine(const char *metric, double value, const char *target)
{
    return QStringLiteral("ratio %1 %2 target %3").arg(QLatin1String(metric), QString::number(value, 'f', 2),
                                                       QLatin1String(target));
}

// --- stats_1m ---------------------------------------------------------------------------------------

// Scores of a large exam: roughly normal around 500, one decimal, so ties are common.
std::vector<double> examScores(int n)
{
    // A fixed seed gives the same scores on every run, and both sides work on this one vector.
    std::mt19937_64 rng(16);
    std::normal_distribution<double> dist(500.0, 100.0);
    std::vector<double> v(static_cast<size_t>(n));
    for (double &x : v)
        x = std::round(dist(rng) * 10.0) / 10.0;
    return v;
}

std::unique_ptr<TRtcMemDataSetII> scoreTable(const std::vector<double> &scores)
{
    auto t = std::make_unique<TRtcMemDataSetII>();
    t->setName(QStringLiteral("scores"));
    t->fieldDefs().add(QStringLiteral("KSH"), FieldType::String, 12);
    t->fieldDefs().add(QStringLiteral("SCORE"), FieldType::Float);
    t->fieldDefs().add(QStringLiteral("P100"), FieldType::Float);
    t->fieldDefs().add(QStringLiteral("S9"), FieldType::Integer);
    t->fieldDefs().add(QStringLiteral("Z"), FieldType::Float);
    t->createTable();
    t->open();
    Field *ksh = t->fieldByName(QStringLiteral("KSH"));
    Field *score = t->fieldByName(QStringLiteral("SCORE"));
    for (size_t i = 0; i < scores.size(); ++i) {
        t->append();
        // Keys are zero-padded to nine digits: row 42 gets "K000000042", ten characters within the
        // field's width of 12.
        ksh->setAsString(QStringLiteral("K%1").arg(i, 9, 10, QLatin1Char('0')));
        score->setAsFloat(scores[i]);
        t->post();
    }
    return t;
}

// Fails the run through require unless ranks match exactly, bands match except where numpy's z
// sits on a limit, and z matches within 1e-9. It compares against the numpy result of the last
// round only.
void compareWithNumpy(TRtcMemDataSetII &t, const NumpyResult &np)
{
    Field *p = t.fieldByName(QStringLiteral("P100"));
    Field *s = t.fieldByName(QStringLiteral("S9"));
    Field *z = t.fieldByName(QStringLiteral("Z"));
    // The numpy script's band limits plus 1.75, above which it gives band 9.
    static const double limits[] = {-1.75, -1.25, -0.75, -0.25, 0.25, 0.75, 1.25, 1.75};
    qint64 rankDiffs = 0, bandDiffs = 0, bandsOnALimit = 0;
    double worstZ = 0.0;
    for (int r = 0; r < t.recordCount(); ++r) {
        t.readRow(r, [&] {
            const size_t i = size_t(r);
            // A bool adds 1 per mismatch; ranks must be equal, not merely close.
            rankDiffs += p->asFloat() != np.rank[i];
            worstZ = std::max(worstZ, std::fabs(z->asFloat() - np.z[i]));
            if (s->asInteger() != np.band[i]) {
                // The two sides sum in different orders: a score within rounding of a band limit may
                // fall on either side of it.
                bool nearLimit = false;
                // A band mismatch counts as "on a limit" when numpy's z lies within 1e-12 of any
                // limit. Such rows are reported separately and do not fail the check.
                for (double l : limits)
                    nearLimit = nearLimit || std::fabs(np.z[i] - l) < 1e-12;
                (nearLimit ? bandsOnALimit : bandDiffs) += 1;
            }
        });
    }
    // The counts are printed before the checks, so they show even when a check stops the run.
    say(QStringLiteral("stats_1m check: %1 rows, rank differences %2, band differences %3 (%4 within rounding of a "
                       "limit), largest z difference %5")
            .arg(t.recordCount()).arg(rankDiffs).arg(bandDiffs).arg(bandsOnALimit).arg(worstZ, 0, 'g', 3));
    require(rankDiffs == 0, QStringLiteral("every percentile rank equals numpy's"));
    require(bandDiffs == 0, QStringLiteral("every nine-band score equals numpy's"));
    require(worstZ < 1e-9, QStringLiteral("every standard score equals numpy's to 1e-9"));
}

// Returns -1 when no Python with numpy is found, and main then leaves out this ratio line.
// Otherwise it returns ours over numpy's median: 40 ms against 50 ms gives 0.80.
double measureStats()
{
    NumpyStatistics numpy;
    QString error;
    if (!numpy.find(&error)) {
        say(QStringLiteral("stats_1m skipped: %1").arg(error));
        return -1;
    }
    const std::vector<double> scores = examScores(kStatsRows);
    auto table = scoreTable(scores);
    // Kept from the final numpy round, so the results are compared once after all timing is done.
    NumpyResult last;
    const Timings t = alternate(
        kRounds,
        [&](int) {
            const auto start = Clock::now();
            // The same table is used in every round; only these three calls fall inside the timed
            // span.
            table->Cacu100(QStringLiteral("SCORE"), QStringLiteral("P100"));
            table->Cacu9(QStringLiteral("SCORE"), QStringLiteral("S9"));
            table->CacuZ(QStringLiteral("SCORE"), QStringLiteral("Z"));
            return msSince(start);
        },
        [&](int) {
            // numpy's side reports the time measured inside Python. Interpreter start and the file
            // transfer stay outside it, while ours is timed around the calls themselves.
            last = numpy.run(scores);
            return last.ms;
        });
    say(QStringLiteral("stats_1m: ours %1, numpy %2 (median of %3; rounds ours %4, numpy %5; %6)")
            .arg(ms(median(t.ours)), ms(median(t.theirs)))
            .arg(kRounds)
            .arg(rounds(t.ours), rounds(t.theirs), numpy.interpreter()));
    compareWithNumpy(*table, last);
    return median(t.ours) / median(t.theirs);
}

// --- merge_100k -------------------------------------------------------------------------------------

struct MergeRows
{
    // Parallel vectors: index i of the three source vectors describes one source row.
    std::vector<QString> destKeys;
    std::vector<QString> srcKeys; // half of them in destKeys, in shuffled order
    std::vector<int> srcScores;
    std::vector<double> srcMarks;
};

MergeRows mergeRows()
{
    MergeRows m;
    std::mt19937_64 rng(100);
    // Destination keys are the even numbers 0, 2, … up to 2·(rows−1): "K000000000", "K000000002",
    // and so on.
    for (int i = 0; i < kMergeRows; ++i)
        m.destKeys.push_back(QStringLiteral("K%1").arg(i * 2, 9, 10, QLatin1Char('0')));
    for (int i = 0; i < kMergeRows; ++i) {
        // Even numbers below 2·rows match a destination row, odd ones do not.
        const int n = i % 2 == 0 ? int(rng() % kMergeRows) * 2 : int(rng() % kMergeRows) * 2 + 1;
        m.srcKeys.push_back(QStringLiteral("K%1").arg(n, 9, 10, QLatin1Char('0')));
        // Scores range from 0 to 749, and marks from 0.0 to 99.9 in tenths.
        m.srcScores.push_back(int(rng() % 750));
        m.srcMarks.push_back(double(rng() % 1000) / 10.0);
    }
    return m;
}

// Null scores or marks give 0 in every row; the destination is built that way.
std::unique_ptr<TRtcMemDataSetII> mergeTable(const QString &name, const std::vector<QString> &keys,
                                             const std::vector<int> *scores, const std::vector<double> *marks)
{
    auto t = std::make_unique<TRtcMemDataSetII>();
    t->setName(name);
    t->fieldDefs().add(QStringLiteral("KSH"), FieldType::String, 12);
    t->fieldDefs().add(QStringLiteral("NAME"), FieldType::WideString, 20);
    t->fieldDefs().add(QStringLiteral("SCORE"), FieldType::Integer);
    t->fieldDefs().add(QStringLiteral("MARK"), FieldType::Float);
    t->createTable();
    t->open();
    Field *ksh = t->fieldByName(QStringLiteral("KSH"));
    Field *nameField = t->fieldByName(QStringLiteral("NAME"));
    Field *score = t->fieldByName(QStringLiteral("SCORE"));
    Field *mark = t->fieldByName(QStringLiteral("MARK"));
    for (size_t i = 0; i < keys.size(); ++i) {
        t->append();
        ksh->setAsString(keys[i]);
        // Names follow the same pattern as SqliteMerge::insertRows, so both sides start from the
        // same rows.
        nameField->setAsString(QStringLiteral("学生%1").arg(i));
        score->setAsInteger(scores ? (*scores)[i] : 0);
        mark->setAsFloat(marks ? (*marks)[i] : 0.0);
        t->post();
    }
    return t;
}

// The merged destination, summed: row count, and the sums of score and mark over all rows.
struct MergeSums
{
    // The two sides are compared by these totals, not row by row.
    qint64 rows = 0;
    qint64 scores = 0;
    double marks = 0.0;
};

class SqliteMerge
{
public:
    // Both tables are loaded inside one transaction, so the inserts commit together instead of one
    // by one. Construction happens before the timed span in measureMerge.
    explicit SqliteMerge(const MergeRows &m)
    {
        sqlite3_open(":memory:", &m_db);
        // The UNIQUE constraint on KSH is what the merge's ON CONFLICT (KSH) refers to.
        exec("CREATE TABLE dest (KSH TEXT NOT NULL UNIQUE, NAME TEXT, SCORE INTEGER, MARK REAL);"
             "CREATE TABLE src (KSH TEXT, NAME TEXT, SCORE INTEGER, MARK REAL);");
        exec("BEGIN");
        insertRows("dest", m.destKeys, nullptr, nullptr);
        insertRows("src", m.srcKeys, &m.srcScores, &m.srcMarks);
        exec("COMMIT");
    }
    ~SqliteMerge() { sqlite3_close(m_db); }

    void merge()
    {
        // SQLite needs a WHERE clause between SELECT and ON CONFLICT to parse an upsert, hence
        // "WHERE true". ORDER BY rowid applies source rows in insertion order, so a repeated key
        // ends with its later row's values. NAME is not listed: inserted rows get NULL, and
        // updated rows keep theirs.
        exec("INSERT INTO dest (KSH, SCORE, MARK) SELECT KSH, SCORE, MARK FROM src WHERE true ORDER BY rowid "
             "ON CONFLICT (KSH) DO UPDATE SET SCORE = excluded.SCORE, MARK = excluded.MARK");
    }
    MergeSums sums()
    {
        MergeSums s;
        sqlite3_stmt *st = nullptr;
        // total() yields a floating value, and 0.0 on an empty table.
        sqlite3_prepare_v2(m_db, "SELECT count(*), total(SCORE), total(MARK) FROM dest", -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW) {
            s.rows = sqlite3_column_int64(st, 0);
            // The score total arrives as a double and is converted to match the integer total on
            // our side.
            s.scores = qint64(sqlite3_column_double(st, 1));
            s.marks = sqlite3_column_double(st, 2);
        }
        sqlite3_finalize(st);
        return s;
    }

private:
    // Any error becomes a runtime_error carrying SQLite's message, or "?" when none was given; the
    // message is freed first.
    void exec(const char *sql)
    {
        char *message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error("SQLite: " + text);
        }
    }
    void insertRows(const char *table, const std::vector<QString> &keys, const std::vector<int> *scores,
                    const std::vector<double> *marks)
    {
        sqlite3_stmt *st = nullptr;
        // Four placeholders in column order: KSH, NAME, SCORE, MARK.
        const std::string sql = std::string("INSERT INTO ") + table + " VALUES (?, ?, ?, ?)";
        sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr);
        for (size_t i = 0; i < keys.size(); ++i) {
            const QByteArray k = keys[i].toUtf8();
            const QByteArray n = QStringLiteral("学生%1").arg(i).toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the text, since k and n are destroyed at the end
            // of each iteration.
            sqlite3_bind_text(st, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, n.constData(), int(n.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 3, scores ? (*scores)[i] : 0);
            sqlite3_bind_double(st, 4, marks ? (*marks)[i] : 0.0);
            sqlite3_step(st);
            // Resetting lets the prepared statement run again with the next row's bindings.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }

    sqlite3 *m_db = nullptr;
};

double measureMerge()
{
    const MergeRows m = mergeRows();
    MergeSums oursSums, theirSums;
    const Timings t = alternate(
        kRounds,
        [&](int) {
            // Both tables are rebuilt every round because the merge changes the destination;
            // building them is not timed.
            auto dest = mergeTable(QStringLiteral("dest"), m.destKeys, nullptr, nullptr);
            auto src = mergeTable(QStringLiteral("src"), m.srcKeys, &m.srcScores, &m.srcMarks);
            // The timed span covers copyData2 and the post after it, not the table building or the
            // totals.
            const auto start = Clock::now();
            TRtcMemDataSetII::copyData2(QStringLiteral("KSH=KSH"), QStringLiteral("KSH=KSH,SCORE=SCORE,MARK=MARK"),
                                        QString(), QString(), src.get(), dest.get(), true, true, {});
            dest->post();
            const double elapsed = msSince(start);
            // The two values are read as the score total and the mark total, in that order, after
            // the timing has stopped.
            const QVariantList sums = dest->aggregate(QStringLiteral("SCORE:SUM;MARK:SUM"));
            oursSums = {dest->recordCount(), qint64(sums.at(0).toDouble()), sums.at(1).toDouble()};
            return elapsed;
        },
        [&](int) {
            // Built before the clock starts, so loading stays untimed; the database closes when db
            // leaves the lambda.
            SqliteMerge db(m);
            const auto start = Clock::now();
            db.merge();
            const double elapsed = msSince(start);
            theirSums = db.sums();
            return elapsed;
        });
    say(QStringLiteral("merge_100k: ours %1, sqlite %2 (median of %3; rounds ours %4, sqlite %5); %6 rows after the merge")
            .arg(ms(median(t.ours)), ms(median(t.theirs)))
            .arg(kRounds)
            .arg(rounds(t.ours), rounds(t.theirs))
            .arg(oursSums.rows));
    require(oursSums.rows == theirSums.rows, QStringLiteral("the same number of rows after the merge"));
    require(oursSums.scores == theirSums.scores, QStringLiteral("the same score total after the merge"));
    // Relative tolerance: a mark total of 5,000,000 allows a difference of 5. max(1.0, …) keeps
    // the tolerance at 1e-6 when the total is near zero.
    require(std::fabs(oursSums.marks - theirSums.marks) < 1e-6 * std::max(1.0, theirSums.marks),
            QStringLiteral("the same mark total after the merge"));
    return median(t.ours) / median(t.theirs);
}

} // namespace

// Any exception from either measurement, including a failed require, ends the run with exit code 1
// and no ratio lines. Otherwise the exit code is 0 whatever the ratios are.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        const double stats = measureStats();
        const double merge = measureMerge();
        // A negative value means stats_1m was skipped, so it gets no ratio line.
        if (stats >= 0)
            say(ratioLine("stats_1m", stats, "1.0"));
        say(ratioLine("merge_100k", merge, "1.0"));
    } catch (const kw::Error &e) {
        std::fprintf(stderr, "bench_tabletools: %s\n", qPrintable(e.message()));
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_tabletools: %s\n", e.what());
        return 1;
    }
    return 0;
}
