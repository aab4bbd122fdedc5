#include "PageDrawing.h"

#include "ReportFonts.h"

#include <QFontMetricsF>
#include <QHash>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <deque>

namespace kw::report {

namespace {

// Space between a barcode's bars and its text line, mm.
constexpr double kBarcodeTextGapMm = 0.5;
// Laid-out texts kept between pages and documents; past this the cache starts again (a run of many
// documents keeps its fixed texts, which every document lays out again first).
constexpr qsizetype kMaxCachedTexts = 20000;

struct TextKey
{
    QString text;
    FontSpec font;
    double width, height;
    int flags;

    bool operator==(const TextKey &) const = default;
};

size_t qHash(const TextKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.text, k.font.family, k.font.size, k.font.bold, k.font.italic, k.font.underline, k.width,
                      k.height, k.flags);
}

bool isRightToLeft(QChar c)
{
    return c.direction() == QChar::DirR || c.direction() == QChar::DirAL;
}

// The characters of a line, a surrogate pair as one.
struct LineChars
{
    std::vector<int> starts;  // offsets into the layout's text
    std::vector<int> lengths;
};

LineChars charsOf(const QString &text, int from, int length)
{
    LineChars out;
    for (int i = from; i < from + length; ++i) {
        const int n = text[i].isHighSurrogate() && i + 1 < from + length && text[i + 1].isLowSurrogate() ? 2 : 1;
        out.starts.push_back(i);
        out.lengths.push_back(n);
        i += n - 1;
    }
    return out;
}

// For each glyph of the line's runs, the index of the character it draws (-1 for none found).
//
// Without shaping (the report fonts ask for none) a line's glyphs are its characters' glyphs one for
// one, in the order of the characters, except where a character has no glyph at all (one no
// installed font draws: private use, unassigned, an emoji newer than the fonts) or where the line
// holds right-to-left text (whose runs come in the order they are seen). Such a line is paired glyph
// by glyph: each character laid out on its own says which glyphs of which face it draws (the
// positions of those partial runs are not used: Qt 6.4 places a run after a glyph-less character at
// a wrong x), and each glyph of the whole line takes the next character that draws it.
std::vector<std::vector<int>> glyphOwners(const QTextLine &line, const QList<QGlyphRun> &runs, const QString &text,
                                          const LineChars &chars)
{
    std::vector<std::vector<int>> owners(size_t(runs.size()));
    qsizetype glyphs = 0;
    for (const QGlyphRun &r : runs)
        glyphs += r.glyphIndexes().size();
    const bool rightToLeft = std::any_of(text.begin() + line.textStart(), text.begin() + line.textStart() + line.textLength(),
                                         isRightToLeft);
    if (glyphs == qsizetype(chars.starts.size()) && !rightToLeft) {
        int at = 0;
        for (qsizetype i = 0; i < runs.size(); ++i)
            for (qsizetype g = 0; g < runs[i].glyphIndexes().size(); ++g)
                owners[size_t(i)].push_back(at++);
        return owners;
    }
    struct Drawn
    {
        QRawFont font;
        quint32 glyph;
        std::deque<int> chars;
    };
    std::vector<Drawn> drawn;
    for (size_t c = 0; c < chars.starts.size(); ++c)
        for (const QGlyphRun &r : line.glyphRuns(chars.starts[c], chars.lengths[c])) {
            const QRawFont font = r.rawFont();
            for (const quint32 g : r.glyphIndexes()) {
                auto it = std::find_if(drawn.begin(), drawn.end(), [&](const Drawn &d) { return d.glyph == g && d.font == font; });
                if (it == drawn.end())
                    it = drawn.insert(drawn.end(), Drawn{font, g, {}});
                it->chars.push_back(int(c));
            }
        }
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QRawFont font = runs[i].rawFont();
        for (const quint32 g : runs[i].glyphIndexes()) {
            auto it = std::find_if(drawn.begin(), drawn.end(), [&](const Drawn &d) { return d.glyph == g && d.font == font; });
            int owner = -1;
            if (it != drawn.end() && !it->chars.empty()) {
                owner = it->chars.front();
                it->chars.pop_front();
            }
            owners[size_t(i)].push_back(owner);
        }
    }
    return owners;
}

