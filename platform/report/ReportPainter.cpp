/*
 * Draws prepared pages and single items on a QPainter in millimetres by turning them into DrawStep
 * lists through PageDrawing and replaying each step with a std::visit visitor. penOf turns a
 * step's pen into a QPen, rescaling millimetre dash lengths into the line-width units a QPen
 * counts in. Glyph steps switch the painter to layout units for their duration. Clip and EndClip
 * steps pair a save with a restore, so a step list must keep them balanced.
 */
#include "ReportPainter.h"

#include "ReportFonts.h"

#include <QPaintDevice>
#include <QPainter>

namespace kw::report {

namespace {

QPen penOf(const draw::Pen &p)
{
    QPen pen(p.color);
    pen.setWidthF(p.width);
    // Flat caps end the stroke at the endpoints, so dashes and line ends keep their exact length.
    pen.setCapStyle(Qt::FlatCap);
    // A pen's dashes are in line widths; drawing steps keep theirs in mm.
    const double w = p.width > 0 ? p.width : 0.1;
    // A zero width would divide by zero, so a hairline's dashes are scaled as if it were 0.1 mm
    // wide; a 1 mm dash on a 0.2 mm pen becomes 5 line widths.
    QList<double> pattern = PageDrawing::dashMm(p.style);
    if (!pattern.isEmpty()) {
        for (double &d : pattern)
            d /= w;
        pen.setDashPattern(pattern);
    }
    return pen;
}

// Replays one step; a visitor of DrawStep.
struct Replay
{
    QPainter &p;

    void operator()(const draw::FillRect &s) const { p.fillRect(s.rect, s.color); }
    void operator()(const draw::StrokeRect &s) const
    {
        p.setPen(penOf(s.pen));
        p.setBrush(Qt::NoBrush);
        p.drawRect(s.rect);
    }
    void operator()(const draw::StrokeLine &s) const
    {
        p.setPen(penOf(s.pen));
        p.drawLine(s.line);
    }
    void operator()(const draw::Glyphs &s) const
    {
        // Glyph runs are laid out in layout units (see ReportFonts).
        const double k = ReportFonts::kUnitsPerMm;
        p.save();
        // Scaling down by k makes positions laid out in layout units land in millimetres; the
        // origin is given in mm, so it is multiplied by k to meet the scaled system.
        p.scale(1 / k, 1 / k);
        p.setPen(s.color);
        const QPointF origin = s.origin * k;
        for (const LaidOutText::Run &run : s.text->runs)
            p.drawGlyphRun(origin, run.glyphRun);
        p.restore();
    }
    void operator()(const draw::Image &s) const { p.drawImage(s.target, s.image); }
    void operator()(const draw::Bars &s) const
    {
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(s.color);
        for (const QRectF &r : s.rects)
            p.drawRect(r);
        p.restore();
    }
    void operator()(const draw::Clip &s) const
    {
        // This save is undone only by the matching EndClip step; without it later steps stay
        // clipped and the painter's save stack is left unbalanced.
        p.save();
        p.setClipRect(s.rect, Qt::IntersectClip);
    }
    void operator()(const draw::EndClip &) const { p.restore(); }
};

} // namespace

QSizeF ReportPainter::pageSize(int index) const
{
    return m_report.pages.at(size_t(index)).size;
}

void ReportPainter::scaleToMillimetres(QPainter &painter)
{
    const QPaintDevice *device = painter.device();
    // Logical DPI divided by 25.4 gives device units per millimetre: at 96 dpi one mm is about
    // 3.78 units.
    painter.scale(device->logicalDpiX() / 25.4, device->logicalDpiY() / 25.4);
}

void ReportPainter::replay(const std::vector<DrawStep> &steps, QPainter &painter)
{
    const Replay replay{painter};
    for (const DrawStep &step : steps)
        std::visit(replay, step);
}

void ReportPainter::paintItem(const PreparedItem &it, QPainter &painter)
{
    std::vector<DrawStep> steps;
    PageDrawing::addItem(it, steps);
    replay(steps, painter);
}

void ReportPainter::paintPage(int index, QPainter &painter) const
{
    const PreparedPage &page = m_report.pages.at(size_t(index));
    // The save and restore keep these render hints off the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    replay(PageDrawing::of(page).steps, painter);
    painter.restore();
}

} // namespace kw::report
