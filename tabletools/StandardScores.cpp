#include "StandardScores.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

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
    const double low = m_thresholds.front();
    const double high = m_thresholds.back();
    const double span = high - low;
    if (!(span > 0.0) || !std::isfinite(span))
        return;
    // Eight slices per threshold keep a slice's share to one or two on a smooth column.
    const size_t slices = m_thresholds.size() * 8;
    const double scale = double(slices) / span;
    if (!std::isfinite(scale))
        return;
    m_guideLow = low;
    m_guideScale = scale;
    m_guide.resize(slices + 1);
    for (size_t s = 0; s <= slices; ++s) {
        const double edge = low + double(s) / m_guideScale;
        m_guide[s] = unsigned(std::lower_bound(m_thresholds.begin(), m_thresholds.end(), edge) - m_thresholds.begin());
    }
    m_guide[slices] = unsigned(m_thresholds.size());
}

int PercentileThresholds::rank(double x) const
{
    if (x < m_thresholds.front())
        return 1;
    if (x >= m_thresholds.back())
        return m_steps;
    // The first k with T(k) ≤ x ≤ T(k + 1) is one below the first threshold at or above x, but at
    // least 1; the rank is k + 1.
    return std::max(2, int(firstAtOrAbove(x)) + 1);
}

size_t PercentileThresholds::firstAtOrAbove(double x) const
{
    const double *t = m_thresholds.data();
    const size_t n = m_thresholds.size();
    if (m_guideScale > 0.0) {
        const double at = (x - m_guideLow) * m_guideScale;
        const size_t lastSlice = m_guide.size() - 2;
        size_t slice = 0;
        if (at > 0.0) // false for NaN as well
            slice = at < double(lastSlice) ? size_t(at) : lastSlice;
        const size_t low = m_guide[slice];
        const size_t high = m_guide[slice + 1];
        // The slice's thresholds bracket x unless rounding put x in a neighbouring slice; then the
        // whole table is searched.
        if ((low == 0 || t[low - 1] < x) && (high == n || t[high] >= x))
            return size_t(std::lower_bound(t + low, t + high, x) - t);
    }
    return size_t(std::lower_bound(t, t + n, x) - t);
}

namespace {

// The bits of a double as an unsigned number in the same order: negatives reversed, positives
// above them.
std::uint64_t orderedBits(double v)
{
    const std::uint64_t u = std::bit_cast<std::uint64_t>(v);
    return (u >> 63) ? ~u : (u | (std::uint64_t(1) << 63));
}

} // namespace

void sortAscending(std::vector<double> &values)
{
    constexpr int kDigitBits = 11;
    constexpr int kDigits = (64 + kDigitBits - 1) / kDigitBits;
    constexpr size_t kBuckets = size_t(1) << kDigitBits;
    const size_t n = values.size();
    if (n < 256) {
        std::sort(values.begin(), values.end());
        return;
    }
    std::vector<std::uint64_t> keys(n);
    std::vector<std::uint64_t> spare(n);
    std::vector<std::array<size_t, kBuckets>> counts(kDigits);
    for (auto &c : counts)
        c.fill(0);
    for (size_t i = 0; i < n; ++i) {
        const std::uint64_t k = orderedBits(values[i]);
        keys[i] = k;
        for (int d = 0; d < kDigits; ++d)
            ++counts[size_t(d)][(k >> (d * kDigitBits)) & (kBuckets - 1)];
    }
    for (int d = 0; d < kDigits; ++d) {
        auto &count = counts[size_t(d)];
        const int shift = d * kDigitBits;
        // A digit that every key shares moves nothing.
        if (count[(keys[0] >> shift) & (kBuckets - 1)] == n)
            continue;
        size_t start = 0;
        for (size_t &c : count) {
            const size_t here = c;
            c = start;
            start += here;
        }
        for (size_t i = 0; i < n; ++i) {
            const std::uint64_t k = keys[i];
            spare[count[(k >> shift) & (kBuckets - 1)]++] = k;
        }
        keys.swap(spare);
    }
    for (size_t i = 0; i < n; ++i) {
        const std::uint64_t k = keys[i];
        values[i] = std::bit_cast<double>((k >> 63) ? (k & ~(std::uint64_t(1) << 63)) : ~k);
    }
}

int nineBand(double z)
{
    // Counting the limits passed instead of testing them in turn: the band of a column's next
    // score is unpredictable, and a chain of branches pays for every wrong guess.
    if (std::isnan(z))
        return 9;
    return 1 + int(z >= -1.75) + int(z >= -1.25) + int(z >= -0.75) + int(z >= -0.25) + int(z >= 0.25)
        + int(z >= 0.75) + int(z >= 1.25) + int(z > 1.75);
}

} // namespace kw::tabletools
