#include "ReportFonts.h"

#include <QFontMetricsF>

#include <cmath>

namespace kw::report {

QStringList ReportFonts::families(const QString &first)
{
    QStringList out;
    for (const QString &f : {first, kDefaultFontFamily, QStringLiteral("SimSun"), QStringLiteral("Microsoft YaHei")})
        if (!f.isEmpty() && !out.contains(f, Qt::CaseInsensitive))
            out << f;
    return out;
}

QFont ReportFonts::font(const FontSpec &spec)
{
    QFont f;
    f.setFamilies(families(spec.family));
    f.setPixelSize(std::max(1, int(std::lround(spec.size * 25.4 / 72.0 * kUnitsPerMm))));
    f.setBold(spec.bold);
    f.setItalic(spec.italic);
    f.setUnderline(spec.underline);
    f.setHintingPreference(QFont::PreferNoHinting);
    // Without shaping, Latin letters and digits keep the glyphs the font's character map names. The
    // PDF writer builds the text layer from that map, so a substituted digit (the CJK fonts swap in
    // proportional digits after Latin letters) would be drawn but lost from the PDF's text: a ticket
    // number or password that search and copy cannot find.
    f.setStyleStrategy(QFont::PreferNoShaping);
    f.setKerning(false);
    return f;
}

int ReportFonts::textFlags(Qt::Alignment alignment, bool wordWrap)
{
    int flags = int(alignment);
    if (wordWrap)
        flags |= Qt::TextWordWrap;
    return flags;
}

double ReportFonts::textHeight(const FontSpec &spec, const QString &text, double width, bool wordWrap)
{
    const QFontMetricsF fm(font(spec));
    if (text.isEmpty())
        return fm.height() / kUnitsPerMm;
    const QRectF box(0, 0, width * kUnitsPerMm, 1e9);
    const QRectF used = fm.boundingRect(box, textFlags(Qt::AlignLeft | Qt::AlignTop, wordWrap), text);
    return used.height() / kUnitsPerMm;
}

} // namespace kw::report
