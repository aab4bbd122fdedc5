#pragma once

#include "ReportObject.h"

#include <QFont>
#include <QStringList>

namespace kw::report {

/// Fonts of report text, built the same way for measuring (engine) and drawing (painter) so that line
/// breaks agree on every device. Text is laid out in units of 1/40 mm: a font's pixel size is set in
/// those units, independent of the device's resolution, and the painter scales them to millimetres.
/// The unit keeps the glyphs of body text under 256 units high: the font engine keeps the metrics of
/// such glyphs, while larger ones are loaded from the font file again for every line laid out.
class ReportFonts
{
public:
    /// Layout units per millimetre.
    static constexpr double kUnitsPerMm = 40;

    /// The families tried for \a first: itself, then the Chinese families of Linux and Windows.
    static QStringList families(const QString &first);
    /// The font for \a spec, sized in layout units, without hinting (so metrics do not depend on the device).
    static QFont font(const FontSpec &spec);
    /// QPainter text flags for an alignment and word wrapping.
    static int textFlags(Qt::Alignment alignment, bool wordWrap);
    /// Height in mm that \a text needs in a box \a width mm wide.
    static double textHeight(const FontSpec &spec, const QString &text, double width, bool wordWrap);
};

} // namespace kw::report