// The runs of \a line, each glyph with the characters it stands for, at \a origin (layout units).
//
// A character no font draws has no glyph in the layout and takes no room (as on the screen). It still
// gets an entry of its own, LaidOutText::kNoGlyph, where it sits: after the glyph of the character
// before it (or before the glyph of the character after it, when it leads the line), so the text
// layer says it in its place and every glyph says exactly its own character.
void addLine(const QTextLine &line, const QString &text, const QPointF &origin, const QFont &font, LaidOutText &out)
{
    const QList<QGlyphRun> runs = line.glyphRuns();
    const LineChars chars = charsOf(text, line.textStart(), line.textLength());
    const std::vector<std::vector<int>> owners = glyphOwners(line, runs, text, chars);
    const size_t n = chars.starts.size();
    const auto charText = [&](size_t c) { return text.mid(chars.starts[c], chars.lengths[c]); };

    std::vector<bool> hasGlyph(n, false);
    for (const auto &run : owners)
        for (const int c : run)
            if (c >= 0)
                hasGlyph[size_t(c)] = true;
    // The glyph-less characters that follow each drawn character, and those before the first one.
    std::vector<std::vector<size_t>> after(n);
    std::vector<size_t> leading;
    int last = -1;
    for (size_t c = 0; c < n; ++c) {
        if (hasGlyph[c])
            last = int(c);
        else if (last >= 0)
            after[size_t(last)].push_back(c);
        else
            leading.push_back(c);
    }

    std::vector<bool> said(n, false);
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QGlyphRun &r = runs[i];
        const QList<quint32> glyphs = r.glyphIndexes();
        if (glyphs.isEmpty())
            continue;
        QList<QPointF> positions = r.positions();
        for (QPointF &p : positions)
            p += origin;
        // Advances are needed only to place glyph-less characters and underlines.
        const bool silentHere = std::any_of(owners[size_t(i)].begin(), owners[size_t(i)].end(), [&](int c) {
            return c >= 0 && !after[size_t(c)].empty();
        }) || !leading.empty();
        const QList<QPointF> advances =
            silentHere || r.underline() ? r.rawFont().advancesForGlyphIndexes(glyphs) : QList<QPointF>();
        LaidOutText::Run run;
        run.font = r.rawFont();
        const auto silent = [&](size_t c, const QPointF &at) {
            run.glyphs.push_back(LaidOutText::kNoGlyph);
            run.positions.push_back(at);
            run.texts.push_back(charText(c));
        };
        for (qsizetype g = 0; g < glyphs.size(); ++g) {
            const int c = owners[size_t(i)][size_t(g)];
            // Where the glyph's pen starts and ends along the reading direction.
            const double advance = g < advances.size() ? advances[g].x() : 0;
            const QPointF start = r.isRightToLeft() ? positions[g] + QPointF(advance, 0) : positions[g];
            const QPointF end = r.isRightToLeft() ? positions[g] : positions[g] + QPointF(advance, 0);
            const bool first = c >= 0 && !said[size_t(c)];
            if (first && !leading.empty()) {
                for (const size_t l : leading)
                    silent(l, start);
                leading.clear();
            }
            run.glyphs.push_back(glyphs[g]);
            run.positions.push_back(positions[g]);
            // A character drawn with several glyphs says itself once, with the first.
            run.texts.push_back(first ? charText(size_t(c)) : QString());
            if (first) {
                said[size_t(c)] = true;
                for (const size_t a : after[size_t(c)])
                    silent(a, end);
            }
        }
        run.glyphRun.setRawFont(run.font);
        run.glyphRun.setGlyphIndexes(glyphs);
        run.glyphRun.setPositions(positions);
        if (r.underline()) {
            const double y = positions.front().y() + run.font.underlinePosition();
            double left = positions.front().x(), right = left;
            for (qsizetype g = 0; g < positions.size(); ++g) {
                left = std::min(left, positions[g].x());
                right = std::max(right, positions[g].x() + (g < advances.size() ? advances[g].x() : 0));
            }
            out.underlines.emplace_back(left, y, right, y);
            out.underlineWidth = std::max(out.underlineWidth, std::max(run.font.lineThickness(), 1.0));
        }
        out.runs.push_back(std::move(run));
    }
    // A line of nothing but characters no font draws: their text at the line's start.
    if (!leading.empty()) {
        LaidOutText::Run run;
        run.font = QRawFont::fromFont(font);
        for (const size_t l : leading) {
            run.glyphs.push_back(LaidOutText::kNoGlyph);
            run.positions.push_back(origin + QPointF(line.x(), line.y() + line.ascent()));
            run.texts.push_back(charText(l));
        }
        out.runs.push_back(std::move(run));
    }
}

