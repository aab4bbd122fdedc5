/*
 * Turns a prepared report into PDF bytes: write() hands the chosen pages to a Document, which
 * replays each page's drawing steps into a content stream and writes that page's objects at once,
 * and finish() writes what all pages share. Fonts, images and opacity states are collected across
 * pages into one resources dictionary that every page names, so resource names hold for the whole
 * document. A GraphicsState mirrors what the content stream has set, so each setter writes
 * operators only on change; the mirror is reset for each page and saved and restored around clips.
 * finish() must follow the last page, because it writes each font subset from every code the pages
 * asked for.
 */
#include "PdfReportWriter.h"

#include "PageDrawing.h"
#include "PdfFile.h"
#include "PdfFontObjects.h"
#include "ReportFonts.h"

#include <QHash>
#include <QPageSize>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace kw::report {

using namespace pdf;

namespace {

// 72 points per inch over 25.4 mm per inch: about 2.835 points per millimetre.
constexpr double kPointsPerMm = 72.0 / 25.4;
static_assert(LaidOutText::kNoGlyph == FontFace::kNoOutline, "a character nothing draws is embedded as a glyph of nothing");

// ---------------------------------------------------------------------------------------------------
// Page contents

// The pixels of \a image row after row without the padding QImage keeps at each row's end.
QByteArray packedRows(const QImage &image, int bytesPerPixel)
{
    // Bytes of pixel data in one row; a scan line may be longer than this, and the extra padding
    // is skipped.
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
    // The starting values match a content stream's own start (black, fully opaque), so a first
    // black, opaque fill writes no operator.
    QRgb fill = qRgb(0, 0, 0);
    QRgb stroke = qRgb(0, 0, 0);
    int fillAlpha = 255, strokeAlpha = 255;
    // -1 matches no real width or style, so the first stroke on a page always writes its width and
    // its dash.
    double lineWidth = -1;
    int dash = -1; // LineStyle, -1 before the first stroke
};

class Document
{
public:
    // The catalog, page tree, information and shared resources get their numbers before any page,
    // so every page can name the page tree and the resources before finish() writes them.
    explicit Document(const PreparedReport &report) : m_report(report)
    {
        m_catalog = m_file.reserve();
        m_pages = m_file.reserve();
        m_info = m_file.reserve();
        m_resources = m_file.reserve();
    }

    void page(const PreparedPage &page);
    QByteArray finish();

private:
    // Numbers in the content stream are written with three decimals.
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
    void line(const QPointF &a, const QPointF &b) { numbers({a.x(), a.y()}), m_c += "m ", numbers({b.x(), b.y()}), m_c += "l S\n"; }

public:
    // The drawing steps, one operator() each (a visitor of DrawStep).
    void operator()(const draw::FillRect &s);
    void operator()(const draw::StrokeRect &s);
    void operator()(const draw::StrokeLine &s);
    void operator()(const draw::Glyphs &s);
    void operator()(const draw::Image &s);
    void operator()(const draw::Bars &s);
    void operator()(const draw::Clip &s);
    void operator()(const draw::EndClip &);

private:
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
    std::vector<std::unique_ptr<DocumentFont>> m_fonts;
    std::map<FontFace *, size_t> m_fontOf;
    std::vector<std::pair<QByteArray, int>> m_images; // resource name, object
    QHash<qint64, QByteArray> m_imageNames;           // by QImage::cacheKey
    std::vector<std::pair<QByteArray, QByteArray>> m_alphas; // graphics states of opacity: name, dictionary
    std::vector<GraphicsState> m_clipped; // the state outside each open clip
};

// Fill and stroke opacity are tracked apart because PDF sets them apart (ca and CA).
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
    setAlpha(c.alpha(), false);
    // rgb() drops the alpha, so only the colour is compared here; the alpha was handled just
    // above.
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
    // A change of LineStyle writes a new dash array, in millimetres like the rest of the page's
    // user space; phase 0 starts each pattern at the start of a path.
    if (int(style) != m_state.dash) {
        m_state.dash = int(style);
        m_c += '[';
        const QList<double> dashes = PageDrawing::dashMm(style);
        for (qsizetype i = 0; i < dashes.size(); ++i) {
            if (i)
                m_c += ' ';
            number(dashes[i]);
        }
        m_c += "]0 d\n";
    }
}

void Document::operator()(const draw::FillRect &s)
{
    setFill(s.color);
    rect(s.rect);
    m_c += "f\n";
}

void Document::operator()(const draw::StrokeRect &s)
{
    setStroke(s.pen.color, s.pen.width, s.pen.style);
    rect(s.rect);
    m_c += "S\n";
}

void Document::operator()(const draw::StrokeLine &s)
{
    setStroke(s.pen.color, s.pen.width, s.pen.style);
    line(s.line.p1(), s.line.p2());
}

