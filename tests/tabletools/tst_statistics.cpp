#include "LocalTable.h"
#include "StandardScores.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>

using kw::data::DataError;
using kw::data::DataSetState;
using kw::data::FieldType;
using kw::test::columnValues;
using kw::test::localTable;

namespace {

const QString V = QStringLiteral("V");
const QString P = QStringLiteral("P");

// A table with source V (float), destination P (float) and a class number C, one row per value
// (an invalid QVariant is a null source value).
std::unique_ptr<TRtcMemDataSetII> scoreTable(const QVariantList &values, const QList<int> &classes = {})
{
    std::vector<QVariantList> rows;
    for (int i = 0; i < values.size(); ++i)
        rows.push_back({values.at(i), QVariant(), classes.isEmpty() ? 1 : classes.at(i)});
    return localTable(QStringLiteral("scores"),
                      {{V, FieldType::Float, 0}, {P, FieldType::Float, 0}, {QStringLiteral("C"), FieldType::Integer, 0}},
                      rows);
}

QVariantList numbers(const QList<double> &values)
{
    QVariantList out;
    for (double v : values)
        out.push_back(v);
    return out;
}

// The values 0 … n − 1 in a fixed shuffled row order.
QList<double> shuffledRange(int n, unsigned seed = 7)
{
    QList<double> values(n);
    std::iota(values.begin(), values.end(), 0.0);
    std::shuffle(values.begin(), values.end(), std::mt19937(seed));
    return values;
}

bool allNull(const QVariantList &values)
{
    return std::all_of(values.begin(), values.end(), [](const QVariant &v) { return !v.isValid(); });
}


// Runs statistics operation \a operation ("Cacu100", "Cacu9" or "CacuZ") from V into P.
void runOperation(TRtcMemDataSetII &t, const QString &operation)
{
    if (operation == QLatin1String("Cacu100"))
        t.Cacu100(V, P);
    else if (operation == QLatin1String("Cacu9"))
        t.Cacu9(V, P);
    else
        t.CacuZ(V, P);
}

// A table of \a n rows keyed by K, with source V (ties included), destination P, class C (two rows
// in three are class 1) and the "_id" the remote table stamps and finds again after every post.
std::unique_ptr<TRtcMemDataSetII> keyedScores(int n)
{
    std::vector<QVariantList> rows;
    std::mt19937 random(11);
    for (int k = 0; k < n; ++k)
        rows.push_back({k, double(random() % 97) - 30.0, QVariant(), k % 3 == 2 ? 2 : 1, QVariant()});
    return localTable(QStringLiteral("scores"),
                      {{QStringLiteral("K"), FieldType::Integer, 0}, {V, FieldType::Float, 0}, {P, FieldType::Float, 0},
                       {QStringLiteral("C"), FieldType::Integer, 0}, {QStringLiteral("_id"), FieldType::String, 24}},
                      rows);
}

// P of every row of the table by K, whatever the view (null as an invalid variant).
std::map<int, QVariant> scoresByKey(TRtcMemDataSetII &t)
{
    const bool wasFiltered = t.filtered();
    t.setFiltered(false);
    std::map<int, QVariant> out;
    for (int r = 0; r < t.recordCount(); ++r)
        t.readRow(r, [&] { out[t.fieldByName(QStringLiteral("K"))->asInteger()] = t.fieldByName(P)->value(); });
    t.setFiltered(wasFiltered);
    return out;
}

} // namespace

class tst_Statistics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void percentileRanks_data();
    void percentileRanks();
    void ranksInTenthsFrom2000Rows_data();
    void ranksInTenthsFrom2000Rows();
    void fastSortAndRankMatchPlainOnes_data();
    void fastSortAndRankMatchPlainOnes();
    void nineBandLimits_data();
    void nineBandLimits();
    void nineBandsOfAColumn();
    void standardScoresUseTheSampleDeviationOfNonNullValues();
    void nothingWritten_data();
    void nothingWritten();
    void filteredViewIsRankedAmongItself();
    void scoresNeedFiveRowsInTheViewButUseEveryRow();
    void everyViewRowIsWrittenOnce_data();
    void everyViewRowIsWrittenOnce();
    void filterOnAfterLoadingIsBuiltOnce();
    void errorsWriteNothing_data();
    void errorsWriteNothing();
    void everyRowIsPostedThroughTheTable();
    void calculationRegistry();
};

