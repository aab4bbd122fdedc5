#include "PdfFonts.h"

#include <QPainterPath>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <map>
#include <memory>

namespace kw::report::pdf {

namespace {

// Largest distance, in font units, between a cubic outline segment and the quadratic ones that
// replace it (TrueType outlines are quadratic): well under a printer dot at any text size we print.
constexpr double kCurveTolerance = 0.5;
constexpr int kMaxCurveSplits = 5;

void put16(QByteArray &out, int v)
{
    out += char((v >> 8) & 0xff);
    out += char(v & 0xff);
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, int(v >> 16));
    put16(out, int(v & 0xffff));
}

int get16(const QByteArray &b, qsizetype at, bool isSigned = false)
{
    if (at + 2 > b.size())
        return 0;
    const int v = (uchar(b[at]) << 8) | uchar(b[at + 1]);
    return isSigned && v >= 0x8000 ? v - 0x10000 : v;
}

QByteArray faceKey(const QRawFont &raw)
{
    return (raw.familyName() + QLatin1Char('|') + raw.styleName() + QLatin1Char('|') + QString::number(raw.weight())
            + QLatin1Char('|') + QString::number(int(raw.style())))
        .toUtf8();
}

// The PostScript name (name ID 6) of the face's 'name' table; empty when it has none.
QByteArray psNameOf(const QByteArray &name)
{
    const int count = get16(name, 2);
    const int strings = get16(name, 4);
    QByteArray mac;
    for (int i = 0; i < count; ++i) {
        const qsizetype rec = 6 + 12 * qsizetype(i);
        const int platform = get16(name, rec), encoding = get16(name, rec + 2), id = get16(name, rec + 6);
        const int length = get16(name, rec + 8), offset = get16(name, rec + 10);
        if (id != 6 || strings + offset + length > name.size())
            continue;
        const QByteArray raw = name.mid(strings + offset, length);
        if (platform == 3 && (encoding == 1 || encoding == 0)) {
            QByteArray out;
            for (qsizetype k = 0; k + 1 < raw.size(); k += 2)
                out += raw[k + 1];
            return out;
        }
        if (platform == 1 && encoding == 0)
            mac = raw;
    }
    return mac;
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

quint32 checksum(const QByteArray &table)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i < table.size(); i += 4) {
        quint32 word = 0;
        for (int k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < table.size() ? uchar(table[i + k]) : 0);
        sum += word;
    }
    return sum;
}

// An sfnt of \a tables, sorted by tag as the format asks; the 'head' table's checksum adjustment is
// filled in over the whole font.
QByteArray sfnt(std::map<QByteArray, QByteArray> tables)
{
    const int n = int(tables.size());
    int power = 1, log = 0;
    while (power * 2 <= n)
        power *= 2, ++log;
    QByteArray out;
    put32(out, 0x00010000);
    put16(out, n);
    put16(out, power * 16);
    put16(out, log);
    put16(out, n * 16 - power * 16);
    quint32 offset = quint32(12 + 16 * n);
    qsizetype headAt = -1;
    for (auto &[tag, table] : tables) {
        out += tag;
        put32(out, checksum(table));
        put32(out, offset);
        put32(out, quint32(table.size()));
        if (tag == "head")
            headAt = offset;
        offset += quint32((table.size() + 3) & ~3);
    }
    for (auto &[tag, table] : tables) {
        out += table;
        while (out.size() % 4)
            out += '\0';
    }
    if (headAt >= 0) {
        const quint32 adjust = 0xB1B0AFBA - checksum(out);
        qToBigEndian(adjust, out.data() + headAt + 8);
    }
    return out;
}

} // namespace

FontFace::FontFace(const QRawFont &raw)
    : m_raw(raw)
{
    m_upem = std::max(16, int(std::lround(raw.unitsPerEm())));
    m_raw.setPixelSize(m_upem);
    m_psName = pdfName(psNameOf(m_raw.fontTable("name")));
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
    // An engine with no font file behind it (the empty boxes drawn at a size no file is loaded at)
    // has no tables, and no name: its family name is not even there to read.
    if (!raw.isValid() || raw.fontTable("head").isEmpty())
        return nullptr;
    // Never destroyed: a face holds a font engine, which must not outlive the application object.
    static auto &faces = *new std::map<QByteArray, std::unique_ptr<FontFace>>;
    const QByteArray key = faceKey(raw);
    auto it = faces.find(key);
    if (it == faces.end())
        it = faces.emplace(key, std::unique_ptr<FontFace>(new FontFace(raw))).first;
    return it->second.get();
}

