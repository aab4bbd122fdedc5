#pragma once

#include "PageDrawing.h"
#include "PreparedReport.h"

class QPainter;

namespace kw::report {

/// Draws prepared pages on the screen and on images by replaying their drawing steps (PageDrawing),
/// the same steps the PDF writer writes: paintPage() draws in millimetres, so the caller only scales
/// its painter to the device (scaleToMillimetres).
class ReportPainter
{
public:
    /// A painter for \a report (kept by reference; it must outlive the painter).
    explicit ReportPainter(const PreparedReport &report) : m_report(report) {}

    /// Number of pages.
    int pageCount() const { return int(m_report.pages.size()); }
    /// Paper size of page \a index, mm.
    QSizeF pageSize(int index) const;
    /// Draws page \a index (0-based) with \a painter, whose coordinates must be millimetres from the
    /// paper's top-left corner. The painter's state is restored afterwards.
    void paintPage(int index, QPainter &painter) const;
    /// Draws one object (its fill, content and frame) in millimetres; the designer draws template
    /// objects through this too, so they look as they print.
    static void paintItem(const PreparedItem &item, QPainter &painter);
    /// Draws \a steps with \a painter (in millimetres).
    static void replay(const std::vector<DrawStep> &steps, QPainter &painter);
    /// Scales \a painter so that one unit is one millimetre on its device (by the device's resolution).
    static void scaleToMillimetres(QPainter &painter);

private:
    const PreparedReport &m_report;
};

} // namespace kw::report
