#pragma once

#include "PdfFile.h"

#include <QByteArray>
#include <QHash>
#include <QRawFont>
#include <QString>

#include <vector>

namespace kw::report::pdf {

/// One face the text layout drew with (a face of the fallback chain, emboldened or slanted by the
/// font engine where the family has no such face), with its glyphs as TrueType outlines. Faces and
/// their glyphs are kept for the life of the process: a district run embeds the same few hundred
/// glyphs into every school's documents and converts each outline once. Reports are written on one
/// thread, as they are laid out.
class FontFace
{
public:
    /// A glyph as the embedded font stores it.
    struct Glyph
    {
        QByteArray data;  ///< the glyph's record of the 'glyf' table, padded to 4 bytes; empty for no outline
        int advance = 0;  ///< font units
        int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        int points = 0, contours = 0;
    };

    /// The face \a raw draws with (its size does not matter); null when no font file is behind it.
    static FontFace *of(const QRawFont &raw);

    const Glyph &glyph(quint32 index);
    int unitsPerEm() const { return m_upem; }
    const QByteArray &postScriptName() const { return m_psName; }
    int ascent() const { return m_ascent; }
    int descent() const { return m_descent; }
    int capHeight() const { return m_capHeight; }
    /// The face's bounding box from its 'head' table, font units.
    const int *bbox() const { return m_bbox; }
    /// Slant of a face the engine slants, degrees (0 when upright).
    double italicAngle() const { return m_italicAngle; }

private:
    explicit FontFace(const QRawFont &raw);

    QRawFont m_raw; // at one pixel per font unit
    int m_upem = 1000;
    QByteArray m_psName;
    int m_ascent = 0, m_descent = 0, m_capHeight = 0;
    int m_bbox[4] = {0, 0, 0, 0};
    double m_italicAngle = 0;
    QHash<quint32, Glyph> m_glyphs;
};

/// The glyphs one document drew with one face, embedded as a TrueType subset (CIDFontType2 with an
/// Identity encoding). A glyph gets one code per character it stood for, so the text layer says
/// each character as it was drawn: the CJK faces draw 马 and the radical ⻢ with one glyph, and
/// every character no face draws gets the empty box under a code of its own.
class DocumentFont
{
public:
    DocumentFont(FontFace &face, int object) : m_face(&face), m_object(object) {}

    /// The code for \a glyph drawn for \a text (a character, or several, or none when unknown).
    quint16 code(quint32 glyph, const QString &text);
    /// Advance of \a code in thousandths of the font size.
    double width(quint16 code) { return m_widths[code]; }
    /// The Type0 font object's number.
    int object() const { return m_object; }
    FontFace &face() { return *m_face; }

    /// Writes the font's objects (the Type0 font under object(), and what it names).
    void write(PdfFile &file) const;

private:
    QByteArray fontProgram() const;
    QByteArray toUnicode() const;

    FontFace *m_face;
    int m_object;
    // Code c draws the face's glyph m_glyphs[c] and says m_texts[c]; code 0 is the face's .notdef.
    std::vector<quint32> m_glyphs{0};
    std::vector<QString> m_texts{QString()};
    std::vector<double> m_widths{0};
    QHash<quint64, quint16> m_single; // glyph << 32 | one code point
    QHash<QString, quint16> m_other;  // glyph and text, for texts of other lengths
};

} // namespace kw::report::pdf
