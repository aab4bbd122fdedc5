/*
 * Turns prepared report pages into one PDF byte array. Each page's items become drawing operators
 * in a compressed content stream, and text is laid out with QTextLayout into glyph runs that are
 * then placed glyph by glyph. Text layout is cached for the whole process in a hash keyed by text,
 * font, box and flags. Document reserves the catalog, page tree, info and one shared resources
 * object up front. page() adds a content stream and a page object per call and collects fonts,
 * images and opacity states; finish() then writes those collections and the tree, so every page()
 * call must come before finish().
 */
#include "PdfReportWriter.h"

#include "PdfFile.h"
#include "PdfFonts.h"
#include "ReportFonts.h"
#include "ReportPainter.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPageSize>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace kw::report {

using namespace pdf;

namespace {

// 72 points to the inch over 25.4 mm to the inch, so 1 mm is about 2.835 pt.
constexpr double kPointsPerMm = 72.0 / 25.4;
// Text blocks kept between documents; past this the cache starts again (a run of many documents
// keeps its fixed texts, which every document lays out again first).
constexpr qsizetype kMaxCachedBlocks = 20000;

// ---------------------------------------------------------------------------------------------------
// Text blocks: a text laid out in its box as QPainter::drawText(rect, flags, text) lays it out, in
// the report's layout units, kept as runs of glyphs with the characters each glyph stands for.

struct Run
{
    // The embedded face these glyphs come from; addLine never stores a run whose face is null.
    FontFace *face = nullptr;
    double size = 0;                 // mm
    std::vector<quint32> glyphs;
    std::vector<QString> texts;      // per glyph
    std::vector<QPointF> positions;  // baseline origins, mm from the box's top-left corner
    bool underline = false;
    // Underline geometry in mm from the box's top-left: Y is the first glyph's baseline plus the
    // font's underline position, and the span runs from the first glyph's origin to the last
    // glyph's origin plus its advance.
    double underlineY = 0, underlineWidth = 0, underlineLeft = 0, underlineRight = 0;
};

struct TextBlock
{
    std::vector<Run> runs;
    bool clip = false; // the text reaches out of its box and is cut at its edges
};

// Every input that layOut depends on; width and height compare as exact doubles, so boxes that
// differ by any rounding are laid out and cached separately.
struct BlockKey
{
    QString text;
    FontSpec font;
    double width, height;
    int flags;

    bool operator==(const BlockKey &) const = default;
};

// Found by QHash through argument lookup in this namespace; mixes every key member, with the font
// taken field by field.
size_t qHash(const BlockKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.text, k.font.family, k.font.size, k.font.bold, k.font.italic, k.font.underline, k.width,
                      k.height, k.flags);
}

