#pragma once

#include <QString>

#include <chrono>
#include <vector>

namespace kw::bench {

/// The clock every benchmark times with.
using Clock = std::chrono::steady_clock;

/// Milliseconds from \a from to \a to.
double msBetween(Clock::time_point from, Clock::time_point to);
/// Milliseconds since \a start.
double msSince(Clock::time_point start);
/// The median of \a values (the mean of the middle two for an even count).
double median(std::vector<double> values);
/// A duration for the report ("812 ms", "20.1 ms", "3.25 ms").
QString ms(double value);
/// A size in MiB with one decimal.
QString mib(qint64 bytes);
/// The rounds of one side, "1576/1505/1348".
QString rounds(const std::vector<double> &values);
/// Prints one line of the report and flushes it, so a slow run shows its progress.
void say(const QString &line);
/// Stops the benchmark with "result check failed: \a what" unless \a condition holds: a side that
/// did not do the work must never be timed as if it had.
void require(bool condition, const QString &what);
/// Prints the closing comparison line "ratio <metric> <value> target <target>".
void sayRatio(const QString &metric, double value, double target);

} // namespace kw::bench