const FontFace::Glyph &FontFace::glyph(quint32 index)
{
    auto it = m_glyphs.find(index);
    if (it != m_glyphs.end())
        return *it;
    Glyph g;
    QPointF advance;
    if (m_raw.advancesForGlyphIndexes(&index, &advance, 1))
        g.advance = int(std::lround(advance.x()));
    encodeGlyph(contoursOf(m_raw.pathForGlyph(index)), g);
    return *m_glyphs.insert(index, g);
}

quint16 DocumentFont::code(quint32 glyph, const QString &text)
{
    const bool pair = text.size() == 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate();
    const bool single = text.size() == 1 || pair;
    const char32_t ch = pair ? QChar::surrogateToUcs4(text[0], text[1]) : single ? text[0].unicode() : 0;
    const quint64 singleKey = quint64(glyph) << 32 | ch;
    QString otherKey;
    if (single) {
        if (const auto it = m_single.constFind(singleKey); it != m_single.cend())
            return *it;
    } else {
        otherKey = QString::number(glyph) + QLatin1Char('|') + text;
        if (const auto it = m_other.constFind(otherKey); it != m_other.cend())
            return *it;
    }
    // The codes of one font run out only past 65,535 different glyphs and characters in one
    // document; the rest would draw as .notdef.
    if (m_glyphs.size() > 0xffff)
        return 0;
    const auto c = quint16(m_glyphs.size());
    m_glyphs.push_back(glyph);
    m_texts.push_back(text);
    m_widths.push_back(m_face->glyph(glyph).advance * 1000.0 / m_face->unitsPerEm());
    if (single)
        m_single.insert(singleKey, c);
    else
        m_other.insert(otherKey, c);
    return c;
}

QByteArray DocumentFont::fontProgram() const
{
    const int count = int(m_glyphs.size());
    QByteArray glyf, loca, hmtx;
    int maxPoints = 0, maxContours = 0, advanceMax = 0, minLsb = 0, minRsb = 0, maxExtent = 0;
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    bool any = false;
    for (int c = 0; c < count; ++c) {
        const FontFace::Glyph &g = m_face->glyph(m_glyphs[size_t(c)]);
        put32(loca, quint32(glyf.size()));
        glyf += g.data;
        put16(hmtx, g.advance);
        put16(hmtx, g.data.isEmpty() ? 0 : g.xMin);
        advanceMax = std::max(advanceMax, g.advance);
        if (g.data.isEmpty())
            continue;
        maxPoints = std::max(maxPoints, g.points);
        maxContours = std::max(maxContours, g.contours);
        minLsb = any ? std::min(minLsb, g.xMin) : g.xMin;
        minRsb = any ? std::min(minRsb, g.advance - g.xMax) : g.advance - g.xMax;
        maxExtent = std::max(maxExtent, g.xMax);
        xMin = any ? std::min(xMin, g.xMin) : g.xMin;
        yMin = any ? std::min(yMin, g.yMin) : g.yMin;
        xMax = any ? std::max(xMax, g.xMax) : g.xMax;
        yMax = any ? std::max(yMax, g.yMax) : g.yMax;
        any = true;
    }
    put32(loca, quint32(glyf.size()));

    QByteArray head;
    put32(head, 0x00010000);
    put32(head, 0x00010000);
    put32(head, 0); // checksum adjustment, filled in by sfnt()
    put32(head, 0x5F0F3CF5);
    put16(head, 0x000B);
    put16(head, m_face->unitsPerEm());
    for (int i = 0; i < 4; ++i)
        put32(head, 0); // created and modified: none, so equal input gives equal bytes
    put16(head, xMin), put16(head, yMin), put16(head, xMax), put16(head, yMax);
    put16(head, 0);
    put16(head, 8);
    put16(head, 2);
    put16(head, 1); // long offsets in 'loca'
    put16(head, 0);

    QByteArray hhea;
    put32(hhea, 0x00010000);
    put16(hhea, m_face->ascent());
    put16(hhea, m_face->descent());
    put16(hhea, 0);
    put16(hhea, advanceMax);
    put16(hhea, minLsb), put16(hhea, minRsb), put16(hhea, maxExtent);
    put16(hhea, 1), put16(hhea, 0), put16(hhea, 0);
    for (int i = 0; i < 5; ++i)
        put16(hhea, 0);
    put16(hhea, count);

    QByteArray maxp;
    put32(maxp, 0x00010000);
    put16(maxp, count);
    put16(maxp, maxPoints), put16(maxp, maxContours);
    put16(maxp, 0), put16(maxp, 0);
    put16(maxp, 2);
    for (int i = 0; i < 8; ++i)
        put16(maxp, 0);

    // A character map with no characters: the PDF names glyphs by number; some printers' font
    // loaders refuse a TrueType font without the table.
    QByteArray cmap;
    put16(cmap, 0), put16(cmap, 1);
    put16(cmap, 3), put16(cmap, 1), put32(cmap, 12);
    put16(cmap, 4), put16(cmap, 24), put16(cmap, 0);
    put16(cmap, 2), put16(cmap, 2), put16(cmap, 0), put16(cmap, 0);
    put16(cmap, 0xffff), put16(cmap, 0), put16(cmap, 0xffff), put16(cmap, 1), put16(cmap, 0);

    QByteArray post;
    put32(post, 0x00030000);
    for (int i = 0; i < 7; ++i)
        put32(post, 0);

    return sfnt({{"cmap", cmap}, {"glyf", glyf}, {"head", head}, {"hhea", hhea}, {"hmtx", hmtx}, {"loca", loca},
                 {"maxp", maxp}, {"post", post}});
}