// The runs of \a line, each glyph paired with the characters it draws. Without shaping (the report
// fonts ask for none) a line's glyphs are its characters' glyphs one for one, in the order of the
// characters; a line where the counts differ, or with right-to-left script (whose runs come in the
// order they are seen, not read), is taken apart character by character.
void addLine(const QTextLine &line, const QString &text, const QPointF &origin, double k, TextBlock &block)
{
    const QList<QGlyphRun> runs = line.glyphRuns();
    // The glyph total over all runs, compared below with the number of characters to choose how
    // glyphs are paired with text.
    qsizetype glyphs = 0;
    for (const QGlyphRun &r : runs)
        glyphs += r.glyphIndexes().size();
    const QString lineText = text.mid(line.textStart(), line.textLength());
    // Code points of the line, with a surrogate pair kept as one two-unit string, so "a😀" gives
    // the two entries "a" and the pair.
    std::vector<QString> chars;
    for (qsizetype i = 0; i < lineText.size(); ++i) {
        const qsizetype n = lineText[i].isHighSurrogate() && i + 1 < lineText.size() && lineText[i + 1].isLowSurrogate() ? 2 : 1;
        chars.push_back(lineText.mid(i, n));
        i += n - 1;
    }
    const bool rightToLeft = std::any_of(lineText.begin(), lineText.end(), [](QChar c) {
        return c.direction() == QChar::DirR || c.direction() == QChar::DirAL;
    });
    QList<QGlyphRun> paired = runs;
    std::vector<std::vector<QString>> texts;
    // One glyph per character in reading order: each run takes the next as many characters as it
    // has glyphs, e.g. runs of 3 and 2 glyphs over "Hello" take "Hel" and "lo".
    if (qsizetype(chars.size()) == glyphs && !rightToLeft) {
        size_t at = 0;
        for (const QGlyphRun &r : runs) {
            texts.emplace_back(chars.begin() + qsizetype(at), chars.begin() + qsizetype(at) + r.glyphIndexes().size());
            at += size_t(r.glyphIndexes().size());
        }
    } else {
        // Character by character: glyphRuns(pos, length) gives the glyphs drawn for that one
        // character; its first glyph carries the character and any further glyphs an empty string.
        paired.clear();
        int pos = line.textStart();
        for (const QString &c : chars) {
            for (const QGlyphRun &r : line.glyphRuns(pos, int(c.size()))) {
                std::vector<QString> t(size_t(r.glyphIndexes().size()));
                if (!t.empty())
                    t.front() = c;
                paired << r;
                texts.push_back(std::move(t));
            }
            pos += int(c.size());
        }
    }
    // paired and texts are built together and have equal sizes, so texts[i] always belongs to
    // paired[i], even when an empty run is skipped.
    for (qsizetype i = 0; i < paired.size(); ++i) {
        const QGlyphRun &r = paired[i];
        if (r.glyphIndexes().isEmpty())
            continue;
        const QRawFont raw = r.rawFont();
        Run out;
        out.face = FontFace::of(raw);
        if (!out.face)
            continue; // nothing to embed, nothing drawn
        // The raw font's pixel size is in layout units; dividing by k gives the run's size in mm.
        out.size = raw.pixelSize() / k;
        const QList<quint32> glyphs = r.glyphIndexes();
        out.glyphs.assign(glyphs.begin(), glyphs.end());
        out.texts = std::move(texts[size_t(i)]);
        const QList<QPointF> positions = r.positions();
        for (const QPointF &p : positions)
            out.positions.push_back((p + origin) / k);
        if (r.underline()) {
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(r.glyphIndexes());
            out.underline = true;
            out.underlineY = out.positions.front().y() + raw.underlinePosition() / k;
            // At least one layout unit thick, so a font reporting a thinner line still draws a
            // visible underline.
            out.underlineWidth = std::max(raw.lineThickness(), 1.0) / k;
            out.underlineLeft = out.positions.front().x();
            // Without an advance for the last glyph the underline stops at that glyph's origin.
            out.underlineRight = out.positions.back().x() + (advances.isEmpty() ? 0 : advances.back().x() / k);
        }
        block.runs.push_back(std::move(out));
    }
}