// Lines, their positions and the clip as QPainter::drawText(rect, flags, text) makes them.
std::shared_ptr<const LaidOutText> layOut(const QString &original, const FontSpec &spec, const QSizeF &box, int tf)
{
    const double k = ReportFonts::kUnitsPerMm;
    const QFont font = ReportFonts::font(spec);
    const QRectF r(0, 0, box.width() * k, box.height() * k);
    QString text = original;
    for (QChar &c : text) {
        if (c == u'\r' || c == u'\t')
            c = u' ';
        else if (c == u'\n')
            c = QChar::LineSeparator;
    }
    auto out = std::make_shared<LaidOutText>();
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment((tf & Qt::AlignJustify) ? Qt::AlignJustify : Qt::AlignLeft);
    layout.setTextOption(option);
    const bool wrap = tf & Qt::TextWordWrap;
    const QFontMetricsF fm(font);
    const qreal leading = fm.leading();
    qreal height = -leading, width = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine l = layout.createLine();
        if (!l.isValid())
            break;
        l.setLineWidth(wrap ? std::max<qreal>(0, r.width()) : qreal(0x01000000));
        height += leading;
        // Lines start on whole layout units.
        height = std::ceil(height);
        l.setPosition(QPointF(0, height));
        height += l.ascent() + l.descent();
        width = std::max(width, l.naturalTextWidth());
        if (height >= r.height())
            break;
    }
    layout.endLayout();
    qreal yoff = 0, xoff = 0;
    if (tf & Qt::AlignBottom)
        yoff = r.height() - height;
    else if (tf & Qt::AlignVCenter)
        yoff = (r.height() - height) / 2;
    if (tf & Qt::AlignRight)
        xoff = r.width() - width;
    else if (tf & Qt::AlignHCenter)
        xoff = (r.width() - width) / 2;
    out->clip = !r.contains(QRectF(xoff, yoff, width, height));
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const qreal advance = line.horizontalAdvance();
        xoff = 0;
        if (tf & Qt::AlignRight)
            xoff = r.width() - advance;
        else if (tf & Qt::AlignHCenter)
            xoff = (r.width() - advance) / 2;
        addLine(line, text, QPointF(xoff, yoff), font, *out);
    }
    return out;
}

void addText(std::vector<DrawStep> &steps, const QRectF &rect, const FontSpec &font, const QColor &color,
             Qt::Alignment alignment, bool wordWrap, const QString &text)
{
    if (text.isEmpty())
        return;
    auto laid = LaidOutText::of(text, font, rect.size(), ReportFonts::textFlags(alignment, wordWrap));
    if (laid->runs.empty())
        return;
    const double k = ReportFonts::kUnitsPerMm;
    const bool clip = laid->clip;
    if (clip)
        steps.push_back(draw::Clip{rect});
    for (const QLineF &u : laid->underlines)
        steps.push_back(draw::StrokeLine{QLineF(rect.topLeft() + u.p1() / k, rect.topLeft() + u.p2() / k),
                                         draw::Pen{color, laid->underlineWidth / k, LineStyle::Solid}});
    steps.push_back(draw::Glyphs{std::move(laid), rect.topLeft(), color});
    if (clip)
        steps.push_back(draw::EndClip{});
}

void addFrame(std::vector<DrawStep> &steps, const PreparedItem &it)
{
    const int sides = it.frame.sides;
    if (!sides || it.frame.width <= 0)
        return;
    const draw::Pen pen{it.frame.color, it.frame.width, it.frame.style};
    const QRectF &r = it.rect;
    if (sides == FrameAll) {
        steps.push_back(draw::StrokeRect{r, pen});
        return;
    }
    if (sides & FrameLeft) steps.push_back(draw::StrokeLine{QLineF(r.topLeft(), r.bottomLeft()), pen});
    if (sides & FrameTop) steps.push_back(draw::StrokeLine{QLineF(r.topLeft(), r.topRight()), pen});
    if (sides & FrameRight) steps.push_back(draw::StrokeLine{QLineF(r.topRight(), r.bottomRight()), pen});
    if (sides & FrameBottom) steps.push_back(draw::StrokeLine{QLineF(r.bottomLeft(), r.bottomRight()), pen});
}