void tst_Statistics::percentileRanks_data()
{
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QList<int>>("ranks"); // per row, in row order

    QTest::addRow("one row") << numbers({7}) << QList<int>{100};
    {
        // Two equal halves of 150 rows: the lower value equals the first threshold.
        QVariantList v;
        QList<int> r;
        for (int i = 0; i < 300; ++i) {
            v << (i % 2 ? 2.0 : 1.0);
            r << (i % 2 ? 100 : 2);
        }
        QTest::addRow("ties: halves of 1 and 2") << v << r;
    }
    QTest::addRow("all equal, 120 rows") << QVariantList(120, 3.5) << QList<int>(120, 100);
    // Five values: the top thresholds lie past the last value and take the largest one, so the
    // largest ranks 100 and no rank leaves 1 … 100.
    QTest::addRow("negative values, fewer rows than steps") << numbers({-2, -5, -1, -3, -4}) << QList<int>{41, 1, 100, 21, 2};
    QTest::addRow("null ranks as 0") << QVariantList{QVariant(), -1.0, 1.0, 2.0, QVariant()} << QList<int>{2, 1, 41, 100, 2};
    {
        // Exactly 100 values: T(i) is the value at position i.
        const QList<double> v = shuffledRange(100);
        QList<int> r;
        for (double x : v)
            r << (x == 0 ? 1 : x >= 99 ? 100 : std::max(2, int(x)));
        QTest::addRow("100 distinct values") << numbers(v) << r;
    }
    {
        // 1,000 distinct values: positions 0–9 rank 1, 10–20 rank 2, 21–30 rank 3 … 971–980 rank 98,
        // 981–989 rank 99, 990–999 rank 100.
        const QList<double> v = shuffledRange(1000);
        QList<int> r;
        for (double x : v) {
            const int p = int(x);
            r << (p <= 9 ? 1 : p >= 990 ? 100 : p <= 20 ? 2 : (p - 1) / 10 + 1);
        }
        QTest::addRow("1000 distinct values") << numbers(v) << r;
    }
}

void tst_Statistics::percentileRanks()
{
    QFETCH(QVariantList, values);
    QFETCH(QList<int>, ranks);
    auto t = scoreTable(values);
    t->Cacu100(V, P);
    QCOMPARE(t->checkSanity(), QString());
    QVERIFY(t->eof());
    QCOMPARE(t->recNo(), t->recordCount()); // left at its end
    QVariantList expected;
    for (int r : ranks)
        expected << double(r);
    QCOMPARE(columnValues(*t, P), expected);
}

void tst_Statistics::ranksInTenthsFrom2000Rows_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("tenths");
    QTest::addRow("1999 rows: whole ranks 1 … 100") << 1999 << false;
    QTest::addRow("2000 rows: ranks 0.1 … 100.0") << 2000 << true;
}

void tst_Statistics::ranksInTenthsFrom2000Rows()
{
    QFETCH(int, rows);
    QFETCH(bool, tenths);
    auto t = scoreTable(numbers(shuffledRange(rows)));
    t->Cacu100(V, P);
    QSet<qint64> seen; // in tenths
    for (const QVariant &v : columnValues(*t, P)) {
        const double r = v.toDouble();
        const qint64 inTenths = std::llround(r * 10);
        QCOMPARE(r, inTenths / 10.0); // exactly the double nearest to the tenth
        if (!tenths)
            QCOMPARE(inTenths % 10, 0);
        seen.insert(inTenths);
    }
    const int steps = tenths ? 1000 : 100;
    QCOMPARE(seen.size(), steps); // every rank from the lowest to the top is used
    QCOMPARE(*std::min_element(seen.begin(), seen.end()), tenths ? 1 : 10);
    QCOMPARE(*std::max_element(seen.begin(), seen.end()), 1000);
}