std::shared_ptr<const TextBlock> layOut(const QString &original, const FontSpec &spec, const QSizeF &box, int tf)
{
    // k turns the box's millimetres into layout units, the units QTextLayout measures in.
    const double k = ReportFonts::kUnitsPerMm;
    const QFont font = ReportFonts::font(spec);
    const QRectF r(0, 0, box.width() * k, box.height() * k);
    QString text = original;
    // Carriage returns and tabs become spaces; a line feed becomes QChar::LineSeparator, so
    // QTextLayout breaks there inside one paragraph.
    for (QChar &c : text) {
        if (c == u'\r' || c == u'\t')
            c = u' ';
        else if (c == u'\n')
            c = QChar::LineSeparator;
    }
    auto block = std::make_shared<TextBlock>();
    QTextLayout layout(text, font);
    QTextOption option;
    // Lines are always laid out from x = 0 left to right; right and centre alignment are applied
    // below as offsets per line, and only justification is left to QTextLayout.
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment((tf & Qt::AlignJustify) ? Qt::AlignJustify : Qt::AlignLeft);
    layout.setTextOption(option);
    const bool wrap = tf & Qt::TextWordWrap;
    const QFontMetricsF fm(font);
    const qreal leading = fm.leading();
    // Starting at minus the leading means the first line gets no leading above it.
    qreal height = -leading, width = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine l = layout.createLine();
        if (!l.isValid())
            break;
        // Without word wrap a line is 0x01000000 units wide, so lines break only at the line
        // separators.
        l.setLineWidth(wrap ? std::max<qreal>(0, r.width()) : qreal(0x01000000));
        height += leading;
        // Lines start on whole layout units.
        height = std::ceil(height);
        l.setPosition(QPointF(0, height));
        height += l.ascent() + l.descent();
        width = std::max(width, l.naturalTextWidth());
        // Once the lines reach the box's bottom no more are laid out: the line that crosses the
        // edge stays and the rest of the text is dropped.
        if (height >= r.height())
            break;
    }
    layout.endLayout();
    // Vertical offset uses the height of the whole stack of lines; this horizontal offset uses the
    // widest line and serves only the clip test.
    qreal yoff = 0, xoff = 0;
    if (tf & Qt::AlignBottom)
        yoff = r.height() - height;
    else if (tf & Qt::AlignVCenter)
        yoff = (r.height() - height) / 2;
    if (tf & Qt::AlignRight)
        xoff = r.width() - width;
    else if (tf & Qt::AlignHCenter)
        xoff = (r.width() - width) / 2;
    // E.g. a 120-unit line in a 100-unit box, right aligned, gets xoff -20, so its bounds leave
    // the box and the block is clipped.
    block->clip = !r.contains(QRectF(xoff, yoff, width, height));
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const qreal advance = line.horizontalAdvance();
        // Each line gets its own horizontal offset from its own advance, so lines of different
        // widths align separately.
        xoff = 0;
        if (tf & Qt::AlignRight)
            xoff = r.width() - advance;
        else if (tf & Qt::AlignHCenter)
            xoff = (r.width() - advance) / 2;
        addLine(line, text, QPointF(xoff, yoff), k, *block);
    }
    return block;
}

std::shared_ptr<const TextBlock> textBlock(const QString &text, const FontSpec &font, const QSizeF &box, int flags)
{
    // Shared by every call in the process and allocated once without being freed, so it outlives
    // static destruction.
    static auto &cache = *new QHash<BlockKey, std::shared_ptr<const TextBlock>>;
    const BlockKey key{text, font, box.width(), box.height(), flags};
    if (const auto it = cache.constFind(key); it != cache.cend())
        return *it;
    // When full the whole cache is emptied at once; blocks already handed out stay alive through
    // their shared pointers.
    if (cache.size() >= kMaxCachedBlocks)
        cache.clear();
    auto block = layOut(text, font, box, flags);
    cache.insert(key, block);
    return block;
}

// ---------------------------------------------------------------------------------------------------
// Page contents

// The pixels of \a image row after row without the padding QImage keeps at each row's end.
QByteArray packedRows(const QImage &image, int bytesPerPixel)
{
    // Bytes of real pixels per row, e.g. 9 for a 3-pixel RGB888 row whose scanline QImage pads to
    // 12.
    const qsizetype row = qsizetype(image.width()) * bytesPerPixel;
    QByteArray out;
    out.reserve(row * image.height());
    for (int y = 0; y < image.height(); ++y)
        out.append(reinterpret_cast<const char *>(image.constScanLine(y)), row);
    return out;
}

// What the content stream has set so far, so each operator is written only when it changes.
struct GraphicsState
{
    // Black and full opacity are what a PDF content stream starts with, so the first black fill or
    // opaque colour writes no operator.
    QRgb fill = qRgb(0, 0, 0);
    QRgb stroke = qRgb(0, 0, 0);
    int fillAlpha = 255, strokeAlpha = 255;
    // -1 is no real width, so the first stroke always writes its width.
    double lineWidth = -1;
    int dash = -1; // LineStyle, -1 before the first stroke
};

// Collects one PDF while pages are added; owns the file, the per-page content buffer and the
// fonts, images and opacity states every page shares through one resources dictionary.
class Document
{
public:
    explicit Document(const PreparedReport &report) : m_report(report)
    {
        // Reserved first so that pages can refer to the page tree and resources object before
        // finish() writes them.
        m_catalog = m_file.reserve();
        m_pages = m_file.reserve();
        m_info = m_file.reserve();
        m_resources = m_file.reserve();
    }

