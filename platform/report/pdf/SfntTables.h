#pragma once

#include <QByteArray>

#include <map>
#include <vector>

namespace kw::report::pdf {

class FontFace;

/// Big-endian numbers of sfnt tables.
void put16(QByteArray &out, int v);
void put32(QByteArray &out, quint32 v);
/// The 16-bit number at \a at of \a b (0 past its end).
int get16(const QByteArray &b, qsizetype at, bool isSigned = false);
/// The PostScript name (name ID 6) of a face's 'name' table; empty when it has none.
QByteArray postScriptName(const QByteArray &nameTable);
/// An sfnt of \a tables, sorted by tag as the format asks; the 'head' table's checksum adjustment
/// is filled in over the whole font.
QByteArray sfnt(std::map<QByteArray, QByteArray> tables);
/// A TrueType font of \a glyphs of \a face, glyph i of the font being the face's glyph glyphs[i]
/// (glyph 0 should be the face's .notdef): what a CIDFontType2 embeds, with the tables a PDF
/// reader and a printer's font loader need and no others.
QByteArray subsetProgram(FontFace &face, const std::vector<quint32> &glyphs);

} // namespace kw::report::pdf
