// Column statistics of a table: percentile ranks, nine-band scores and standard scores, written row
// by row through the table's own edit and post so that change tracking and automatic saving see them
// like any other edit.

#include "TableStatistics.h"

#include "StandardScores.h"

#include <algorithm>
#include <vector>

using kw::data::Field;
using kw::data::MemTable;

namespace kw::tabletools {

namespace {

constexpr int kFewestRowsForScores = 5;

// The source and destination of one statistics run, resolved before anything is written so that a
// wrong name fails with nothing changed. A handler run by edit or post may rebuild the fields; they
// are looked up again when that happens.
class ColumnPair
{
public:
    ColumnPair(MemTable &table, const QString &src, const QString &dst)
        : m_table(table), m_srcName(src), m_dstName(dst)
    {
        resolve();
    }
    Field *src()
    {
        if (m_version != m_table.fieldsVersion())
            resolve();
        return m_src;
    }
    Field *dst()
    {
        if (m_version != m_table.fieldsVersion())
            resolve();
        return m_dst;
    }
    // The row's source value; null counts as 0.
    double value() { return src()->asFloat(); }

private:
    void resolve()
    {
        m_src = m_table.fieldByName(m_srcName);
        m_dst = m_table.fieldByName(m_dstName);
        m_version = m_table.fieldsVersion();
    }

    MemTable &m_table;
    QString m_srcName;
    QString m_dstName;
    Field *m_src = nullptr;
    Field *m_dst = nullptr;
    quint64 m_version = 0;
};

// Mean and sample deviation of the column's non-null values over every row of the table (a filter
// does not narrow them), from the memory table's aggregates.
struct MeanDeviation
{
    double mean = 0.0;
    double deviation = 0.0;
};

MeanDeviation meanDeviation(const MemTable &table, const QString &srcfield)
{
    const QVariantList both = table.aggregate(srcfield + QStringLiteral(":STDDEV;") + srcfield + QStringLiteral(":AVG"));
    return {both.value(1).toDouble(), both.value(0).toDouble()};
}

// Writes a score made from each row's standard score z by \a write. Needs five rows in the view; the
// mean and deviation come from every row of the table.
template <typename Write>
void writeStandardScores(MemTable &table, const QString &srcfield, const QString &dstfield, Write write)
{
    ColumnPair columns(table, srcfield, dstfield);
    if (table.recordCount() < kFewestRowsForScores)
        return;
    const MeanDeviation md = meanDeviation(table, srcfield);
    // A column whose values do not vary has no standard scores (the deviation would divide by zero).
    if (!(md.deviation > 0.0))
        return;
    table.editViewRows([&] { write(*columns.dst(), (columns.value() - md.mean) / md.deviation); });
}

} // namespace

void percentileRanks(MemTable &table, const QString &srcfield, const QString &dstfield)
{
    ColumnPair columns(table, srcfield, dstfield);

    // Every value of the view, read without moving the cursor (no scroll handlers run for the count).
    std::vector<double> sorted = table.viewFloats(*columns.src());
    kw::tabletools::sortAscending(sorted);
    const kw::tabletools::PercentileThresholds thresholds(sorted);
    const bool tenths = thresholds.steps() > 100;

    table.editViewRows([&] {
        const int r = thresholds.rank(columns.value());
        if (tenths)
            columns.dst()->setAsFloat(r / 10.0);
        else
            columns.dst()->setAsInteger(r);
    });
}

void nineBandScores(MemTable &table, const QString &srcfield, const QString &dstfield)
{
    writeStandardScores(table, srcfield, dstfield,
                        [](Field &dst, double z) { dst.setAsInteger(kw::tabletools::nineBand(z)); });
}

void standardScores(MemTable &table, const QString &srcfield, const QString &dstfield)
{
    writeStandardScores(table, srcfield, dstfield, [](Field &dst, double z) { dst.setAsFloat(z); });
}

} // namespace kw::tabletools