    void page(const PreparedPage &page);
    QByteArray finish();

private:
    // Numbers are written with three decimals, i.e. to the micrometre in mm units.
    void number(double v) { appendNumber(m_c, v, 3); }
    void numbers(std::initializer_list<double> vs)
    {
        for (const double v : vs) {
            number(v);
            m_c += ' ';
        }
    }
    void color(QRgb rgb, const char *op)
    {
        numbers({qRed(rgb) / 255.0, qGreen(rgb) / 255.0, qBlue(rgb) / 255.0});
        m_c += op;
    }
    void setAlpha(int alpha, bool stroke);
    void setFill(const QColor &c);
    void setStroke(const QColor &c, double width, LineStyle style);
    void rect(const QRectF &r) { numbers({r.x(), r.y(), r.width(), r.height()}), m_c += "re\n"; }
    void fillRect(const QRectF &r, const QColor &c);
    void frame(const PreparedItem &it);
    void line(const QPointF &a, const QPointF &b) { numbers({a.x(), a.y()}), m_c += "m ", numbers({b.x(), b.y()}), m_c += "l S\n"; }
    void text(const QRectF &rect, const FontSpec &font, const QColor &color, Qt::Alignment alignment, bool wordWrap,
              const QString &text);
    void barcode(const PreparedItem &it);
    void picture(const PreparedItem &it);
    size_t fontIndex(FontFace &face);
    /// The resource name of font \a index: /F1, /F2, …
    static QByteArray fontName(size_t index) { return "/F" + QByteArray::number(qsizetype(index) + 1); }
    QByteArray image(const QImage &image);

    const PreparedReport &m_report;
    PdfFile m_file;
    int m_catalog, m_pages, m_info, m_resources;
    std::vector<int> m_pageObjects;
    QByteArray m_c; // the content of the page being written
    GraphicsState m_state;
    // A font's index in m_fonts names it in resources as /F(index+1); m_fontOf finds that index
    // from the face.
    std::vector<std::unique_ptr<DocumentFont>> m_fonts;
    std::map<FontFace *, size_t> m_fontOf;
    std::vector<std::pair<QByteArray, int>> m_images; // resource name, object
    QHash<qint64, QByteArray> m_imageNames;           // by QImage::cacheKey
    std::vector<std::pair<QByteArray, QByteArray>> m_alphas; // graphics states of opacity: name, dictionary
};

// Switches opacity only when it changes, through a named ExtGState that finish() lists in the
// resources.
void Document::setAlpha(int alpha, bool stroke)
{
    int &current = stroke ? m_state.strokeAlpha : m_state.fillAlpha;
    if (alpha == current)
        return;
    current = alpha;
    // One graphics state per opacity and kind of paint, named by both.
    const QByteArray name = (stroke ? "/S" : "/A") + QByteArray::number(alpha);
    if (std::none_of(m_alphas.begin(), m_alphas.end(), [&](const auto &a) { return a.first == name; })) {
        QByteArray d = stroke ? "<</Type/ExtGState/CA " : "<</Type/ExtGState/ca ";
        appendNumber(d, alpha / 255.0, 3);
        d += ">>";
        m_alphas.emplace_back(name, d);
    }
    m_c += name;
    m_c += " gs\n";
}

void Document::setFill(const QColor &c)
{
    // Opacity goes through setAlpha because QColor::rgb() drops alpha; the colour test below
    // compares only red, green and blue.
    setAlpha(c.alpha(), false);
    const QRgb rgb = c.rgb();
    if (rgb == m_state.fill)
        return;
    m_state.fill = rgb;
    color(rgb, "rg\n");
}

void Document::setStroke(const QColor &c, double width, LineStyle style)
{
    setAlpha(c.alpha(), true);
    const QRgb rgb = c.rgb();
    if (rgb != m_state.stroke) {
        m_state.stroke = rgb;
        color(rgb, "RG\n");
    }
    if (width != m_state.lineWidth) {
        m_state.lineWidth = width;
        number(width);
        m_c += " w\n";
    }
    // The dash array is written in mm with phase 0 each time the style changes.
    if (int(style) != m_state.dash) {
        m_state.dash = int(style);
        m_c += '[';
        const QList<double> dashes = ReportPainter::dashMm(style);
        for (qsizetype i = 0; i < dashes.size(); ++i) {
            if (i)
                m_c += ' ';
            number(dashes[i]);
        }
        m_c += "]0 d\n";
    }
}

