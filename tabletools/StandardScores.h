#pragma once

#include <cstddef>
#include <vector>

namespace kw::tabletools {

/// The threshold table of percentile ranks over one column's values: K − 1 cut points taken from the
/// sorted values (K = 100 below 2,000 values, 1000 from 2,000 on), and the rank 1 … K of a value.
class PercentileThresholds
{
public:
    /// Number of values from which ranks are counted in tenths (K = 1000).
    static constexpr int kTenthsFrom = 2000;

    /// Builds the thresholds from \a sorted (ascending; may be empty).
    explicit PercentileThresholds(const std::vector<double> &sorted);

    /// K: 100 or 1000.
    int steps() const { return m_steps; }
    /// The rank of \a x: 1 below the first threshold, K at or above the last one, else the number of
    /// the first threshold at or above \a x, but at least 2. Always within 1 … K.
    int rank(double x) const;
    /// Threshold \a i (1 … K − 1).
    double threshold(int i) const { return m_thresholds[std::size_t(i - 1)]; }

private:
    size_t firstAtOrAbove(double x) const;

    int m_steps;
    std::vector<double> m_thresholds; // T(1) … T(K − 1)
    // A guide over [T(1), T(K − 1)] cut into equal slices: m_guide[s] is the first threshold at or
    // above the slice's lower edge, so a value's search starts among the few thresholds of its slice.
    std::vector<unsigned> m_guide;
    double m_guideLow = 0.0;
    double m_guideScale = 0.0; // slices per unit of value; 0 when there is no guide
};

/// Sorts \a values ascending. A column of a million scores is sorted by its bits (least significant
/// digit first), several times faster than comparing; equal values stay equal, -0.0 comes before 0.0.
void sortAscending(std::vector<double> &values);

/// The band 1 … 9 of standard score \a z: each band's lower limit belongs to it, except that 1.75
/// itself is still band 8.
int nineBand(double z);

} // namespace kw::tabletools
