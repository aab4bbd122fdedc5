#pragma once

#include "PreparedReport.h"

#include <QList>

class QPainter;

namespace kw::report {

/// Draws prepared pages on the screen and on images: paintPage() draws in millimetres, so the caller
/// only scales its painter to the device (scaleToMillimetres). The PDF writer draws the same pages
/// with the same geometry, which is found here (pictureRect, barcodeParts, dashMm).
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
    /// Scales \a painter so that one unit is one millimetre on its device (by the device's resolution).
    static void scaleToMillimetres(QPainter &painter);

    /// Where a picture lands in its box: the whole box, or centred at its own proportions.
    static QRectF pictureRect(const PreparedItem &item);
    /// A barcode's box split into its bars and the line of text below them (an empty text box when
    /// the code prints no text).
    static void barcodeParts(const PreparedItem &item, QRectF *bars, QRectF *text);
    /// Dash and gap lengths of a frame line's style in mm; empty for a solid line.
    static QList<double> dashMm(LineStyle style);

private:
    const PreparedReport &m_report;
};

} // namespace kw::report