void Document::fillRect(const QRectF &r, const QColor &c)
{
    // Invalid or fully transparent fills write nothing at all, not even a graphics state.
    if (!c.isValid() || c.alpha() == 0)
        return;
    setFill(c);
    rect(r);
    m_c += "f\n";
}

void Document::frame(const PreparedItem &it)
{
    const int sides = it.frame.sides;
    if (!sides || it.frame.width <= 0)
        return;
    setStroke(it.frame.color, it.frame.width, it.frame.style);
    const QRectF &r = it.rect;
    // All four sides go out as one closed rectangle so its corners join; fewer sides are stroked
    // as separate segments.
    if (sides == FrameAll) {
        rect(r);
        m_c += "S\n";
        return;
    }
    if (sides & FrameLeft) line(r.topLeft(), r.bottomLeft());
    if (sides & FrameTop) line(r.topLeft(), r.topRight());
    if (sides & FrameRight) line(r.topRight(), r.bottomRight());
    if (sides & FrameBottom) line(r.bottomLeft(), r.bottomRight());
}

size_t Document::fontIndex(FontFace &face)
{
    auto it = m_fontOf.find(&face);
    if (it == m_fontOf.end()) {
        // The font's object number is reserved on first use; the font object itself is written by
        // finish().
        m_fonts.push_back(std::make_unique<DocumentFont>(face, m_file.reserve()));
        it = m_fontOf.emplace(&face, m_fonts.size() - 1).first;
    }
    return it->second;
}

void Document::text(const QRectF &rect, const FontSpec &spec, const QColor &color, Qt::Alignment alignment, bool wordWrap,
                    const QString &text)
{
    if (text.isEmpty())
        return;
    const auto block = textBlock(text, spec, rect.size(), ReportFonts::textFlags(alignment, wordWrap));
    if (block->runs.empty())
        return;
    // q…Q makes the viewer restore its state after the clip, so the tracked state is saved here
    // and put back after Q.
    const GraphicsState outside = m_state;
    if (block->clip) {
        m_c += "q ";
        this->rect(rect);
        m_c += "W n\n";
    }
    setFill(color);
    m_c += "BT\n";
    // currentSize -1 makes the first run always select its font and size.
    size_t current = m_fonts.size(); // none yet
    double currentSize = -1;
    for (const Run &run : block->runs) {
        const size_t index = fontIndex(*run.face);
        DocumentFont &f = *m_fonts[index];
        if (index != current || run.size != currentSize) {
            current = index, currentSize = run.size;
            m_c += fontName(index);
            m_c += ' ';
            number(run.size);
            m_c += " Tf\n";
        }
        // Text space is flipped back upright inside the page's y-down millimetres.
        const QPointF start = rect.topLeft() + run.positions.front();
        m_c += "1 0 0 -1 ";
        numbers({start.x(), start.y()});
        m_c += "Tm[<";
        // The pen tracks where the viewer will put the next glyph after the previous glyph's
        // width; TJ adjustments keep it on the laid-out positions.
        double pen = start.x(); // where the PDF's own advance puts the next glyph, mm
        for (size_t g = 0; g < run.glyphs.size(); ++g) {
            // The code also records which characters this glyph stands for.
            const quint16 code = f.code(run.glyphs[g], run.texts[g]);
            const double x = rect.left() + run.positions[g].x();
            // A gap or overlap against the font's own advance (justified text, rounding) moves the pen.
            const double shift = (pen - x) * 1000.0 / run.size;
            if (g > 0 && std::abs(shift) >= 0.05) {
                m_c += '>';
                appendNumber(m_c, shift, 1);
                m_c += '<';
                // The pen follows the value as written with one decimal, so rounding does not pile
                // up along a long run.
                pen -= std::round(shift * 10) / 10 * run.size / 1000.0;
            }
            appendHex16(m_c, code);
            // Font widths are in thousandths of the text size.
            pen += f.width(code) * run.size / 1000.0;
        }
        m_c += ">]TJ\n";
    }
    m_c += "ET\n";
    // Underlines are stroked after ET in the text colour, inside the clip when there is one.
    for (const Run &run : block->runs)
        if (run.underline) {
            setStroke(color, run.underlineWidth, LineStyle::Solid);
            line(rect.topLeft() + QPointF(run.underlineLeft, run.underlineY),
                 rect.topLeft() + QPointF(run.underlineRight, run.underlineY));
        }
    if (block->clip) {
        m_c += "Q\n";
        // After Q the viewer has the state from before q again, so later calls must not skip
        // operators because of values set inside.
        m_state = outside;
    }
}

