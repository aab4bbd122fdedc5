// Mean and sample deviation of a column against exact rational arithmetic: every value is a small
// whole number v times 2^k, so the true mean is S1 / n and the true deviation the root of
// (n·S2 − S1²) / (n·(n − 1)), all in integers. A result is right when it is the double nearest to
// the true value; a true value that is a double must come out as exactly that double.

#include "ExactMoments.h"
#include "Fixtures.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using kw::data::ColumnMoments;
using kw::data::columnMoments;

namespace {

using Int = __int128;
using UInt = unsigned __int128;

// The exact statistics of whole numbers (|v| ≤ 2^20, at most 64 of them).
struct Exact
{
    Int n = 0, s1 = 0, s2 = 0;
    explicit Exact(const QList<qint64> &v)
    {
        for (qint64 x : v) {
            ++n;
            s1 += x;
            s2 += Int(x) * x;
        }
    }
};

// r = M · 2^E with M a whole number of at most 53 bits.
void split(double r, qint64 &m, int &e)
{
    int exponent = 0;
    const double f = std::frexp(r, &exponent);
    m = qint64(std::ldexp(f, 53));
    e = exponent - 53;
}

// Whether r (for values scaled by 2^k) is the double nearest to S1 / n · 2^k: |M·2^E − S1·2^k / n| ≤ 2^E / 2,
// that is |2·M·n − 2·S1·2^(k−E)| ≤ n, in integers after moving every power of two to one side.
bool meanIsNearest(const Exact &x, int k, double r)
{
    if (r == 0.0)
        return x.s1 == 0;
    qint64 m;
    int e;
    split(r, m, e);
    const int shift = k - e; // S1 · 2^shift against M · n
    Int lhs = 2 * Int(m) * x.n;
    Int rhs = 2 * x.s1;
    if (shift >= 0) {
        if (shift > 60)
            return false;
        rhs <<= shift;
        const Int d = lhs - rhs;
        return (d < 0 ? -d : d) <= x.n;
    }
    if (-shift > 60)
        return false;
    lhs <<= -shift;
    const Int d = lhs - rhs;
    return (d < 0 ? -d : d) <= (x.n << -shift);
}

// Whether r is the double nearest to the root of V = (n·S2 − S1²) / (n(n − 1)) · 2^(2k):
// (M − ½)²·2^(2E) ≤ V ≤ (M + ½)²·2^(2E), that is (2M − 1)²·D ≤ 4N·2^(2(k−E)) ≤ (2M + 1)²·D.
bool deviationIsNearest(const Exact &x, int k, double r)
{
    const Int num = x.n * x.s2 - x.s1 * x.s1;
    const Int den = x.n * (x.n - 1);
    if (r == 0.0)
        return num == 0;
    qint64 m;
    int e;
    split(r, m, e);
    const int shift = 2 * (k - e);
    UInt four = UInt(4) * UInt(num);
    UInt low = UInt(2 * m - 1) * UInt(2 * m - 1) * UInt(den);
    UInt high = UInt(2 * m + 1) * UInt(2 * m + 1) * UInt(den);
    if (shift >= 0) {
        if (shift > 126 || (four >> (127 - shift)) != 0)
            return false;
        four <<= shift;
    } else {
        if (-shift > 126 || (low >> (127 + shift)) != 0 || (high >> (127 + shift)) != 0)
            return false;
        low <<= -shift;
        high <<= -shift;
    }
    return low <= four && four <= high;
}

QList<double> scaled(const QList<qint64> &v, int k)
{
    QList<double> out;
    for (qint64 x : v)
        out.push_back(std::ldexp(double(x), k));
    return out;
}

ColumnMoments momentsOf(const QList<double> &v)
{
    return columnMoments(std::span<const double>(v.data(), size_t(v.size())));
}

} // namespace

class tst_ExactMoments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void againstExactArithmetic_data();
    void againstExactArithmetic();
    void randomColumnsAreCorrectlyRounded();
    void skippedValuesDoNotCount();
    void degenerateColumns();
};

void tst_ExactMoments::againstExactArithmetic_data()
{
    QTest::addColumn<QList<qint64>>("values");
    QTest::addColumn<int>("k"); // every value times 2^k
    QTest::addColumn<double>("mean");      // of the whole numbers, before scaling, when it is a double; else NaN
    QTest::addColumn<double>("deviation"); // likewise

    const double inexact = std::numeric_limits<double>::quiet_NaN();
    // Mean −5, deviation exactly 4: a running update gives 3.9999999999999996.
    const QList<qint64> bands{-6, -6, -7, 2, -8};
    // Shifted by 1,000,000 in halves: (2v + 1) / 2 + 10^6.
    QList<qint64> halves;
    for (qint64 v : bands)
        halves << 2 * v + 1 + 2'000'000;
    const QList<qint64> limits{-7, -5, -3, -1, 1, 3, 5, 7, 0, 0, 2, -2}; // mean 0, deviation 4

    QTest::addRow("−6 −6 −7 2 −8") << bands << 0 << -5.0 << 4.0;
    QTest::addRow("the same + 1,000,000.5") << halves << -1 << 1'999'991.0 << 8.0;
    QTest::addRow("z on every band limit") << limits << 0 << 0.0 << 4.0;
    QTest::addRow("the same around 1e200") << limits << 664 << 0.0 << 4.0;
    QTest::addRow("the same around 1e-300") << limits << -1000 << 0.0 << 4.0;
    QTest::addRow("the same in subnormals") << limits << -1070 << 0.0 << 4.0;
    QTest::addRow("−6 −6 −7 2 −8 around 1e300") << bands << 990 << -5.0 << 4.0;
    QTest::addRow("1 … 10") << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << 0 << 5.5 << inexact;
    QTest::addRow("mean a third") << QList<qint64>{0, 0, 1} << 0 << inexact << inexact;
    QTest::addRow("near the top of the exponent range") << QList<qint64>{1, -1, 1, -1, 3} << 1021 << inexact << inexact;
}