void addBarcode(std::vector<DrawStep> &steps, const PreparedItem &it)
{
    if (!it.symbol)
        return;
    QRectF target, text;
    PageDrawing::barcodeParts(it, &target, &text);
    if (!text.isEmpty())
        addText(steps, text, it.font, it.color, Qt::AlignHCenter | Qt::AlignTop, false, it.symbol->data());
    QPointF origin;
    double sx = 0, sy = 0;
    if (it.symbol->bars().empty() || !it.symbol->placement(target, &origin, &sx, &sy))
        return;
    draw::Bars bars{{}, it.color};
    bars.rects.reserve(it.symbol->bars().size());
    for (const QRectF &r : it.symbol->bars())
        bars.rects.emplace_back(origin.x() + r.x() * sx, origin.y() + r.y() * sy, r.width() * sx, r.height() * sy);
    steps.push_back(std::move(bars));
}

} // namespace

std::shared_ptr<const LaidOutText> LaidOutText::of(const QString &text, const FontSpec &font, const QSizeF &size, int flags)
{
    // Never destroyed: laid-out texts hold fonts, which must not outlive the application object.
    static auto &cache = *new QHash<TextKey, std::shared_ptr<const LaidOutText>>;
    const TextKey key{text, font, size.width(), size.height(), flags};
    if (const auto it = cache.constFind(key); it != cache.cend())
        return *it;
    if (cache.size() >= kMaxCachedTexts)
        cache.clear();
    auto laid = layOut(text, font, size, flags);
    cache.insert(key, laid);
    return laid;
}

QList<double> PageDrawing::dashMm(LineStyle style)
{
    // Fixed lengths, so cut lines look the same at any line width.
    switch (style) {
    case LineStyle::Solid: break;
    case LineStyle::Dash: return {3.0, 1.5};
    case LineStyle::Dot: return {0.4, 0.8};
    }
    return {};
}

QRectF PageDrawing::pictureRect(const PreparedItem &it)
{
    if (!it.keepAspect || it.image.isNull())
        return it.rect;
    const QSizeF fitted = QSizeF(it.image.size()).scaled(it.rect.size(), Qt::KeepAspectRatio);
    return QRectF(it.rect.x() + (it.rect.width() - fitted.width()) / 2, it.rect.y() + (it.rect.height() - fitted.height()) / 2,
                  fitted.width(), fitted.height());
}

void PageDrawing::barcodeParts(const PreparedItem &it, QRectF *bars, QRectF *text)
{
    *bars = it.rect;
    *text = QRectF();
    if (!it.symbol || it.symbol->isMatrix() || !it.showText)
        return;
    const double textHeight = ReportFonts::textHeight(it.font, it.symbol->data(), it.rect.width(), false);
    bars->setHeight(std::max(0.0, it.rect.height() - textHeight - kBarcodeTextGapMm));
    *text = QRectF(it.rect.left(), it.rect.bottom() - textHeight, it.rect.width(), textHeight);
}

void PageDrawing::addItem(const PreparedItem &it, std::vector<DrawStep> &steps)
{
    if (it.kind != ObjectKind::Line && it.fill.isValid() && it.fill.alpha() > 0)
        steps.push_back(draw::FillRect{it.rect, it.fill});
    switch (it.kind) {
    case ObjectKind::Text:
        addText(steps, it.rect, it.font, it.color, it.alignment, it.wordWrap, it.text);
        break;
    case ObjectKind::Line:
        if (it.frame.width > 0)
            steps.push_back(draw::StrokeLine{QLineF(it.rect.topLeft(), it.rect.bottomRight()),
                                             draw::Pen{it.frame.color, it.frame.width, it.frame.style}});
        return;
    case ObjectKind::Rectangle:
        break;
    case ObjectKind::Picture:
        if (!it.image.isNull())
            steps.push_back(draw::Image{it.image, pictureRect(it)});
        break;
    case ObjectKind::Barcode:
    case ObjectKind::QrCode:
        addBarcode(steps, it);
        break;
    }
    addFrame(steps, it);
}

const PageDrawing &PageDrawing::of(const PreparedPage &page)
{
    if (!page.drawing) {
        auto drawing = std::make_shared<PageDrawing>();
        for (const PreparedItem &it : page.items)
            addItem(it, drawing->steps);
        page.drawing = std::move(drawing);
    }
    return *page.drawing;
}

} // namespace kw::report
