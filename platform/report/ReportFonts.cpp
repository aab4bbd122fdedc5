#include "ReportFonts.h"

#include <QFontMetricsF>
#include <QHash>

#include <cmath>

namespace kw::report {

namespace {

// A document uses a handful of fonts thousands of times; building a QFont resolves its families each
// time, so built fonts and their metrics are kept. Reports are laid out and painted on the GUI thread
// only. The cache is never destroyed: fonts must not outlive the application object that owns the
// font database, and a static would be destroyed after it.
constexpr qsizetype kMaxCachedFonts = 256;

QString fontKey(const FontSpec &spec)
{
    return QStringLiteral("%1|%2|%3%4%5").arg(spec.family).arg(spec.size).arg(int(spec.bold)).arg(int(spec.italic)).arg(int(spec.underline));
}

QFont buildFont(const FontSpec &spec)
{
    QFont f;
    f.setFamilies(ReportFonts::families(spec.family));
    f.setPixelSize(std::max(1, int(std::lround(spec.size * 25.4 / 72.0 * ReportFonts::kUnitsPerMm))));
    f.setBold(spec.bold);
    f.setItalic(spec.italic);
    f.setUnderline(spec.underline);
    f.setHintingPreference(QFont::PreferNoHinting);
    // Without shaping, every character is drawn by the glyph the font's character map names, one
    // glyph per character, and that is how the PDF writer pairs each glyph with the text it says;
    // shaping would also swap in the CJK fonts' proportional digits after Latin letters.
    f.setStyleStrategy(QFont::PreferNoShaping);
    f.setKerning(false);
    return f;
}

struct CachedFont
{
    QFont font;
    QFontMetricsF metrics;
};

const CachedFont &cached(const FontSpec &spec)
{
    static auto &cache = *new QHash<QString, CachedFont>;
    const QString key = fontKey(spec);
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() >= kMaxCachedFonts)
            cache.clear();
        const QFont f = buildFont(spec);
        it = cache.insert(key, CachedFont{f, QFontMetricsF(f)});
    }
    return *it;
}

} // namespace

QStringList ReportFonts::families(const QString &first)
{
    QStringList out;
    // After the Simplified Chinese faces, fonts that draw the rare characters (extensions A and B) of
    // some students' names, so a name on a ticket never prints as a box.
    for (const QString &f : {first, kDefaultFontFamily, QStringLiteral("SimSun"), QStringLiteral("Microsoft YaHei"),
                             QStringLiteral("HanaMinA"), QStringLiteral("HanaMinB"), QStringLiteral("SimSun-ExtB")})
        if (!f.isEmpty() && !out.contains(f, Qt::CaseInsensitive))
            out << f;
    return out;
}

QFont ReportFonts::font(const FontSpec &spec)
{
    return cached(spec).font;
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
    const QFontMetricsF &fm = cached(spec).metrics;
    if (text.isEmpty())
        return fm.height() / kUnitsPerMm;
    const QRectF box(0, 0, width * kUnitsPerMm, 1e9);
    const QRectF used = fm.boundingRect(box, textFlags(Qt::AlignLeft | Qt::AlignTop, wordWrap), text);
    return used.height() / kUnitsPerMm;
}

} // namespace kw::report