// The column's sort and the threshold search take short cuts (sorting by bits, a guide into the
// thresholds); both must give what std::sort and a plain search over the thresholds give, on columns
// whose thresholds crowd together, whose values are negative or tied, or that hold an outlier.
void tst_Statistics::fastSortAndRankMatchPlainOnes_data()
{
    QTest::addColumn<QList<double>>("values");
    std::mt19937_64 rng(33);
    auto column = [&](int n, auto draw) {
        QList<double> v;
        for (int i = 0; i < n; ++i)
            v.push_back(draw());
        return v;
    };
    std::normal_distribution<double> exam(500.0, 100.0);
    QTest::newRow("exam scores, one decimal") << column(5000, [&] { return std::round(exam(rng) * 10.0) / 10.0; });
    std::uniform_int_distribution<int> small(-40, 40);
    QTest::newRow("negative and tied, under 2,000") << column(700, [&] { return small(rng) / 4.0; });
    QTest::newRow("crowded thresholds and one outlier") << [&] {
        QList<double> v = column(3000, [&] { return 70.0 + small(rng) * 1e-9; });
        v.push_back(1e12);
        v.push_back(-1e12);
        return v;
    }();
    QTest::newRow("signed zeros, infinities, denormals")
        << column(2500, [&] {
               static const double odd[] = {0.0, -0.0, 5e-324, -5e-324, INFINITY, -INFINITY, 1.0, -1.0};
               return odd[rng() % 8];
           });
    QTest::newRow("all equal") << QList<double>(2100, 3.5);
}

void tst_Statistics::fastSortAndRankMatchPlainOnes()
{
    QFETCH(QList<double>, values);
    std::vector<double> fast(values.begin(), values.end());
    std::vector<double> plain = fast;
    kw::tabletools::sortAscending(fast);
    std::sort(plain.begin(), plain.end());
    QVERIFY(std::equal(fast.begin(), fast.end(), plain.begin())); // -0.0 == 0.0 here

    const kw::tabletools::PercentileThresholds thresholds(fast);
    const int k = thresholds.steps();
    std::vector<double> t;
    for (int i = 1; i < k; ++i)
        t.push_back(thresholds.threshold(i));
    auto plainRank = [&](double x) {
        if (x < t.front())
            return 1;
        if (x >= t.back())
            return k;
        return std::max(2, int(std::lower_bound(t.begin(), t.end(), x) - t.begin()) + 1);
    };
    std::vector<double> probes(fast.begin(), fast.end());
    for (double x : t) {
        probes.push_back(x);
        probes.push_back(std::nextafter(x, -INFINITY));
        probes.push_back(std::nextafter(x, INFINITY));
    }
    for (double x : probes) {
        if (thresholds.rank(x) != plainRank(x))
            QFAIL(qPrintable(QStringLiteral("rank of %1: %2, plainly %3").arg(x, 0, 'g', 17).arg(thresholds.rank(x)).arg(plainRank(x))));
    }
}

void tst_Statistics::nineBandLimits_data()
{
    QTest::addColumn<double>("z");
    QTest::addColumn<int>("band");
    QTest::addRow("below -1.75") << std::nextafter(-1.75, -2.0) << 1;
    QTest::addRow("-1.75") << -1.75 << 2;
    QTest::addRow("-1.25") << -1.25 << 3;
    QTest::addRow("-0.75") << -0.75 << 4;
    QTest::addRow("just below -0.25") << std::nextafter(-0.25, -1.0) << 4;
    QTest::addRow("-0.25") << -0.25 << 5;
    QTest::addRow("0") << 0.0 << 5;
    QTest::addRow("0.25") << 0.25 << 6;
    QTest::addRow("0.75") << 0.75 << 7;
    QTest::addRow("1.25") << 1.25 << 8;
    QTest::addRow("1.75 stays 8") << 1.75 << 8;
    QTest::addRow("just above 1.75") << std::nextafter(1.75, 2.0) << 9;
    QTest::addRow("far out") << 40.0 << 9;
}

void tst_Statistics::nineBandLimits()
{
    QFETCH(double, z);
    QFETCH(int, band);
    QCOMPARE(kw::tabletools::nineBand(z), band);
}

void tst_Statistics::nineBandsOfAColumn()
{
    // Mean 0 and sample deviation exactly 2, so ±3.5 and ±0.5 land on the band limits ±1.75, ±0.25.
    const QList<double> v{-3.5, -0.5, 0.5, 3.5, 1.5, -1.5, 1.5, -1.5, 1.0, -1.0};
    auto t = scoreTable(numbers(v));
    const QVariantList md = t->aggregate(QStringLiteral("V:STDDEV;V:AVG"));
    QCOMPARE(md.at(0).toDouble(), 2.0);
    QCOMPARE(md.at(1).toDouble(), 0.0);
    t->Cacu9(V, P);
    QCOMPARE(columnValues(*t, P), numbers({2, 5, 6, 8, 7, 4, 7, 4, 6, 4}));
    QVERIFY(t->eof());
}

