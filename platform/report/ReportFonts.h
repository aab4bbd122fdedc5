#pragma once

#include "ReportObject.h"

#include <QFont>
#include <QStringList>

namespace kw::report {

/// Fonts of report text, built the same way for measuring (engine) and drawing (painter) so that line
/// breaks agree on every device. Text is laid out in units of 1/100 mm: a font's pixel size is set in
/// those units, independent of the device's resolution, and the painter scales them to millimetres.
class ReportFonts
{
public:
    /// Layout units per millimetre.
    static constexpr double kUnitsPerMm = 100;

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
