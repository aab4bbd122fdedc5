#include "FontOutlines.h"

#include "SfntTables.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace kw::report::pdf {

namespace {

// Largest distance, in font units, between a cubic outline segment and the quadratic ones that
// replace it (TrueType outlines are quadratic): well under a printer dot at any text size we print.
constexpr double kCurveTolerance = 0.5;
constexpr int kMaxCurveSplits = 5;
// Font engines remembered with their faces; past this the list starts again.
constexpr size_t kMaxKnownEngines = 64;

QByteArray faceKey(const QRawFont &raw)
{
    return (raw.familyName() + QLatin1Char('|') + raw.styleName() + QLatin1Char('|') + QString::number(raw.weight())
            + QLatin1Char('|') + QString::number(int(raw.style())))
        .toUtf8();
}

// A name PDF accepts after a slash: printable ASCII other than delimiters and #.
QByteArray pdfName(const QByteArray &name)
{
    QByteArray out;
    for (const char c : name)
        if (c > 0x20 && c < 0x7f && !std::strchr("()<>[]{}/%#", c))
            out += c;
    return out.isEmpty() ? QByteArray("Font") : out;
}

// One contour's points, on and off the curve, in font units with y up.
struct Point
{
    int x, y;
    bool on;
};

QPoint rounded(const QPointF &p)
{
    return QPoint(int(std::lround(p.x())), int(std::lround(-p.y())));
}

void addPoint(std::vector<Point> &contour, const QPointF &p, bool on)
{
    const QPoint r = rounded(p);
    if (on && !contour.empty() && contour.back().on && contour.back().x == r.x() && contour.back().y == r.y())
        return;
    contour.push_back({r.x(), r.y(), on});
}

// A cubic segment as quadratic ones: each half is split again until the single quadratic whose
// control point is the mean of the cubic's two extrapolated ones stays within the tolerance.
void addCubic(std::vector<Point> &contour, QPointF p0, QPointF c1, QPointF c2, QPointF p3, int depth)
{
    const QPointF d = p3 - 3 * c2 + 3 * c1 - p0;
    const double error = std::hypot(d.x(), d.y()) * std::sqrt(3.0) / 36.0;
    if (error <= kCurveTolerance || depth >= kMaxCurveSplits) {
        addPoint(contour, (3 * (c1 + c2) - p0 - p3) / 4, false);
        addPoint(contour, p3, true);
        return;
    }
    const QPointF a = (p0 + c1) / 2, b = (c1 + c2) / 2, c = (c2 + p3) / 2;
    const QPointF ab = (a + b) / 2, bc = (b + c) / 2, mid = (ab + bc) / 2;
    addCubic(contour, p0, a, ab, mid, depth + 1);
    addCubic(contour, mid, bc, c, p3, depth + 1);
}

std::vector<std::vector<Point>> contoursOf(const QPainterPath &path)
{
    std::vector<std::vector<Point>> out;
    QPointF last;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            out.emplace_back();
            addPoint(out.back(), e, true);
            last = e;
            break;
        case QPainterPath::LineToElement:
            if (out.empty())
                out.emplace_back();
            addPoint(out.back(), e, true);
            last = e;
            break;
        case QPainterPath::CurveToElement: {
            if (out.empty() || i + 2 >= path.elementCount())
                return out;
            const QPointF c1 = e, c2 = path.elementAt(i + 1), p3 = path.elementAt(i + 2);
            addCubic(out.back(), last, c1, c2, p3, 0);
            last = p3;
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    for (auto &c : out) {
        // A closing point equal to the first is implied by the contour.
        if (c.size() > 1 && c.back().on && c.front().on && c.back().x == c.front().x && c.back().y == c.front().y)
            c.pop_back();
        // A contour must start on the curve: rotate an off-curve start away.
        const auto firstOn = std::find_if(c.begin(), c.end(), [](const Point &p) { return p.on; });
        if (firstOn != c.end())
            std::rotate(c.begin(), firstOn, c.end());
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](const auto &c) { return c.size() < 2; }), out.end());
    return out;
}

// One coordinate's change in its shortest form: none (the "same" flag), one byte with the "short"
// flag and the sign in the "same or positive" flag, or two bytes. Returns the flags.
uchar coordinate(int delta, uchar shortFlag, uchar sameOrPositive, QByteArray &bytes)
{
    if (delta == 0)
        return sameOrPositive;
    if (std::abs(delta) < 256) {
        bytes += char(std::abs(delta));
        return shortFlag | (delta > 0 ? sameOrPositive : 0);
    }
    put16(bytes, delta);
    return 0;
}

