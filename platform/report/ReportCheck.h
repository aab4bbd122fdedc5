#pragma once

#include "LoadStatus.h"
#include "Report.h"

#include <QMap>
#include <QStringList>

namespace kw::data {
class DataSet;
}

namespace kw::report {

class AliasSet;

/// What a template would print wrong over its data, found before anything is printed (by
/// `kwreport check` and by the preview's check command): faults of the file and of its expressions,
/// aliases and fields it uses against the data given, barcode data that cannot be encoded, and
/// characters (rare ones in names) that no font of the printing chain can draw. Reads the data with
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
    static Result run(const Report &report, const LoadStatus &status, const QMap<QString, data::DataSet *> &data);
    /// The tables \a aliases publish, by alias, as run() takes them (aliases bound to no table left out).
    static QMap<QString, data::DataSet *> tables(const AliasSet &aliases);
};

} // namespace kw::report
