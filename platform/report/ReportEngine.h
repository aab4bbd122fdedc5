#pragma once

#include "AliasSet.h"
#include "PreparedReport.h"
#include "Report.h"

#include <QDateTime>

namespace kw::report {

/// Settings of one preparation.
struct PrepareOptions
{
    QDateTime now;    ///< what [Date] and [Time] print; invalid means the current time
    QString baseDir;  ///< folder picture files are looked up in (the template's folder)
};

/// Turns a template and the host's datasets into pages: data in, pages out, no display needed.
///
/// Every alias the template lists must be published by the host and bound to a table, else nothing
/// is prepared and the error names the alias. A listed alias that nothing reads is never opened.
/// Master bands walk their alias's real table, so the table's scroll handlers run while the report
/// is prepared (walking the school record reloads the student tables). Faults of the template and
/// fields the data lacks are listed and print as empty pieces; an error raised by the data layer
/// stops the preparation, is listed, and leaves no pages.
class ReportEngine
{
public:
    /// An engine reading the datasets published in \a aliases (kept by reference).
    explicit ReportEngine(const AliasSet &aliases) : m_aliases(aliases) {}

    /// Prepares \a report. Lays it out twice when it prints the page count, else once.
    PreparedReport prepare(const Report &report, const PrepareOptions &options = {}) const;

private:
    const AliasSet &m_aliases;
};

} // namespace kw::report
