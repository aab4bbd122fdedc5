#include "StandardScores.h"

#include <algorithm>

namespace kw::tabletools {

PercentileThresholds::PercentileThresholds(const std::vector<double> &sorted)
    : m_steps(sorted.size() < size_t(kTenthsFrom) ? 100 : 1000)
{
    const long long count = static_cast<long long>(sorted.size());
    const long long k = m_steps;
    m_thresholds.resize(size_t(k - 1), 0.0);
    if (count == 0)
        return;
    for (long long i = 1; i < k; ++i) {
        // T(i) is the value at position ⌈i·L/K⌉. With fewer values than steps the top positions fall
        // one past the last value; they take the largest value, which keeps the thresholds ascending
        // and gives the column's top value the top rank.
        const long long p = std::min((i * count + k - 1) / k, count - 1);
        m_thresholds[size_t(i - 1)] = sorted[size_t(p)];
    }
}

int PercentileThresholds::rank(double x) const
{
    if (x < m_thresholds.front())
        return 1;
    if (x >= m_thresholds.back())
        return m_steps;
    // The first k with T(k) ≤ x ≤ T(k + 1) is one below the first threshold at or above x, but at
    // least 1; the rank is k + 1.
    const auto first = std::lower_bound(m_thresholds.begin(), m_thresholds.end(), x);
    const int number = int(first - m_thresholds.begin()) + 1;
    return std::max(2, number);
}

int nineBand(double z)
{
    if (z < -1.75)
        return 1;
    if (z < -1.25)
        return 2;
    if (z < -0.75)
        return 3;
    if (z < -0.25)
        return 4;
    if (z < 0.25)
        return 5;
    if (z < 0.75)
        return 6;
    if (z < 1.25)
        return 7;
    if (z <= 1.75)
        return 8;
    return 9;
}

} // namespace kw::tabletools
