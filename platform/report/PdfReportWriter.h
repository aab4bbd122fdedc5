#pragma once

#include "PreparedReport.h"

#include <QByteArray>
#include <QList>

namespace kw::report {

/// Writes prepared pages as PDF, drawing each item as ReportPainter draws it on a screen or an
/// image: text laid out by the same rules in the same fonts (the glyphs embedded as TrueType
/// subsets, each code saying the character it was drawn for), frames and lines, barcode bars as
/// filled rectangles, pictures as images. The output depends on the pages alone: the same report
/// gives the same bytes.
///
/// Text blocks and glyph outlines are kept between documents of one process, so a run that writes
/// many documents from one template lays out its fixed texts and converts its glyphs once.
class PdfReportWriter
{
public:
    /// The pages of \a report at the 0-based indexes of \a sequence, in that order; every index
    /// must be valid.
    static QByteArray write(const PreparedReport &report, const QList<int> &sequence);
};

} // namespace kw::report
