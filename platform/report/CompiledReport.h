#pragma once

#include "ErrorLog.h"
#include "Expression.h"
#include "Report.h"

#include <deque>
#include <vector>

namespace kw::report {

/// An object with its expression parsed once.
struct CompiledObject
{
    const ReportObject *object = nullptr;
    Expression expression; ///< text, barcode/QR data or picture field
};

/// A band with its objects' expressions parsed and its child resolved.
struct CompiledBand
{
    const Band *band = nullptr;
    std::vector<CompiledObject> objects;
    const CompiledBand *child = nullptr;
    Expression condition; ///< group header
};

/// A master data band with the bands that surround it. groupFooters[i] closes groupHeaders[i]
/// (outermost first); a null footer means the group has none.
struct DataSection
{
    const CompiledBand *master = nullptr;
    const CompiledBand *dataHeader = nullptr;
    const CompiledBand *dataFooter = nullptr;
    std::vector<const CompiledBand *> groupHeaders;
    std::vector<const CompiledBand *> groupFooters;
};

/// A page template taken apart into its page-level bands and its data sections.
struct CompiledPage
{
    const ReportPage *page = nullptr;
    const CompiledBand *reportTitle = nullptr;
    const CompiledBand *pageHeader = nullptr;
    const CompiledBand *columnHeader = nullptr;
    const CompiledBand *columnFooter = nullptr;
    const CompiledBand *pageFooter = nullptr;
    const CompiledBand *reportSummary = nullptr;
    const CompiledBand *overlay = nullptr;
    std::vector<DataSection> sections;
};

/// A template made ready for layout: expressions parsed, the flat band list of each page turned into
/// sections, children linked. Faults of the template (expressions that do not parse, footers without
/// a header, an alias the template does not list) are listed; the template still lays out.
class CompiledReport
{
public:
    /// Compiles \a report (which must outlive this object), listing faults in \a log.
    CompiledReport(const Report &report, ErrorLog &log);

    /// The page templates in order.
    const std::vector<CompiledPage> &pages() const { return m_pages; }
    /// True when some text shows the number of pages.
    bool usesTotalPages() const { return m_usesTotalPages; }

private:
    CompiledBand *compileBand(const Band &band, ErrorLog &log);
    void compileExpression(const QString &where, const QString &text, Expression *out, ErrorLog &log);

    const Report &m_report;
    std::deque<CompiledBand> m_bands; // stable addresses for the pointers in pages and sections
    std::vector<CompiledPage> m_pages;
    bool m_usesTotalPages = false;
};

} // namespace kw::report