void tst_Statistics::standardScoresUseTheSampleDeviationOfNonNullValues()
{
    const QVariantList v{12.0, QVariant(), 7.5, -3.0, 20.25, 9.0, QVariant(), 11.0};
    // The closed form over the non-null values, two passes in long double.
    long double sum = 0, n = 0;
    for (const QVariant &x : v)
        if (x.isValid()) {
            sum += x.toDouble();
            ++n;
        }
    const long double mean = sum / n;
    long double sq = 0;
    for (const QVariant &x : v)
        if (x.isValid())
            sq += (x.toDouble() - mean) * (x.toDouble() - mean);
    const long double sd = std::sqrt(sq / (n - 1));

    auto t = scoreTable(v);
    t->CacuZ(V, P);
    const QVariantList z = columnValues(*t, P);
    for (int i = 0; i < v.size(); ++i) {
        const double expected = double((v.at(i).toDouble() - mean) / sd); // null scores as 0
        QVERIFY2(std::fabs(z.at(i).toDouble() - expected) < 1e-12,
                 qPrintable(QStringLiteral("row %1: %2 vs %3").arg(i).arg(z.at(i).toDouble()).arg(expected)));
    }
}

void tst_Statistics::nothingWritten_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QVariantList>("values");
    for (const char *op : {"Cacu100", "Cacu9", "CacuZ"})
        QTest::addRow("%s: empty table", op) << op << QVariantList();
    for (const char *op : {"Cacu9", "CacuZ"}) {
        QTest::addRow("%s: four rows", op) << op << numbers({1, 2, 3, 4});
        QTest::addRow("%s: all equal", op) << op << QVariantList(8, 5.0);
        QTest::addRow("%s: five rows, four null", op)
            << op << QVariantList{QVariant(), 3.0, QVariant(), QVariant(), QVariant()};
    }
}

void tst_Statistics::nothingWritten()
{
    QFETCH(QString, operation);
    QFETCH(QVariantList, values);
    auto t = scoreTable(values);
    if (!values.isEmpty())
        t->setRecNo(2);
    const int before = t->recNo();
    if (operation == QLatin1String("Cacu100"))
        t->Cacu100(V, P);
    else if (operation == QLatin1String("Cacu9"))
        t->Cacu9(V, P);
    else
        t->CacuZ(V, P);
    QVERIFY(allNull(columnValues(*t, P)));
    QCOMPARE(t->state(), DataSetState::Browse);
    if (values.isEmpty())
        QVERIFY(t->eof());
    else
        QCOMPARE(t->recNo(), before); // position unchanged
}

void tst_Statistics::filteredViewIsRankedAmongItself()
{
    // Class 1 holds 10, 20, 30; class 2 holds the rest.
    auto t = scoreTable(numbers({10, 1, 20, 2, 30, 3}), {1, 2, 1, 2, 1, 2});
    t->setOnFilterRecord([](kw::data::DataSet &d) { return d.fieldByName(QStringLiteral("C"))->asInteger() == 1; });
    t->setFiltered(true);
    t->Cacu100(V, P);
    QVERIFY(t->filtered());
    QCOMPARE(columnValues(*t, P), numbers({1, 2, 100})); // three rows among themselves
    t->setFiltered(false);
    const QVariantList all = columnValues(*t, P);
    QVERIFY(!all.at(1).isValid() && !all.at(3).isValid() && !all.at(5).isValid());
}

void tst_Statistics::scoresNeedFiveRowsInTheViewButUseEveryRow()
{
    // Ten rows, mean 5.5 and sample deviation of 1 … 10 over all of them; the view shows six.
    QList<int> classes{1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
    auto t = scoreTable(numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), classes);
    auto onlyClass = [&](int c) {
        t->setOnFilterRecord([c](kw::data::DataSet &d) { return d.fieldByName(QStringLiteral("C"))->asInteger() == c; });
        t->setFiltered(true);
    };
    onlyClass(2); // four rows: too few
    t->CacuZ(V, P);
    t->setFiltered(false);
    QVERIFY(allNull(columnValues(*t, P)));

    onlyClass(1);
    t->CacuZ(V, P);
    QVERIFY(t->filtered());
    const double sd = std::sqrt(82.5 / 9.0);
    const QVariantList z = columnValues(*t, P);
    QCOMPARE(z.size(), 6);
    for (int i = 0; i < 6; ++i)
        QVERIFY(std::fabs(z.at(i).toDouble() - (i + 1 - 5.5) / sd) < 1e-12);
    t->setFiltered(false);
    const QVariantList all = columnValues(*t, P);
    QVERIFY(!all.at(6).isValid() && !all.at(9).isValid());
}

