/*
 * Hands out 16-bit character codes for one face's glyphs as a document draws them, then writes
 * that face as an embedded TrueType subset. code() gives each distinct pair of glyph and text the
 * next free code and records its glyph, text and advance in three parallel vectors indexed by the
 * code. write() turns those vectors into a Type0 font, a CIDFontType2 with its widths array, a
 * font descriptor, the subset program and a ToUnicode map. write() reads the vectors as they
 * stand, so every code() call for a document must come before it.
 */
#include "PdfFontObjects.h"

#include "SfntTables.h"

#include <algorithm>

namespace kw::report::pdf {

quint16 DocumentFont::code(quint32 glyph, const QString &text)
{
    // A character outside the Basic Multilingual Plane arrives as a surrogate pair of two QChars;
    // it counts as one code point so it can use the cheaper integer key.
    const bool pair = text.size() == 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate();
    const bool single = text.size() == 1 || pair;
    // ch is the code point for single texts and 0 otherwise; e.g. the pair D83D DE00 gives
    // 0x1F600.
    const char32_t ch = pair ? QChar::surrogateToUcs4(text[0], text[1]) : single ? text[0].unicode() : 0;
    // Glyph in the high 32 bits, code point in the low: glyph 36 drawn for "A" (0x41) keys as
    // 0x0000002400000041.
    const quint64 singleKey = quint64(glyph) << 32 | ch;
    QString otherKey;
    if (single) {
        if (const auto it = m_single.constFind(singleKey); it != m_single.cend())
            return *it;
    } else {
        // Empty texts and texts of several characters are keyed by a string; the bar keeps the
        // glyph number apart from the text.
        otherKey = QString::number(glyph) + QLatin1Char('|') + text;
        if (const auto it = m_other.constFind(otherKey); it != m_other.cend())
            return *it;
    }
    // The codes of one font run out only past 65,535 different glyphs and characters in one
    // document; the rest would draw as .notdef.
    if (m_glyphs.size() > 0xffff)
        return 0;
    // The new code is the next index of the parallel vectors; index 0 already holds .notdef from
    // construction, so the first new pair gets 1.
    const auto c = quint16(m_glyphs.size());
    m_glyphs.push_back(glyph);
    m_texts.push_back(text);
    // Widths are kept in thousandths of the em: a 1229-unit advance in a 2048-unit em gives about
    // 600.1.
    m_widths.push_back(m_face->glyph(glyph).advance * 1000.0 / m_face->unitsPerEm());
    if (single)
        m_single.insert(singleKey, c);
    else
        m_other.insert(otherKey, c);
    return c;
}

QByteArray DocumentFont::toUnicode() const
{
    QByteArray out = "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                     "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
                     "/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n"
                     "1 begincodespacerange\n<0000><FFFF>\nendcodespacerange\n";
    std::vector<int> mapped;
    // Starts at 1 so .notdef maps to nothing, and skips empty texts: such codes get no mapping.
    for (size_t c = 1; c < m_texts.size(); ++c)
        if (!m_texts[c].isEmpty())
            mapped.push_back(int(c));
    // Mappings go out in bfchar blocks of at most 100: 250 mapped codes give blocks of 100, 100
    // and 50.
    for (size_t start = 0; start < mapped.size(); start += 100) {
        const size_t n = std::min<size_t>(100, mapped.size() - start);
        out += QByteArray::number(qsizetype(n));
        out += " beginbfchar\n";
        for (size_t i = start; i < start + n; ++i) {
            out += '<';
            appendHex16(out, quint16(mapped[i]));
            out += "><";
            // Each UTF-16 unit becomes four hex digits, so a surrogate pair is written as eight
            // digits.
            for (const QChar ch : m_texts[size_t(mapped[i])])
                appendHex16(out, ch.unicode());
            out += ">\n";
        }
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
    return out;
}

QByteArray DocumentFont::subsetTag(int round) const
{
    // FNV-1a over the face's key, the glyphs in code order and the round.
    quint64 h = 14695981039346656037ull;
    const auto add = [&h](quint64 v) {
        for (int i = 0; i < 8; ++i, v >>= 8)
            h = (h ^ (v & 0xff)) * 1099511628211ull;
    };
    for (const char c : m_face->key())
        add(quint64(uchar(c)));
    add(m_glyphs.size());
    for (const quint32 g : m_glyphs)
        add(g);
    add(quint64(round));
    QByteArray tag;
    // The 64-bit hash is read as base-26 digits, least significant first, one capital each; the
    // round is hashed in last, so each round gives a different tag for the same face and glyphs.
    for (int i = 0; i < 6; ++i, h /= 26)
        tag += char('A' + h % 26);
    return tag;
}

void DocumentFont::write(PdfFile &file, const QByteArray &tag) const
{
    // All four object numbers are reserved first so each dictionary can name objects that are
    // written after it.
    const int cid = file.reserve(), descriptor = file.reserve(), program = file.reserve(), unicode = file.reserve();
    const QByteArray name = tag + '+' + m_face->postScriptName();
    const double scale = 1000.0 / m_face->unitsPerEm();
    const auto scaled = [&](QByteArray &out, int v) { appendNumber(out, v * scale, 0); };

    file.object(m_object, "/Type/Font/Subtype/Type0/BaseFont/" + name + "/Encoding/Identity-H/DescendantFonts["
                              + QByteArray::number(cid) + " 0 R]/ToUnicode " + QByteArray::number(unicode) + " 0 R");

    // One /W run starting at code 0 lists every code's width in code order, to two decimals.
    QByteArray widths = "/W[0[";
    for (size_t c = 0; c < m_widths.size(); ++c) {
        if (c)
            widths += ' ';
        appendNumber(widths, m_widths[c], 2);
    }
    widths += "]]";
    // With CIDToGIDMap Identity, code c draws glyph c of the subset program, which subsetProgram
    // builds in m_glyphs order, so codes and subset glyphs line up.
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

    const QByteArray font = subsetProgram(*m_face, m_glyphs);
    // Length1 carries the uncompressed program's size alongside the deflated stream.
    file.streamObject(program, "/Length1 " + QByteArray::number(font.size()), deflate(font), "FlateDecode");
    file.streamObject(unicode, {}, deflate(toUnicode()), "FlateDecode");
}

} // namespace kw::report::pdf
