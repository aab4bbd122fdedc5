#pragma once

#include <QString>

#include <vector>

namespace kw::bench {

/// numpy's results for one column: percentile rank (in tenths from 2,000 values on), nine-band
/// score and standard score per value, and the time numpy itself took for them.
struct NumpyResult
{
    std::vector<double> rank;
    std::vector<int> band;
    std::vector<double> z;
    double ms = 0.0;
};

/// Runs the same closed forms as the table's statistics in a Python interpreter with numpy: sort,
/// thresholds, rank with ties, mean, sample deviation, band limits. Only the computation is timed
/// (inside Python), not the interpreter's start or the data transfer.
class NumpyStatistics
{
public:
    /// Finds an interpreter that imports numpy (KW_PYTHON, then python3 on the path, then the
    /// system's own); false with \a error set when there is none.
    bool find(QString *error);
    /// The interpreter in use.
    const QString &interpreter() const { return m_python; }
    /// Computes the statistics of \a values; throws std::runtime_error when the run fails.
    NumpyResult run(const std::vector<double> &values) const;

private:
    QString m_python;
};

} // namespace kw::bench
