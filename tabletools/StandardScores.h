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
    int m_steps;
    std::vector<double> m_thresholds; // T(1) … T(K − 1)
};

/// The band 1 … 9 of standard score \a z: each band's lower limit belongs to it, except that 1.75
/// itself is still band 8.
int nineBand(double z);

} // namespace kw::tabletools
