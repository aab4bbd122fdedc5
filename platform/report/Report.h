#pragma once

#include "PrintSettings.h"
#include "ReportPage.h"

#include <QStringList>

namespace kw::report {

/// A report template: the aliases it reads, its print settings and its pages. A plain value, so the
/// designer can keep copies for undo and compare a template with its saved form.
struct Report
{
    QString title;                 ///< document title (PDF metadata, preview caption)
    QStringList aliases;           ///< every dataset alias the template uses, as the host must provide
    PrintSettings print;
    std::vector<ReportPage> pages;

    /// True for a report with no pages, aliases or title (what a missing file loads as).
    bool isEmpty() const { return pages.empty() && aliases.isEmpty() && title.isEmpty(); }
    /// The band named \a name on any page, or null.
    const Band *findBand(const QString &name) const;

    bool operator==(const Report &) const = default;
};

} // namespace kw::report
