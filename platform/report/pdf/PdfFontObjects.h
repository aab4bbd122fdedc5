#pragma once

#include "FontOutlines.h"
#include "PdfFile.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

namespace kw::report::pdf {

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

    /// The six capitals that start the subset's name, drawn from its face and its glyphs: subsets
    /// of different faces or glyphs get different tags, so programs that join documents never take
    /// one subset for another. \a round picks another tag where a document's two subsets would
    /// share one.
    QByteArray subsetTag(int round = 0) const;
    /// Writes the font's objects (the Type0 font under object(), and what it names) under the
    /// subset name tag+face.
    void write(PdfFile &file, const QByteArray &tag) const;

private:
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
