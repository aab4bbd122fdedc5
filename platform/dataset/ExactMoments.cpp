#include "ExactMoments.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kw::data {

namespace {

// A double-double number hi + lo with |lo| ≤ ulp(hi) / 2.
struct DD
{
    double hi = 0.0;
    double lo = 0.0;
};

// hi + lo = a + b exactly (Knuth's two-sum; no ordering of a and b needed).
inline DD twoSum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// hi + lo = a · b exactly. Without a fused multiply-add in hardware, std::fma is a library call that
// costs more than the whole sum; Dekker's product by halves is exact and stays in registers.
inline DD twoProduct(double a, double b)
{
    const double p = a * b;
#if defined(__FP_FAST_FMA)
    return {p, std::fma(a, b, -p)};
#else
    constexpr double kSplitter = 134217729.0; // 2^27 + 1
    const double ca = kSplitter * a;
    const double ahi = ca - (ca - a);
    const double alo = a - ahi;
    const double cb = kSplitter * b;
    const double bhi = cb - (cb - b);
    const double blo = b - bhi;
    return {p, ((ahi * bhi - p) + ahi * blo + alo * bhi) + alo * blo};
#endif
}

// Adds x; the only rounding is of the two low parts' sum.
inline void add(DD &acc, double x)
{
    DD s = twoSum(acc.hi, x);
    s.lo += acc.lo;
    acc = twoSum(s.hi, s.lo);
}

inline void add(DD &acc, const DD &x)
{
    DD s = twoSum(acc.hi, x.hi);
    const DD t = twoSum(acc.lo, x.lo);
    s.lo += t.hi;
    s = twoSum(s.hi, s.lo);
    s.lo += t.lo;
    acc = twoSum(s.hi, s.lo);
}

// a / k for a whole number k below 2^53: the remainder of the first quotient is exact (the product
// is exact and a.hi − q1·k cancels without rounding), so the second quotient corrects it to
// double-double precision.
DD divide(const DD &a, double k)
{
    const double q1 = a.hi / k;
    const DD back = twoProduct(q1, k);
    const double r = ((a.hi - back.hi) - back.lo) + a.lo;
    return twoSum(q1, r / k);
}

// The square root of a ≥ 0, one Newton step from the double root.
DD squareRoot(const DD &a)
{
    if (!(a.hi > 0.0))
        return {};
    const double s1 = std::sqrt(a.hi);
    const DD square = twoProduct(s1, s1);
    const double e = ((a.hi - square.hi) - square.lo) + a.lo;
    return twoSum(s1, e / (2.0 * s1));
}

// Sums split over independent lanes, so consecutive values do not wait on each other's additions.
constexpr size_t kLanes = 4;

template <typename Term>
DD accumulate(std::span<const double> values, std::span<const quint8> skip, Term term)
{
    DD lanes[kLanes];
    const size_t n = values.size();
    size_t i = 0;
    if (skip.empty()) {
        for (; i + kLanes <= n; i += kLanes) {
            for (size_t l = 0; l < kLanes; ++l)
                term(lanes[l], values[i + l]);
        }
    }
    for (; i < n; ++i) {
        if (skip.empty() || !skip[i])
            term(lanes[i % kLanes], values[i]);
    }
    DD total = lanes[0];
    for (size_t l = 1; l < kLanes; ++l)
        add(total, lanes[l]);
    return total;
}

// Multiplies by 2^e without an intermediate overflow, in at most two steps (e may reach ±2098).
struct PowerOfTwo
{
    double first = 1.0;
    double second = 1.0;
    explicit PowerOfTwo(int e)
    {
        const int a = std::clamp(e, -1000, 1000);
        first = std::ldexp(1.0, a);
        second = std::ldexp(1.0, e - a);
    }
    double operator()(double x) const { return x * first * second; }
};

} // namespace

ColumnMoments columnMoments(std::span<const double> values, std::span<const quint8> skip)
{
    Q_ASSERT(skip.empty() || skip.size() == values.size());
    ColumnMoments m;
    double largest = 0.0;
    bool finite = true;
    for (size_t i = 0; i < values.size(); ++i) {
        if (!skip.empty() && skip[i])
            continue;
        ++m.count;
        const double x = values[i];
        finite = finite && std::isfinite(x);
        largest = std::max(largest, std::fabs(x));
    }
    if (m.count == 0)
        return m;
    const double n = double(m.count);
    if (!finite) {
        for (size_t i = 0; i < values.size(); ++i)
            m.sum += (skip.empty() || !skip[i]) ? values[i] : 0.0;
        m.mean = m.sum / n;
        m.deviation = std::numeric_limits<double>::quiet_NaN();
        return m;
    }
    if (largest == 0.0)
        return m; // every value is zero

    // Scaled so that the largest value lies in [1, 2): a power of two changes no digit.
    const int exponent = std::ilogb(largest);
    const PowerOfTwo down(-exponent);
    const PowerOfTwo up(exponent);

    const DD sum = accumulate(values, skip, [&](DD &acc, double x) { add(acc, down(x)); });
    const DD mean = divide(sum, n);
    m.sum = up(sum.hi);
    m.mean = up(mean.hi);
    if (m.count < 2)
        return m;

    // Squared deviations from the double-double mean; its own rounding (about 2^-106 of it) moves
    // their sum by a share far below the last bit kept.
    const DD squares = accumulate(values, skip, [&](DD &acc, double x) {
        DD s = twoSum(down(x), -mean.hi);
        s.lo -= mean.lo;
        const DD d = twoSum(s.hi, s.lo);
        DD square = twoProduct(d.hi, d.hi);
        square.lo += 2.0 * d.hi * d.lo;
        add(acc, square);
    });
    const DD variance = divide(squares, n - 1.0);
    const DD root = squareRoot(variance);
    m.deviation = up(root.hi + root.lo);
    return m;
}

} // namespace kw::data
