/*
 * Reads and writes the big-endian parts of sfnt fonts: byte helpers, a lookup of a face's
 * PostScript name, an assembler that lays tables out behind a directory with checksums, and
 * subsetProgram, which builds a TrueType font holding only the listed glyphs. subsetProgram copies
 * each glyph's outline from the FontFace, builds loca and hmtx in the same order, works out the
 * head, hhea and maxp summaries from the glyphs it saw, adds minimal cmap and post tables, and
 * hands them all to sfnt(). sfnt() receives them in a std::map, so they come out sorted by tag.
 */
#include "SfntTables.h"

#include "FontOutlines.h"

#include <QtEndian>

#include <algorithm>

namespace kw::report::pdf {

namespace {

// Adds up the table as big-endian 32-bit words modulo 2^32, padding the last word with zeros: a
// 5-byte table adds its first word and then its fifth byte in the top position.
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

} // namespace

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

int get16(const QByteArray &b, qsizetype at, bool isSigned)
{
    // Reading past the end gives 0, so a truncated table reads as zero counts and offsets instead
    // of reading out of bounds.
    if (at + 2 > b.size())
        return 0;
    const int v = (uchar(b[at]) << 8) | uchar(b[at + 1]);
    // Signed reads are two's complement: 0xFFFF gives -1.
    return isSigned && v >= 0x8000 ? v - 0x10000 : v;
}

QByteArray postScriptName(const QByteArray &name)
{
    // The name table holds its record count at byte 2 and the start of its string storage at byte
    // 4; records of 12 bytes each begin at byte 6.
    const int count = get16(name, 2);
    const int strings = get16(name, 4);
    QByteArray mac;
    for (int i = 0; i < count; ++i) {
        const qsizetype rec = 6 + 12 * qsizetype(i);
        const int platform = get16(name, rec), encoding = get16(name, rec + 2), id = get16(name, rec + 6);
        const int length = get16(name, rec + 8), offset = get16(name, rec + 10);
        // Records whose string would run past the table are skipped.
        if (id != 6 || strings + offset + length > name.size())
            continue;
        const QByteArray raw = name.mid(strings + offset, length);
        // A Windows Unicode record is returned at once, keeping the low byte of each UTF-16BE
        // unit: 00 41 00 42 gives AB.
        if (platform == 3 && (encoding == 1 || encoding == 0)) {
            QByteArray out;
            for (qsizetype k = 0; k + 1 < raw.size(); k += 2)
                out += raw[k + 1];
            return out;
        }
        // A Mac Roman record is kept as the fallback, the last one seen winning, and returned only
        // when no Windows record is found.
        if (platform == 1 && encoding == 0)
            mac = raw;
    }
    return mac;
}

QByteArray sfnt(std::map<QByteArray, QByteArray> tables)
{
    const int n = int(tables.size());
    // power is the largest power of two not above n and log is its exponent: 8 tables give 8 and
    // 3, hence 128, 3 and 0 in the header.
    int power = 1, log = 0;
    while (power * 2 <= n)
        power *= 2, ++log;
    QByteArray out;
    put32(out, 0x00010000);
    put16(out, n);
    put16(out, power * 16);
    put16(out, log);
    put16(out, n * 16 - power * 16);
    // Table data starts after the 12-byte header and 16 bytes per directory entry.
    quint32 offset = quint32(12 + 16 * n);
    qsizetype headAt = -1;
    for (auto &[tag, table] : tables) {
        out += tag;
        put32(out, checksum(table));
        put32(out, offset);
        put32(out, quint32(table.size()));
        if (tag == "head")
            headAt = offset;
        // Each table starts on a 4-byte boundary: a 13-byte table takes up 16, while its directory
        // length stays 13.
        offset += quint32((table.size() + 3) & ~3);
    }
    // The second pass appends the tables in the same sorted order, so they sit at the offsets
    // written above.
    for (auto &[tag, table] : tables) {
        out += table;
        while (out.size() % 4)
            out += '\0';
    }
    if (headAt >= 0) {
        // The checksum is taken over the whole font while the adjustment field still holds 0; the
        // adjustment, the format's fixed constant minus that sum, goes 8 bytes into head.
        const quint32 adjust = 0xB1B0AFBA - checksum(out);
        qToBigEndian(adjust, out.data() + headAt + 8);
    }
    return out;
}

QByteArray subsetProgram(FontFace &face, const std::vector<quint32> &glyphs)
{
    const int count = int(glyphs.size());
    QByteArray glyf, loca, hmtx;
    int maxPoints = 0, maxContours = 0, advanceMax = 0, minLsb = 0, minRsb = 0, maxExtent = 0;
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    bool any = false;
    for (int c = 0; c < count; ++c) {
        const FontFace::Glyph &g = face.glyph(glyphs[size_t(c)]);
        // Each loca entry is where the glyph starts in glyf; a glyph without data gets the same
        // offset as the next one, meaning no outline.
        put32(loca, quint32(glyf.size()));
        glyf += g.data;
        put16(hmtx, g.advance);
        // The left side bearing is the outline's xMin; a glyph without data gets 0.
        put16(hmtx, g.data.isEmpty() ? 0 : g.xMin);
        advanceMax = std::max(advanceMax, g.advance);
        if (g.data.isEmpty())
            continue;
        maxPoints = std::max(maxPoints, g.points);
        maxContours = std::max(maxContours, g.contours);
        // The first glyph with an outline sets each extreme and later ones widen them, so empty
        // glyphs never pull the bounds towards 0.
        minLsb = any ? std::min(minLsb, g.xMin) : g.xMin;
        minRsb = any ? std::min(minRsb, g.advance - g.xMax) : g.advance - g.xMax;
        maxExtent = std::max(maxExtent, g.xMax);
        xMin = any ? std::min(xMin, g.xMin) : g.xMin;
        yMin = any ? std::min(yMin, g.yMin) : g.yMin;
        xMax = any ? std::max(xMax, g.xMax) : g.xMax;
        yMax = any ? std::max(yMax, g.yMax) : g.yMax;
        any = true;
    }
    // A closing offset ends the last glyph, giving count + 1 entries.
    put32(loca, quint32(glyf.size()));

    QByteArray head;
    put32(head, 0x00010000);
    put32(head, 0x00010000);
    put32(head, 0); // checksum adjustment, filled in by sfnt()
    put32(head, 0x5F0F3CF5);
    put16(head, 0x000B);
    put16(head, face.unitsPerEm());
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
    put16(hhea, face.ascent());
    put16(hhea, face.descent());
    put16(hhea, 0);
    put16(hhea, advanceMax);
    put16(hhea, minLsb), put16(hhea, minRsb), put16(hhea, maxExtent);
    // Caret slope rise 1 and run 0: upright.
    put16(hhea, 1), put16(hhea, 0), put16(hhea, 0);
    for (int i = 0; i < 5; ++i)
        put16(hhea, 0);
    // Every glyph has a full hmtx entry, so the number of metrics equals the glyph count.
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
    // One subtable (platform 3, encoding 1, at offset 12), in format 4 with only the closing
    // 0xFFFF segment.
    put16(cmap, 0), put16(cmap, 1);
    put16(cmap, 3), put16(cmap, 1), put32(cmap, 12);
    put16(cmap, 4), put16(cmap, 24), put16(cmap, 0);
    put16(cmap, 2), put16(cmap, 2), put16(cmap, 0), put16(cmap, 0);
    put16(cmap, 0xffff), put16(cmap, 0), put16(cmap, 0xffff), put16(cmap, 1), put16(cmap, 0);

    QByteArray post;
    // post version 3.0 carries no glyph names.
    put32(post, 0x00030000);
    for (int i = 0; i < 7; ++i)
        put32(post, 0);

    return sfnt({{"cmap", cmap}, {"glyf", glyf}, {"head", head}, {"hhea", hhea}, {"hmtx", hmtx}, {"loca", loca},
                 {"maxp", maxp}, {"post", post}});
}

} // namespace kw::report::pdf