// A simple glyph's record: header, contour ends, no instructions, then flags and coordinates in
// their short forms where they fit, with repeated flags folded.
void encodeGlyph(const std::vector<std::vector<Point>> &contours, FontFace::Glyph &g)
{
    if (contours.empty())
        return;
    std::vector<Point> all;
    QByteArray ends;
    for (const auto &c : contours) {
        all.insert(all.end(), c.begin(), c.end());
        put16(ends, int(all.size()) - 1);
    }
    g.xMin = g.xMax = all.front().x;
    g.yMin = g.yMax = all.front().y;
    for (const Point &p : all) {
        g.xMin = std::min(g.xMin, p.x), g.xMax = std::max(g.xMax, p.x);
        g.yMin = std::min(g.yMin, p.y), g.yMax = std::max(g.yMax, p.y);
    }
    QByteArray flags, xs, ys;
    int px = 0, py = 0;
    uchar previous = 0;
    int repeats = 0;
    const auto flushRepeats = [&] {
        if (repeats > 0) {
            flags[flags.size() - 1] = char(uchar(flags[flags.size() - 1]) | 0x08);
            flags += char(repeats);
            repeats = 0;
        }
    };
    for (size_t i = 0; i < all.size(); ++i) {
        const int dx = all[i].x - px, dy = all[i].y - py;
        px = all[i].x, py = all[i].y;
        const uchar f = (all[i].on ? 0x01 : 0x00) | coordinate(dx, 0x02, 0x10, xs) | coordinate(dy, 0x04, 0x20, ys);
        if (i > 0 && f == previous && repeats < 255) {
            ++repeats;
            continue;
        }
        flushRepeats();
        flags += char(f);
        previous = f;
    }
    flushRepeats();
    QByteArray &d = g.data;
    put16(d, int(contours.size()));
    put16(d, g.xMin), put16(d, g.yMin), put16(d, g.xMax), put16(d, g.yMax);
    d += ends;
    put16(d, 0); // no instructions: the glyphs are drawn unhinted, as they were laid out
    d += flags;
    d += xs;
    d += ys;
    while (d.size() % 4)
        d += '\0';
    g.points = int(all.size());
    g.contours = int(contours.size());
}

} // namespace

FontFace::FontFace(const QRawFont &raw)
    : m_raw(raw)
    , m_key(faceKey(raw))
{
    m_upem = std::max(16, int(std::lround(raw.unitsPerEm())));
    m_raw.setPixelSize(m_upem);
    m_psName = pdfName(pdf::postScriptName(m_raw.fontTable("name")));
    if (m_psName == "Font")
        m_psName = pdfName(raw.familyName().toLatin1());
    m_ascent = int(std::lround(m_raw.ascent()));
    m_descent = -int(std::lround(m_raw.descent()));
    m_capHeight = int(std::lround(m_raw.capHeight()));
    const QByteArray head = m_raw.fontTable("head");
    for (int i = 0; i < 4; ++i)
        m_bbox[i] = get16(head, 36 + 2 * i, true);
    if (raw.style() != QFont::StyleNormal)
        m_italicAngle = -12;
}

FontFace *FontFace::of(const QRawFont &raw)
{
    // The same few font engines draw every text of a run of documents: each is looked up by its
    // tables and names once. Never destroyed, as the faces below.
    static auto &known = *new std::vector<std::pair<QRawFont, FontFace *>>;
    for (const auto &[font, face] : known)
        if (font == raw)
            return face;
    if (known.size() >= kMaxKnownEngines)
        known.clear();
    FontFace *face = nullptr;
    // An engine with no font file behind it (the empty boxes drawn at a size no file is loaded at)
    // has no tables, and no name: its family name is not even there to read.
    if (raw.isValid() && !raw.fontTable("head").isEmpty()) {
        // Never destroyed: a face holds a font engine, which must not outlive the application object.
        static auto &faces = *new std::map<QByteArray, std::unique_ptr<FontFace>>;
        const QByteArray key = faceKey(raw);
        auto it = faces.find(key);
        if (it == faces.end())
            it = faces.emplace(key, std::unique_ptr<FontFace>(new FontFace(raw))).first;
        face = it->second.get();
    }
    known.emplace_back(raw, face);
    return face;
}

const FontFace::Glyph &FontFace::glyph(quint32 index)
{
    auto it = m_glyphs.find(index);
    if (it != m_glyphs.end())
        return *it;
    Glyph g;
    // A character no font draws: no outline, no advance (see LaidOutText::kNoGlyph).
    if (index == kNoOutline)
        return *m_glyphs.insert(index, g);
    QPointF advance;
    if (m_raw.advancesForGlyphIndexes(&index, &advance, 1))
        g.advance = int(std::lround(advance.x()));
    encodeGlyph(contoursOf(m_raw.pathForGlyph(index)), g);
    return *m_glyphs.insert(index, g);
}

} // namespace kw::report::pdf