QByteArray DocumentFont::toUnicode() const
{
    QByteArray out = "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                     "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
                     "/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n"
                     "1 begincodespacerange\n<0000><FFFF>\nendcodespacerange\n";
    std::vector<int> mapped;
    for (size_t c = 1; c < m_texts.size(); ++c)
        if (!m_texts[c].isEmpty())
            mapped.push_back(int(c));
    for (size_t start = 0; start < mapped.size(); start += 100) {
        const size_t n = std::min<size_t>(100, mapped.size() - start);
        out += QByteArray::number(qsizetype(n));
        out += " beginbfchar\n";
        for (size_t i = start; i < start + n; ++i) {
            out += '<';
            appendHex16(out, quint16(mapped[i]));
            out += "><";
            for (const QChar ch : m_texts[size_t(mapped[i])])
                appendHex16(out, ch.unicode());
            out += ">\n";
        }
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
    return out;
}

void DocumentFont::write(PdfFile &file) const
{
    const int cid = file.reserve(), descriptor = file.reserve(), program = file.reserve(), unicode = file.reserve();
    // A subset's name starts with a tag of six capitals drawn from its glyphs, so programs that join
    // documents never take one school's subset for another's.
    quint32 h = 2166136261u;
    for (const quint32 g : m_glyphs)
        h = (h ^ g) * 16777619u;
    QByteArray name;
    for (int i = 0; i < 6; ++i, h /= 26)
        name += char('A' + h % 26);
    name += '+' + m_face->postScriptName();
    const double scale = 1000.0 / m_face->unitsPerEm();
    const auto scaled = [&](QByteArray &out, int v) { appendNumber(out, v * scale, 0); };

    file.object(m_object, "/Type/Font/Subtype/Type0/BaseFont/" + name + "/Encoding/Identity-H/DescendantFonts["
                              + QByteArray::number(cid) + " 0 R]/ToUnicode " + QByteArray::number(unicode) + " 0 R");

    QByteArray widths = "/W[0[";
    for (size_t c = 0; c < m_widths.size(); ++c) {
        if (c)
            widths += ' ';
        appendNumber(widths, m_widths[c], 2);
    }
    widths += "]]";
    file.object(cid, "/Type/Font/Subtype/CIDFontType2/BaseFont/" + name
                         + "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor "
                         + QByteArray::number(descriptor) + " 0 R/DW 0" + widths + "/CIDToGIDMap/Identity");

    QByteArray d = "/Type/FontDescriptor/FontName/" + name + "/Flags 4/FontBBox[";
    for (int i = 0; i < 4; ++i) {
        if (i)
            d += ' ';
        scaled(d, m_face->bbox()[i]);
    }
    d += "]/ItalicAngle ";
    appendNumber(d, m_face->italicAngle(), 0);
    d += "/Ascent ";
    scaled(d, m_face->ascent());
    d += "/Descent ";
    scaled(d, m_face->descent());
    d += "/CapHeight ";
    scaled(d, m_face->capHeight());
    d += "/StemV 80/FontFile2 " + QByteArray::number(program) + " 0 R";
    file.object(descriptor, d);

    const QByteArray font = fontProgram();
    file.streamObject(program, "/Length1 " + QByteArray::number(font.size()), deflate(font), "FlateDecode");
    file.streamObject(unicode, {}, deflate(toUnicode()), "FlateDecode");
}

} // namespace kw::report::pdf
