#pragma once

#include <QByteArray>
#include <QHash>
#include <QRawFont>
#include <QString>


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

    /// The index of a glyph with no outline and no advance, for a character nothing draws.
    static constexpr quint32 kNoOutline = 0xFFFFFFFF;

    /// The face \a raw draws with (its size does not matter); null when no font file is behind it.
    static FontFace *of(const QRawFont &raw);

    const Glyph &glyph(quint32 index);
    int unitsPerEm() const { return m_upem; }
    const QByteArray &postScriptName() const { return m_psName; }
    /// What tells this face from every other: family, style, weight and slant (a face the engine
    /// emboldens or slants is a face of its own).
    const QByteArray &key() const { return m_key; }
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
    QByteArray m_key;
    int m_ascent = 0, m_descent = 0, m_capHeight = 0;
    int m_bbox[4] = {0, 0, 0, 0};
    double m_italicAngle = 0;
    QHash<quint32, Glyph> m_glyphs;
};

} // namespace kw::report::pdf