void Document::barcode(const PreparedItem &it)
{
    if (!it.symbol)
        return;
    QRectF target, textRect;
    // Splits the item into the area for the bars and the area for the caption.
    ReportPainter::barcodeParts(it, &target, &textRect);
    if (!textRect.isEmpty())
        text(textRect, it.font, it.color, Qt::AlignHCenter | Qt::AlignTop, false, it.symbol->data());
    QPointF origin;
    double sx = 0, sy = 0;
    // Without bars or a placement in the target, only the caption is drawn.
    if (it.symbol->bars().empty() || !it.symbol->placement(target, &origin, &sx, &sy))
        return;
    setFill(it.color);
    // All bars form one path that is filled once.
    for (const QRectF &r : it.symbol->bars()) {
        // Bars to the micrometre: a module is a quarter of a millimetre and more.
        numbers({origin.x() + r.x() * sx, origin.y() + r.y() * sy, r.width() * sx, r.height() * sy});
        m_c += "re\n";
    }
    m_c += "f\n";
}

QByteArray Document::image(const QImage &source)
{
    // cacheKey keeps one image object per QImage, however many pages draw it.
    if (const auto it = m_imageNames.constFind(source.cacheKey()); it != m_imageNames.cend())
        return *it;
    // Colour is flattened to RGB; any alpha channel goes into a separate grey soft mask.
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    const QByteArray pixels = packedRows(rgb, 3);
    QByteArray dict = "/Type/XObject/Subtype/Image/Width " + QByteArray::number(rgb.width()) + "/Height "
                      + QByteArray::number(rgb.height()) + "/ColorSpace/DeviceRGB/BitsPerComponent 8/Interpolate true";
    if (source.hasAlphaChannel()) {
        const QImage alpha = source.convertToFormat(QImage::Format_Alpha8);
        const int mask = m_file.reserve();
        m_file.streamObject(mask,
                            "/Type/XObject/Subtype/Image/Width " + QByteArray::number(alpha.width()) + "/Height "
                                + QByteArray::number(alpha.height()) + "/ColorSpace/DeviceGray/BitsPerComponent 8",
                            deflate(packedRows(alpha, 1)), "FlateDecode");
        dict += "/SMask " + QByteArray::number(mask) + " 0 R";
    }
    const int object = m_file.reserve();
    m_file.streamObject(object, dict, deflate(pixels), "FlateDecode");
    // Images are named /Im1, /Im2, … in the order first seen.
    const QByteArray name = "/Im" + QByteArray::number(qsizetype(m_images.size()) + 1);
    m_images.emplace_back(name, object);
    m_imageNames.insert(source.cacheKey(), name);
    return name;
}

void Document::picture(const PreparedItem &it)
{
    if (it.image.isNull())
        return;
    const QRectF target = ReportPainter::pictureRect(it);
    const QByteArray name = image(it.image);
    // The image's unit square, its top row at the target's top edge.
    m_c += "q ";
    // The unit square's y = 1, where the image's first row is drawn, lands on target.top() because
    // the height is negative and the origin is the bottom.
    numbers({target.width(), 0, 0, -target.height(), target.left(), target.bottom()});
    m_c += "cm ";
    m_c += name;
    m_c += " Do Q\n";
}

