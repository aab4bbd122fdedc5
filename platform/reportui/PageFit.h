#pragma once

#include "PreparedReport.h"

#include <QMarginsF>

namespace kw::report {

/// Whether prepared pages hold content beyond their paper (a page setup made the paper smaller than
/// the template's layout), and shrinking that content back onto the paper. No widget.
class PageFit
{
public:
    /// How far content reaches past the paper: the most on any page, in mm (0 when it fits).
    struct Overflow
    {
        double width = 0;  ///< past the right edge
        double height = 0; ///< past the bottom edge
        int pages = 0;     ///< pages with content past an edge

        /// True when some content is off the paper.
        bool any() const { return pages > 0; }
    };

    /// Measures \a report's pages against their paper.
    static Overflow measure(const PreparedReport &report);
    /// Scales every page's content by one factor about the top-left margin corner, so the content of
    /// every page ends inside \a margins; returns the factor (1 when it already fits). Sizes of text,
    /// frames and barcodes shrink with their boxes, so a page looks as before, only smaller.
    static double scaleToFit(PreparedReport &report, const QMarginsF &margins);
};

} // namespace kw::report