void Document::operator()(const draw::Clip &s)
{
    // q saves the PDF graphics state, colours and widths included, so the mirror is saved with it;
    // restoring both at Q keeps them in step.
    m_clipped.push_back(m_state);
    m_c += "q ";
    rect(s.rect);
    // W n makes the rectangle the clip without painting it.
    m_c += "W n\n";
}

void Document::operator()(const draw::EndClip &)
{
    // An EndClip with no open clip is ignored, so no Q can pop the page's own q.
    if (m_clipped.empty())
        return;
    m_c += "Q\n";
    m_state = m_clipped.back();
    m_clipped.pop_back();
}

// One DocumentFont per face for the whole document, created on first use with its font object
// number reserved then; its index also sets its resource name.
size_t Document::fontIndex(FontFace &face)
{
    auto it = m_fontOf.find(&face);
    if (it == m_fontOf.end()) {
        m_fonts.push_back(std::make_unique<DocumentFont>(face, m_file.reserve()));
        it = m_fontOf.emplace(&face, m_fonts.size() - 1).first;
    }
    return it->second;
}

void Document::operator()(const draw::Glyphs &s)
{
    // Positions and pixel sizes are in layout units; dividing by k gives millimetres, the page's
    // user space.
    const double k = ReportFonts::kUnitsPerMm;
    setFill(s.color);
    m_c += "BT\n";
    // An index no font has, so the first run always writes Tf.
    size_t current = m_fonts.size(); // none yet
    double currentSize = -1;
    for (const LaidOutText::Run &run : s.text->runs) {
        // The face lookup is stored on the run, so later replays of the same run skip it.
        if (!run.writerFace)
            run.writerFace = FontFace::of(run.font);
        FontFace *face = static_cast<FontFace *>(run.writerFace);
        if (!face)
            continue; // nothing to embed: the screen draws nothing there either
        const double size = run.font.pixelSize() / k;
        const size_t index = fontIndex(*face);
        DocumentFont &f = *m_fonts[index];
        // Tf is written only when the font or the size differs from the previous run in this text
        // object.
        if (index != current || size != currentSize) {
            current = index, currentSize = size;
            m_c += fontName(index);
            m_c += ' ';
            number(size);
            m_c += " Tf\n";
        }
        // Text space is flipped back upright inside the page's y-down millimetres.
        const QPointF start = s.origin + run.positions.front() / k;
        m_c += "1 0 0 -1 ";
        numbers({start.x(), start.y()});
        m_c += "Tm[<";
        // pen follows, in millimetres, where the reader puts the next glyph after each advance and
        // adjustment; measuring each glyph against it keeps rounding from adding up along the run.
        double pen = start.x(); // where the PDF's own advance puts the next glyph, mm
        for (size_t g = 0; g < run.glyphs.size(); ++g) {
            const quint16 code = f.code(run.glyphs[g], run.texts[g]);
            const double x = s.origin.x() + run.positions[g].x() / k;
            // A gap or overlap against the font's own advance (justified text, right-to-left runs,
            // rounding) moves the pen.
            const double shift = (pen - x) * 1000.0 / size;
            // A positive TJ number moves the pen back by thousandths of the font size: a glyph
            // laid out 0.1 mm left of the pen at size 10 gives 0.1 × 1000 / 10 = 10. The first
            // glyph needs no shift because Tm placed it, and shifts under 0.05 are dropped.
            if (g > 0 && std::abs(shift) >= 0.05) {
                m_c += '>';
                appendNumber(m_c, shift, 1);
                m_c += '<';
                // The pen moves by the shift as written, rounded to one decimal, so the next
                // glyph's shift makes up for what this rounding left.
                pen -= std::round(shift * 10) / 10 * size / 1000.0;
            }
            appendHex16(m_c, code);
            // Then the glyph's own advance, the width the reader takes from the font's /W array.
            pen += f.width(code) * size / 1000.0;
        }
        m_c += ">]TJ\n";
    }
    m_c += "ET\n";
}

// All bars become one path filled once; with no bars nothing is written, not even a colour.
void Document::operator()(const draw::Bars &s)
{
    if (s.rects.empty())
        return;
    setFill(s.color);
    for (const QRectF &r : s.rects) {
        numbers({r.x(), r.y(), r.width(), r.height()});
        m_c += "re\n";
    }
    m_c += "f\n";
}

// Each image is embedded once per QImage::cacheKey, so drawing the same image again, on any page,
// reuses its XObject.
QByteArray Document::image(const QImage &source)
{
    if (const auto it = m_imageNames.constFind(source.cacheKey()); it != m_imageNames.cend())
        return *it;
    // Colour goes out as 8-bit RGB; any alpha goes to a separate soft mask of the same size.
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
    // Names /Im1, /Im2, … follow the order in which images are first drawn.
    const QByteArray name = "/Im" + QByteArray::number(qsizetype(m_images.size()) + 1);
    m_images.emplace_back(name, object);
    m_imageNames.insert(source.cacheKey(), name);
    return name;
}

