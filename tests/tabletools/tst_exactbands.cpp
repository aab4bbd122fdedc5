// Nine-band and standard scores of columns whose standard scores land exactly on the band limits.
// Whole-number exam scores do this often; the mean and deviation must then be exact for every pupil
// to get the band the limits give, whatever the column's offset, magnitude or row order.

#include "LocalTable.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <random>

using kw::data::FieldType;
using kw::test::columnValues;
using kw::test::localTable;

namespace {

const QString V = QStringLiteral("V");
const QString P = QStringLiteral("P");

// The band of an exact standard score, from the limits as written (1.75 itself is still band 8).
int bandOf(double z)
{
    static const double lower[] = {-1.75, -1.25, -0.75, -0.25, 0.25, 0.75, 1.25};
    if (z > 1.75)
        return 9;
    return 1 + int(std::count_if(std::begin(lower), std::end(lower), [z](double l) { return z >= l; }));
}

std::unique_ptr<TRtcMemDataSetII> scoreTable(const QList<double> &values)
{
    std::vector<QVariantList> rows;
    for (double v : values)
        rows.push_back({v, QVariant()});
    return localTable(QStringLiteral("scores"), {{V, FieldType::Float, 0}, {P, FieldType::Float, 0}}, rows);
}

} // namespace

class tst_ExactBands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bandsOnTheLimits_data();
    void bandsOnTheLimits();
};

void tst_ExactBands::bandsOnTheLimits_data()
{
    QTest::addColumn<QList<double>>("offsets"); // value − mean, in units of the deviation / 4
    QTest::addColumn<double>("shift");          // the mean
    QTest::addColumn<int>("power");             // every value times 2^power
    QTest::addColumn<bool>("shuffled");

    // Mean −5 and deviation 4: z = −0.25, −0.25, −0.5, 1.75, −0.75 → bands 5, 5, 4, 8, 4.
    const QList<double> issue{-1, -1, -2, 7, -3};
    // Mean 0 and deviation 4: every limit ±0.25 … ±1.75 once, and 0, ±0.5 between them.
    const QList<double> limits{-7, -5, -3, -1, 1, 3, 5, 7, 0, 0, 2, -2};
    for (const auto &[name, offsets, mean] :
         {std::tuple{"−6 −6 −7 2 −8", issue, -5.0}, std::tuple{"every limit", limits, 0.0}}) {
        for (const double shift : {0.0, 0.5, 1000.0, 1e6}) {
            for (const bool shuffled : {false, true})
                QTest::addRow("%s + %g%s", name, shift, shuffled ? ", shuffled" : "") << offsets << mean + shift << 0 << shuffled;
        }
        QTest::addRow("%s, about 1e200", name) << offsets << mean << 664 << true;
        QTest::addRow("%s, about 1e-300", name) << offsets << mean << -997 << true;
    }
}

void tst_ExactBands::bandsOnTheLimits()
{
    QFETCH(QList<double>, offsets);
    QFETCH(double, shift);
    QFETCH(int, power);
    QFETCH(bool, shuffled);
    if (shuffled)
        std::shuffle(offsets.begin(), offsets.end(), std::mt19937(11));
    QList<double> values;
    for (double o : offsets)
        values.push_back(std::ldexp(shift + o, power));

    auto t = scoreTable(values);
    const QVariantList md = t->aggregate(QStringLiteral("V:STDDEV;V:AVG"));
    QCOMPARE(md.at(0).toDouble(), std::ldexp(4.0, power));
    QCOMPARE(md.at(1).toDouble(), std::ldexp(shift, power));

    t->CacuZ(V, P);
    const QVariantList z = columnValues(*t, P);
    for (int i = 0; i < offsets.size(); ++i)
        QCOMPARE(z.at(i).toDouble(), offsets.at(i) / 4.0);

    t->Cacu9(V, P);
    const QVariantList bands = columnValues(*t, P);
    for (int i = 0; i < offsets.size(); ++i)
        QCOMPARE(bands.at(i).toInt(), bandOf(offsets.at(i) / 4.0));
}

QTEST_GUILESS_MAIN(tst_ExactBands)
#include "tst_exactbands.moc"
