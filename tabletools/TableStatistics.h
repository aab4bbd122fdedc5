#pragma once

#include "MemTable.h"

#include <QString>

namespace kw::tabletools {

/// Writes into \a dstfield each view row's percentile rank of \a srcfield among the view's rows: an
/// integer 1 … 100, or 0.1 … 100.0 in tenths from 2,000 rows on. Null counts as 0.
void percentileRanks(kw::data::MemTable &table, const QString &srcfield, const QString &dstfield);
/// Writes into \a dstfield each view row's band 1 … 9 on the nine-band standard scale; nothing when
/// the view has fewer than 5 rows or the column does not vary.
void nineBandScores(kw::data::MemTable &table, const QString &srcfield, const QString &dstfield);
/// Writes into \a dstfield each view row's standard score (value − mean) / sample deviation, mean and
/// deviation over every row; nothing when the view has fewer than 5 rows or the column does not vary.
void standardScores(kw::data::MemTable &table, const QString &srcfield, const QString &dstfield);

} // namespace kw::tabletools
