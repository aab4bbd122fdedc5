#pragma once

#include <QtGlobal>

#include <cstddef>
#include <span>

namespace kw::data {

/// Count, sum, mean and sample standard deviation of a column of numbers.
struct ColumnMoments
{
    qint64 count = 0;       ///< values counted
    double sum = 0.0;       ///< their sum
    double mean = 0.0;      ///< sum / count; 0 when there are none
    double deviation = 0.0; ///< sample standard deviation (divisor count − 1); 0 with fewer than two
};

/// The moments of \a values, leaving out each value whose entry in \a skip is not 0 (\a skip is
/// empty or as long as \a values).
///
/// Exam scores sit on band limits exactly, so the results must be the doubles nearest to the true
/// ones, not within a few units of them. The values are scaled by a power of two so that the largest
/// is in [1, 2): squares neither overflow (values beyond 1e154) nor vanish (values below 1e-162).
/// The sum and the squared deviations from the mean are then accumulated in double-double
/// arithmetic (about 106 bits), whose error-free steps make the sum exact whenever the values lie on
/// a common binary grid 2^L and every partial sum stays below 2^(L + 106) — whole numbers, halves,
/// and decimal scores of any real column. Mean and deviation are divided and rooted in the same
/// precision and rounded once, so a mean or deviation that is a double comes out as exactly that
/// double, and any other is correctly rounded unless it lies within about 2^-100 of a tie.
/// A value that is infinite or NaN gives what plain arithmetic gives: an infinite or NaN sum and
/// mean, and a NaN deviation.
ColumnMoments columnMoments(std::span<const double> values, std::span<const quint8> skip = {});

} // namespace kw::data