void Document::operator()(const draw::Image &s)
{
    const QByteArray name = image(s.image);
    // The image's unit square, its top row at the target's top edge.
    m_c += "q ";
    // e.g. a 40 × 20 mm target with left 10 and bottom 50 gives 40 0 0 -20 10 50 cm, which puts
    // the unit square's top at y 30, the target's top.
    numbers({s.target.width(), 0, 0, -s.target.height(), s.target.left(), s.target.bottom()});
    m_c += "cm ";
    m_c += name;
    m_c += " Do Q\n";
}

void Document::page(const PreparedPage &page)
{
    // Each page starts a fresh content stream in PDF's initial graphics state, so the mirror
    // starts over too.
    m_c.clear();
    m_state = GraphicsState();
    // Whole points, as printers and viewers name paper sizes.
    const QSizeF points = QPageSize(page.size, QPageSize::Millimeter).sizePoints();
    // Millimetres from the paper's top-left corner, y downwards, as the pages are prepared.
    m_c += "q ";
    // Scales millimetres to points and flips y about the page height: on A4, 297 mm becomes 842
    // points, so y 0 mm lands at the top edge. 2 j sets bevel joins.
    numbers({kPointsPerMm, 0, 0, -kPointsPerMm, 0, points.height()});
    m_c += "cm 2 j\n";
    m_clipped.clear();
    for (const DrawStep &step : PageDrawing::of(page).steps)
        std::visit(*this, step);
    // Clips the steps left open are closed here, so every q gets its Q before the page's own.
    while (!m_clipped.empty())
        (*this)(draw::EndClip{});
    m_c += "Q\n";
    const int contents = m_file.reserve();
    // Page contents compress well at zlib's fastest level: a tenth of the time, a few per cent larger.
    m_file.streamObject(contents, {}, deflate(m_c, 1), "FlateDecode");
    const int object = m_file.reserve();
    QByteArray d = "/Type/Page/Parent " + QByteArray::number(m_pages) + " 0 R/MediaBox[0 0 ";
    appendNumber(d, points.width(), 3);
    d += ' ';
    appendNumber(d, points.height(), 3);
    // Every page names the one shared resources dictionary, which finish() fills with the whole
    // document's fonts, images and opacity states.
    d += "]/Resources " + QByteArray::number(m_resources) + " 0 R/Contents " + QByteArray::number(contents) + " 0 R";
    m_file.object(object, d);
    m_pageObjects.push_back(object);
}

QByteArray Document::finish()
{
    // Tags drawn from face and glyphs; two subsets that would still share one get another.
    std::vector<QByteArray> tags;
    // Fonts are written here rather than with each page because their codes and widths keep
    // growing until the last page.
    for (const auto &f : m_fonts) {
        QByteArray tag = f->subsetTag();
        // The round goes up until the tag differs from every tag given so far, so no two subsets
        // in one document share a tag.
        for (int round = 1; std::find(tags.begin(), tags.end(), tag) != tags.end(); ++round)
            tag = f->subsetTag(round);
        tags.push_back(tag);
        f->write(m_file, tag);
    }
    QByteArray r = "/ProcSet[/PDF/Text/ImageC]/Font<<";
    for (size_t i = 0; i < m_fonts.size(); ++i)
        r += fontName(i) + ' ' + QByteArray::number(m_fonts[i]->object()) + " 0 R";
    r += ">>/XObject<<";
    for (const auto &[name, object] : m_images)
        r += name + ' ' + QByteArray::number(object) + " 0 R";
    r += ">>/ExtGState<<";
    // Each opacity state's dictionary is written inline in the resources, not as an object of its
    // own.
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
    // The subject is written only when it is set.
    QByteArray info = "/Title" + textString(m_report.title);
    if (!m_report.subject.isEmpty())
        info += "/Subject" + textString(m_report.subject);
    info += "/Creator" + textString(QStringLiteral("kwprint")) + "/Producer" + textString(QStringLiteral("kwprint"));
    m_file.object(m_info, info);
    return m_file.finish(m_catalog, m_info);
}

} // namespace

QByteArray PdfReportWriter::write(const PreparedReport &report, const QList<int> &sequence)
{
    Document doc(report);
    for (const int i : sequence)
        doc.page(report.pages.at(size_t(i)));
    // A PDF has at least one page: a report with none is one blank sheet of A4.
    if (sequence.isEmpty())
        doc.page(PreparedPage{QSizeF(210, 297), {}});
    return doc.finish();
}

} // namespace kw::report