void tst_ExactMoments::againstExactArithmetic()
{
    QFETCH(QList<qint64>, values);
    QFETCH(int, k);
    QFETCH(double, mean);
    QFETCH(double, deviation);
    const Exact exact(values);
    QList<double> column = scaled(values, k);
    std::mt19937 rng(5);
    for (int order = 0; order < 4; ++order) {
        const ColumnMoments m = momentsOf(column);
        QCOMPARE(m.count, qint64(values.size()));
        QVERIFY2(meanIsNearest(exact, k, m.mean), qPrintable(QStringLiteral("mean %1").arg(m.mean, 0, 'g', 17)));
        QVERIFY2(deviationIsNearest(exact, k, m.deviation),
                 qPrintable(QStringLiteral("deviation %1").arg(m.deviation, 0, 'g', 17)));
        if (!std::isnan(mean))
            QCOMPARE(m.mean, std::ldexp(mean, k));
        if (!std::isnan(deviation))
            QCOMPARE(m.deviation, std::ldexp(deviation, k));
        std::shuffle(column.begin(), column.end(), rng); // the order of the rows changes nothing
    }
}

void tst_ExactMoments::randomColumnsAreCorrectlyRounded()
{
    std::mt19937_64 rng(2026);
    std::uniform_int_distribution<qint64> value(-(1 << 20), 1 << 20);
    std::uniform_int_distribution<int> size(2, 64);
    // Scaled results stay normal doubles, and sums stay below the largest one.
    std::uniform_int_distribution<int> power(-1000, 990);
    for (int round = 0; round < 3000; ++round) {
        QList<qint64> v(size(rng));
        const qint64 offset = round % 3 == 0 ? value(rng) : 0; // tightly clustered columns too
        for (qint64 &x : v)
            x = round % 3 == 0 ? offset + value(rng) % 9 : value(rng);
        const int k = round % 2 ? power(rng) : 0;
        const Exact exact(v);
        const ColumnMoments m = momentsOf(scaled(v, k));
        if (!meanIsNearest(exact, k, m.mean) || !deviationIsNearest(exact, k, m.deviation))
            QFAIL(qPrintable(QStringLiteral("round %1 (k %2): mean %3, deviation %4 not the nearest doubles")
                                 .arg(round).arg(k).arg(m.mean, 0, 'g', 17).arg(m.deviation, 0, 'g', 17)));
        QCOMPARE(m.sum, std::ldexp(double(qint64(exact.s1)), k)); // the sum of at most 2^27 is a double
    }
}

void tst_ExactMoments::skippedValuesDoNotCount()
{
    const QList<double> v{-6, 1e300, -6, -7, -1e300, 2, -8};
    const std::vector<quint8> skip{0, 1, 0, 0, 1, 0, 0};
    const ColumnMoments m = columnMoments(std::span<const double>(v.data(), size_t(v.size())), skip);
    QCOMPARE(m.count, qint64(5));
    QCOMPARE(m.sum, -25.0);
    QCOMPARE(m.mean, -5.0);
    QCOMPARE(m.deviation, 4.0);
}

void tst_ExactMoments::degenerateColumns()
{
    const ColumnMoments none = momentsOf({});
    QCOMPARE(none.count, qint64(0));
    QCOMPARE(none.deviation, 0.0);
    const ColumnMoments one = momentsOf({1e-310});
    QCOMPARE(one.mean, 1e-310);
    QCOMPARE(one.deviation, 0.0);
    const ColumnMoments zeros = momentsOf({0.0, -0.0, 0.0});
    QCOMPARE(zeros.mean, 0.0);
    QCOMPARE(zeros.deviation, 0.0);
    const ColumnMoments same = momentsOf({0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1});
    QCOMPARE(same.mean, 0.1);
    QCOMPARE(same.deviation, 0.0); // a column that does not vary has no standard scores
    const ColumnMoments largest = momentsOf({std::numeric_limits<double>::max(), std::numeric_limits<double>::max()});
    QCOMPARE(largest.mean, std::numeric_limits<double>::max());
    QCOMPARE(largest.deviation, 0.0);
    QVERIFY(std::isinf(largest.sum)); // the true sum is beyond every double
    const ColumnMoments infinite = momentsOf({1.0, INFINITY, 2.0});
    QVERIFY(std::isinf(infinite.mean));
    QVERIFY(std::isnan(infinite.deviation));
}

QTEST_GUILESS_MAIN(tst_ExactMoments)
#include "tst_exactmoments.moc"
