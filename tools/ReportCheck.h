#pragma once

#include "LoadStatus.h"
#include "Report.h"

#include <QMap>
#include <QStringList>

namespace kw::data {
class DataSet;
}

namespace kw::reporttool {

/// What `kwreport check` finds in a template before anything is printed: faults of the file and of
/// its expressions, aliases and fields it uses against the data given, barcode data that cannot be
/// encoded, and characters (rare ones in names) that the chosen font cannot draw. Reads the data with
/// readRow, so no cursor moves and no scroll handler runs.
class ReportCheck
{
public:
    /// The outcome: an overview of aliases and fields, and the findings (empty when clean).
    struct Result
    {
        QStringList overview;
        QStringList findings;
    };

    /// Checks \a report, read with \a status, against \a data (alias → table; empty when no data was
    /// given, which skips the checks that need values).
    static Result run(const report::Report &report, const report::LoadStatus &status,
                      const QMap<QString, data::DataSet *> &data);
};

} // namespace kw::reporttool