void tst_Statistics::everyViewRowIsWrittenOnce_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("view");
    for (const char *op : {"Cacu100", "Cacu9", "CacuZ"}) {
        for (const char *view : {"sorted on the destination", "sorted on the destination, descending",
                                 "filter turned on after loading", "filter on the destination being empty",
                                 "filtered and sorted on the destination"})
            QTest::addRow("%s, %s", op, view) << op << view;
    }
}

// Writing a score moves its row in a view sorted on the destination, or takes it out of a view
// filtered on it, and posting an edit of a loaded table switches a filter turned on afterwards off:
// none of it may cost a row its score. Each row of the view gets exactly what it gets in a plain
// table of the same rows, and the view is as before: filter on, order kept, cursor at the end.
void tst_Statistics::everyViewRowIsWrittenOnce()
{
    QFETCH(QString, operation);
    QFETCH(QString, view);
    const int n = 300;
    const bool byClass = view == QLatin1String("filter turned on after loading")
        || view == QLatin1String("filtered and sorted on the destination");
    const bool sorted = view.contains(QLatin1String("sorted"));

    // The plain run: unsorted and unfiltered; percentile ranks among the view's rows only, so
    // their plain table holds only those rows; standard scores use every row either way.
    auto plain = keyedScores(n);
    if (byClass && operation == QLatin1String("Cacu100")) {
        plain->first();
        while (!plain->eof()) {
            if (plain->fieldByName(QStringLiteral("C"))->asInteger() != 1)
                plain->deleteRecord();
            else
                plain->next();
        }
    }
    runOperation(*plain, operation);
    const std::map<int, QVariant> expected = scoresByKey(*plain);

    auto t = keyedScores(n);
    std::vector<int> viewKeys;
    if (byClass)
        t->setOnFilterRecord([](kw::data::DataSet &d) { return d.fieldByName(QStringLiteral("C"))->asInteger() == 1; });
    else if (!sorted)
        t->setOnFilterRecord([](kw::data::DataSet &d) { return d.fieldByName(P)->isNull(); });
    if (byClass || !sorted)
        t->setFiltered(true);
    if (sorted)
        t->sortOn(P, view.endsWith(QLatin1String("descending")) ? kw::data::SortOptions(kw::data::SortOption::Descending)
                                                               : kw::data::SortOptions());
    for (const QVariant &k : columnValues(*t, QStringLiteral("K")))
        viewKeys.push_back(k.toInt());
    const bool wasFiltered = t->filtered();

    runOperation(*t, operation);
    QCOMPARE(t->checkSanity(), QString());
    QCOMPARE(t->filtered(), wasFiltered);
    QVERIFY(t->eof());
    QCOMPARE(t->recNo(), t->recordCount());
    const std::map<int, QVariant> got = scoresByKey(*t);
    int written = 0;
    for (int k = 0; k < n; ++k) {
        const bool inView = std::find(viewKeys.begin(), viewKeys.end(), k) != viewKeys.end();
        if (inView) {
            QVERIFY2(got.at(k).isValid(), qPrintable(QStringLiteral("row %1 of the view has no score").arg(k)));
            QCOMPARE(got.at(k), expected.at(k));
            ++written;
        } else {
            QVERIFY(!got.at(k).isValid());
        }
    }
    QCOMPARE(written, int(viewKeys.size()));
}

// Posting an edit of a loaded table restores the filter state of its last insert, so a filter
// turned on after loading goes off at every post; turning it on again for the next row built the
// view anew each time, square in the table's size. The view is built a fixed number of times.
void tst_Statistics::filterOnAfterLoadingIsBuiltOnce()
{
    auto t = keyedScores(2000);
    t->setOnFilterRecord([](kw::data::DataSet &d) { return d.fieldByName(QStringLiteral("C"))->asInteger() == 1; });
    t->setFiltered(true);
    const int viewRows = t->recordCount();
    for (const QString &op : {QStringLiteral("Cacu100"), QStringLiteral("Cacu9"), QStringLiteral("CacuZ")}) {
        const quint64 before = t->viewBuilds();
        runOperation(*t, op);
        QVERIFY2(t->viewBuilds() - before <= 4, qPrintable(QStringLiteral("%1 built the view %2 times").arg(op).arg(t->viewBuilds() - before)));
        QVERIFY(t->filtered());
        QCOMPARE(t->recordCount(), viewRows);
        QCOMPARE(t->recNo(), viewRows);
    }
}

