#pragma once

#include "PreparedReport.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace kw::report {

/// Writes prepared reports to PDF (PdfReportWriter) and PNG (through ReportPainter, the painter of
/// the screen and the printer). A PDF's text layer says the characters drawn, whichever glyph drew
/// them, and the same report gives the same bytes.
class ReportExport
{
public:
    /// Largest PNG resolution accepted (an A4 page at 1200 dpi is already 140 megapixels).
    static constexpr int kMaxPngDpi = 1200;

    /// The report as a PDF with its fonts embedded; empty with \a error filled on failure.
    static QByteArray pdf(const PreparedReport &report, QString *error = nullptr);
    /// The pages of \a report at the 0-based indexes of \a sequence, in that order (a page may come
    /// more than once, as copies do); empty with \a error filled for an index out of range.
    static QByteArray pdf(const PreparedReport &report, const QList<int> &sequence, QString *error = nullptr);
    /// Writes the PDF to \a path; false with \a error filled on failure.
    static bool writePdf(const PreparedReport &report, const QString &path, QString *error = nullptr);
    /// Writes the pages at the indexes of \a sequence (as pdf() takes them) to \a path.
    static bool writePdf(const PreparedReport &report, const QList<int> &sequence, const QString &path,
                         QString *error = nullptr);
    /// Page \a index drawn on a white image at \a dpi; a null image for a bad index or resolution.
    static QImage image(const PreparedReport &report, int index, int dpi);
    /// Writes page \a index as a PNG at \a dpi to \a path; false with \a error filled on failure.
    static bool writePng(const PreparedReport &report, int index, int dpi, const QString &path,
                         QString *error = nullptr);
};

} // namespace kw::report