void Document::page(const PreparedPage &page)
{
    // Each page starts a new content stream with the viewer's default graphics state, so the
    // tracked state is reset too.
    m_c.clear();
    m_state = GraphicsState();
    // Whole points, as printers and viewers name paper sizes.
    const QSizeF points = QPageSize(page.size, QPageSize::Millimeter).sizePoints();
    // Millimetres from the paper's top-left corner, y downwards, as the pages are prepared.
    m_c += "q ";
    // Scales mm to points with y flipped and origin at the top, e.g. an A4 page is 841.89 pt high.
    numbers({kPointsPerMm, 0, 0, -kPointsPerMm, 0, points.height()});
    // Line join 2 gives bevelled corners.
    m_c += "cm 2 j\n";
    // An item's background fill goes under its content; a line has no background.
    for (const PreparedItem &it : page.items) {
        if (it.kind != ObjectKind::Line)
            fillRect(it.rect, it.fill);
        switch (it.kind) {
        case ObjectKind::Text:
            text(it.rect, it.font, it.color, it.alignment, it.wordWrap, it.text);
            frame(it);
            break;
        case ObjectKind::Line:
            if (it.frame.width > 0) {
                setStroke(it.frame.color, it.frame.width, it.frame.style);
                line(it.rect.topLeft(), it.rect.bottomRight());
            }
            break;
        case ObjectKind::Rectangle:
            frame(it);
            break;
        case ObjectKind::Picture:
            picture(it);
            frame(it);
            break;
        case ObjectKind::Barcode:
        case ObjectKind::QrCode:
            barcode(it);
            frame(it);
            break;
        }
    }
    m_c += "Q\n";
    const int contents = m_file.reserve();
    // Page contents compress well at zlib's fastest level: a tenth of the time, a few per cent larger.
    m_file.streamObject(contents, {}, deflate(m_c, 1), "FlateDecode");
    const int object = m_file.reserve();
    // Every page points at the same resources object that finish() fills with everything the pages
    // used.
    QByteArray d = "/Type/Page/Parent " + QByteArray::number(m_pages) + " 0 R/MediaBox[0 0 ";
    appendNumber(d, points.width(), 3);
    d += ' ';
    appendNumber(d, points.height(), 3);
    d += "]/Resources " + QByteArray::number(m_resources) + " 0 R/Contents " + QByteArray::number(contents) + " 0 R";
    m_file.object(object, d);
    m_pageObjects.push_back(object);
}

QByteArray Document::finish()
{
    // Fonts are written only now, once every page has been written.
    for (const auto &f : m_fonts)
        f->write(m_file);
    // One resources dictionary with every font, image and opacity state used on any page.
    QByteArray r = "/ProcSet[/PDF/Text/ImageC]/Font<<";
    for (size_t i = 0; i < m_fonts.size(); ++i)
        r += fontName(i) + ' ' + QByteArray::number(m_fonts[i]->object()) + " 0 R";
    r += ">>/XObject<<";
    for (const auto &[name, object] : m_images)
        r += name + ' ' + QByteArray::number(object) + " 0 R";
    r += ">>/ExtGState<<";
    for (const auto &[name, dictionary] : m_alphas)
        r += name + dictionary;
    r += ">>";
    m_file.object(m_resources, r);
    QByteArray kids = "/Type/Pages/Kids[";
    for (const int p : m_pageObjects)
        kids += QByteArray::number(p) + " 0 R ";
    kids += "]/Count " + QByteArray::number(qsizetype(m_pageObjects.size()));
    m_file.object(m_pages, kids);
    m_file.object(m_catalog, "/Type/Catalog/Pages " + QByteArray::number(m_pages) + " 0 R");
    // The info dictionary carries the report's title and the fixed creator and producer names.
    m_file.object(m_info, "/Title" + textString(m_report.title) + "/Creator" + textString(QStringLiteral("kwprint"))
                              + "/Producer" + textString(QStringLiteral("kwprint")));
    return m_file.finish(m_catalog, m_info);
}

} // namespace

QByteArray PdfReportWriter::write(const PreparedReport &report, const QList<int> &sequence)
{
    Document doc(report);
    // Pages go in the order of sequence, and an index may appear more than once.
    for (const int i : sequence)
        doc.page(report.pages.at(size_t(i)));
    // A PDF has at least one page: a report with none is one blank sheet of A4.
    if (sequence.isEmpty())
        doc.page(PreparedPage{QSizeF(210, 297), {}});
    return doc.finish();
}

} // namespace kw::report