void tst_Statistics::errorsWriteNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("src");
    QTest::addColumn<QString>("dst");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("kind");
    const int notFound = int(DataError::Kind::FieldNotFound);
    const int conversion = int(DataError::Kind::Conversion);
    const int notActive = int(DataError::Kind::NotActive);
    for (const char *op : {"Cacu100", "Cacu9", "CacuZ"}) {
        QTest::addRow("%s: no source field", op) << op << "NOPE" << "P" << false << notFound;
        QTest::addRow("%s: no destination field", op) << op << "V" << "NOPE" << false << notFound;
        QTest::addRow("%s: source text that is not a number", op) << op << "T" << "P" << false << conversion;
        QTest::addRow("%s: closed table", op) << op << "V" << "P" << true << notActive;
    }
}

void tst_Statistics::errorsWriteNothing()
{
    QFETCH(QString, operation);
    QFETCH(QString, src);
    QFETCH(QString, dst);
    QFETCH(bool, closed);
    QFETCH(int, kind);
    std::vector<QVariantList> rows;
    for (int i = 0; i < 8; ++i)
        rows.push_back({i * 1.5, QVariant(), i == 5 ? QStringLiteral("缺考") : QString::number(i)});
    auto t = localTable(QStringLiteral("scores"),
                        {{V, FieldType::Float, 0}, {P, FieldType::Float, 0}, {QStringLiteral("T"), FieldType::String, 10}},
                        rows);
    if (closed)
        t->close();
    try {
        if (operation == QLatin1String("Cacu100"))
            t->Cacu100(src, dst);
        else if (operation == QLatin1String("Cacu9"))
            t->Cacu9(src, dst);
        else
            t->CacuZ(src, dst);
        QFAIL("no error");
    } catch (const DataError &e) {
        QCOMPARE(int(e.kind()), kind);
    }
    if (closed)
        t->open();
    QCOMPARE(t->state(), DataSetState::Browse);
    QVERIFY(allNull(columnValues(*t, P)));
}

void tst_Statistics::everyRowIsPostedThroughTheTable()
{
    // Change tracking and automatic saving hang on the table's post: every written row passes it
    // once, and a destination that cannot take the score stops at the first row with that row
    // dropped and nothing stored.
    auto t = scoreTable(numbers({4, 8, 15, 16, 23, 42}));
    int posts = 0;
    t->setAfterPost([&](kw::data::DataSet &) { ++posts; });
    t->CacuZ(V, P);
    QCOMPARE(posts, 6);
    t->Cacu9(V, P);
    QCOMPARE(posts, 12);
    t->Cacu100(V, P);
    QCOMPARE(posts, 18);

    auto d = localTable(QStringLiteral("dates"),
                        {{V, FieldType::Float, 0}, {P, FieldType::DateTime, 0}},
                        {{1.0, QVariant()}, {2.0, QVariant()}, {3.0, QVariant()}, {4.0, QVariant()}, {5.0, QVariant()}});
    QVERIFY_THROWS_EXCEPTION(DataError, d->CacuZ(V, P));
    QCOMPARE(d->state(), DataSetState::Browse);
    QVERIFY(allNull(columnValues(*d, P)));
}

void tst_Statistics::calculationRegistry()
{
    auto t = scoreTable(numbers({1, 2}));
    t->addCaculateFunction(QStringLiteral("P=V*2"));
    t->addCaculateFunction(QStringLiteral("Q=V+1"));
    t->addCaculateFunction(QStringLiteral("P=V*2"));
    QCOMPARE(t->caculateFields, (QStringList{QStringLiteral("P=V*2"), QStringLiteral("Q=V+1"), QStringLiteral("P=V*2")}));
    t->DoFunction();
    t->DoRecFunction();
    QVERIFY(allNull(columnValues(*t, P)));
}

QTEST_GUILESS_MAIN(tst_Statistics)
#include "tst_statistics.moc"
