#pragma once

#include <QList>
#include <QString>

namespace kw::report {

/// One fault found in a template file, where the reader found it (1-based; 0 when not tied to a place).
struct ReportFault
{
    qint64 line = 0;
    qint64 column = 0;
    QString message;

    bool operator==(const ReportFault &) const = default;
};

/// The outcome of reading a template file. A missing file is no fault: it reads as an empty report.
/// A damaged file keeps what could be read and lists every fault found.
struct LoadStatus
{
    bool missing = false;       ///< the file does not exist; the report is empty
    QList<ReportFault> faults;  ///< in file order; empty when the file read cleanly

    /// True when nothing is wrong (a missing file included).
    bool ok() const { return faults.isEmpty(); }
    /// The faults as the engine lists them: one "第 L 行第 C 列：message" line each.
    QString text() const;
};

} // namespace kw::report
