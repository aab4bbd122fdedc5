/*
 * Timing and report helpers shared by the benchmarks. Durations are taken on Clock and reduced to
 * a median over rounds. They are formatted with ms, mib and rounds and printed one line at a time
 * with say. require turns a failed result check into a std::runtime_error for the caller to catch.
 */
#include "BenchReport.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kw::bench {

double msBetween(Clock::time_point from, Clock::time_point to)
{
    // A double-based millisecond duration keeps fractions, so 1500 µs gives 1.5 rather than 1.
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double msSince(Clock::time_point start)
{
    return msBetween(start, Clock::now());
}

// Taking the vector by value lets it be sorted without reordering the caller's rounds: {4,1,3,2}
// sorts to 1,2,3,4 and gives (2+3)/2 = 2.5, and an empty vector gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString ms(double value)
{
    // Fewer decimals as the value grows: 3.254 gives "3.25 ms", 20.14 gives "20.1 ms", 812.4 gives
    // "812 ms".
    return QString::number(value, 'f', value < 10 ? 2 : (value < 100 ? 1 : 0)) + QStringLiteral(" ms");
}

QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MiB");
}

QString rounds(const std::vector<double> &values)
{
    QStringList parts;
    for (double v : values)
        parts << QString::number(v, 'f', v < 100 ? 1 : 0);
    return parts.join(QLatin1Char('/'));
}

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void require(bool condition, const QString &what)
{
    if (!condition)
        throw std::runtime_error(QStringLiteral("result check failed: %1").arg(what).toStdString());
}

void sayRatio(const QString &metric, double value, double target)
{
    say(QStringLiteral("ratio %1 %2 target %3").arg(metric).arg(value, 0, 'f', 2).arg(target));
}

} // namespace kw::bench
