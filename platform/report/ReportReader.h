#pragma once

#include "LoadStatus.h"
#include "Report.h"

#include <QByteArray>
#include <QString>

namespace kw::report {

/// Reads report templates from our XML format (docs/report-format.md). Never throws: every fault is
/// listed in the status with its line and column, and what could be read is kept, so a damaged
/// template still opens in the designer.
///
///   kwreport (version, title)
///   ├─ datasets ─ dataset (alias)                    the aliases the template uses
///   ├─ print (dialog, duplex, range, copies, printer)
///   └─ page (name, width, height, orientation, left, top, right, bottom, columns, columnGap)
///      └─ band (kind, name, height, child, startNewPage, alias, rowCount, columns, columnWidth,
///         │     columnGap, fill, condition, reprint, keepTogether, firstPage, lastPage)
///         └─ text | line | rect | picture | barcode | qrcode (geometry x y w h in mm, style;
///                                                              element text = content or data)
class ReportReader
{
public:
    /// Reads the file at \a path into \a report (replacing it). A file that does not exist gives an
    /// empty report and a status with missing set and no fault.
    static LoadStatus load(const QString &path, Report *report);
    /// Reads a template held in memory.
    static LoadStatus read(const QByteArray &xml, Report *report);
};

} // namespace kw::report
