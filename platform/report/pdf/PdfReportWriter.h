#pragma once

#include "PreparedReport.h"

#include <QByteArray>
#include <QList>

namespace kw::report {

/// Writes prepared pages as PDF by replaying each page's drawing steps (PageDrawing), the steps the
/// screen painter replays: glyph runs as they were laid out (the glyphs embedded as TrueType subsets,
/// each code saying the characters it was drawn for), frames and lines, barcode bars as filled
/// rectangles, pictures as images. The output depends on the pages alone: the same report gives the
/// same bytes. The document information names the document (title) and whom it is for (subject).
///
/// Laid-out texts and glyph outlines are kept between documents of one process, so a run that
/// writes many documents from one template lays out its fixed texts and converts its glyphs once.
class PdfReportWriter
{
public:
    /// The pages of \a report at the 0-based indexes of \a sequence, in that order; every index
    /// must be valid.
    static QByteArray write(const PreparedReport &report, const QList<int> &sequence);
};

} // namespace kw::report
