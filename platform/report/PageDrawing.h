#pragma once

#include "PreparedReport.h"

#include <QGlyphRun>
#include <QImage>
#include <QLineF>
#include <QRawFont>

#include <memory>
#include <variant>
#include <vector>

namespace kw::report {

/// A text laid out in its box once, as glyph runs that carry the characters each glyph stands for.
/// Positions are in layout units (ReportFonts::kUnitsPerMm per mm) from the box's top-left corner.
struct LaidOutText
{
    /// In place of a glyph: a character no installed font draws. It takes no room on the line and
    /// shows nothing (as on the screen), and only says its character where it sits.
    static constexpr quint32 kNoGlyph = 0xFFFFFFFF;

    struct Run
    {
        QRawFont font;                   ///< at the layout's pixel size
        std::vector<quint32> glyphs;     ///< glyph indexes of the face, or kNoGlyph
        std::vector<QPointF> positions;  ///< baseline origins
        std::vector<QString> texts;      ///< per glyph: the character it stands for (empty for none)
        QGlyphRun glyphRun;              ///< the glyphs drawn (no kNoGlyph), for QPainter
        /// What a writer found once for this run's font (the PDF writer: its face), so the many
        /// pages that replay the run do not look it up again.
        mutable void *writerFace = nullptr;
    };
    std::vector<Run> runs;
    std::vector<QLineF> underlines;      ///< one per underlined run, on its underline position
    double underlineWidth = 0;
    bool clip = false;                   ///< the text reaches out of its box and is cut at its edges

    /// \a text in a box of \a size mm with QPainter text \a flags, laid out as QPainter::drawText
    /// lays it out (lines, alignment, wrapping, font fallback). Kept between calls: a run of many
    /// documents from one template lays out its fixed texts once.
    static std::shared_ptr<const LaidOutText> of(const QString &text, const FontSpec &font, const QSizeF &size,
                                                int flags);
};

/// The drawing steps of a page, in page millimetres with y downwards. Every device draws a page by
/// replaying its steps and nothing else: the screen painter (preview, PNG, designer), the PDF writer
/// and so the printer.
namespace draw {

struct Pen
{
    QColor color;
    double width = 0;   ///< mm
    LineStyle style = LineStyle::Solid;
};
struct FillRect { QRectF rect; QColor color; };
struct StrokeRect { QRectF rect; Pen pen; };
struct StrokeLine { QLineF line; Pen pen; };
/// Glyph runs of a laid-out text, its box's top-left corner at origin.
struct Glyphs { std::shared_ptr<const LaidOutText> text; QPointF origin; QColor color; };
struct Image { QImage image; QRectF target; };
/// Filled rectangles of one colour (a barcode's bars).
struct Bars { std::vector<QRectF> rects; QColor color; };
/// Cuts the steps up to the next EndClip at rect.
struct Clip { QRectF rect; };
struct EndClip {};

} // namespace draw

using DrawStep = std::variant<draw::FillRect, draw::StrokeRect, draw::StrokeLine, draw::Glyphs, draw::Image,
                              draw::Bars, draw::Clip, draw::EndClip>;

/// The drawing of one prepared page.
struct PageDrawing
{
    std::vector<DrawStep> steps;

    /// The steps of \a page, made on first use and kept with the page.
    static const PageDrawing &of(const PreparedPage &page);
    /// Appends the steps that draw \a item (its fill, content and frame).
    static void addItem(const PreparedItem &item, std::vector<DrawStep> &steps);

    /// Dash and gap lengths of a line style in mm; empty for a solid line.
    static QList<double> dashMm(LineStyle style);
    /// Where a picture lands in its box: the whole box, or centred at its own proportions.
    static QRectF pictureRect(const PreparedItem &item);
    /// A barcode's box split into its bars and the line of text below them (an empty text box when
    /// the code prints no text).
    static void barcodeParts(const PreparedItem &item, QRectF *bars, QRectF *text);
};

} // namespace kw::report
