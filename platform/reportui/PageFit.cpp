/*
 * Checks and corrects prepared pages whose content runs past the paper. Both functions take a
 * page's content as the union of its item rectangles, and skip pages with no items. measure
 * compares that against the paper size. scaleToFit compares it against the area inside the
 * margins, keeps the smallest factor over all pages, and then shrinks every page's items and the
 * outline about the top-left margin corner by that one factor.
 */
#include "PageFit.h"

#include <algorithm>

namespace kw::report {

namespace {

// Content closer than this to an edge counts as on the paper (rounding of the layout, in mm).
constexpr double kTolerance = 0.1;

QRectF contentBounds(const PreparedPage &page)
{
    // A default QRectF is null, so the first item starts the union and later ones extend it.
    QRectF bounds;
    for (const PreparedItem &item : page.items)
        bounds = bounds.isNull() ? item.rect : bounds.united(item.rect);
    return bounds;
}

} // namespace

PageFit::Overflow PageFit::measure(const PreparedReport &report)
{
    Overflow o;
    for (const PreparedPage &page : report.pages) {
        const QRectF bounds = contentBounds(page);
        if (bounds.isNull())
            continue;
        const double right = bounds.right() - page.size.width();
        const double bottom = bounds.bottom() - page.size.height();
        // Example: content reaching x 215.3 on 210 mm paper overflows by 5.3 mm, while 210.05
        // still counts as on the paper.
        if (right > kTolerance || bottom > kTolerance)
            ++o.pages;
        o.width = std::max(o.width, right > kTolerance ? right : 0.0);
        o.height = std::max(o.height, bottom > kTolerance ? bottom : 0.0);
    }
    return o;
}

double PageFit::scaleToFit(PreparedReport &report, const QMarginsF &margins)
{
    double factor = 1;
    for (const PreparedPage &page : report.pages) {
        const QRectF bounds = contentBounds(page);
        if (bounds.isNull())
            continue;
        // Used space runs from the margin corner to the content's far edge. Example: on 210 mm
        // paper with 10 mm margins, content ending at 230 uses 220 mm of 190 mm of room, giving a
        // factor of about 0.864.
        const double usedWidth = bounds.right() - margins.left();
        const double usedHeight = bounds.bottom() - margins.top();
        const double roomWidth = page.size.width() - margins.left() - margins.right();
        const double roomHeight = page.size.height() - margins.top() - margins.bottom();
        if (usedWidth > roomWidth && usedWidth > 0)
            factor = std::min(factor, roomWidth / usedWidth);
        if (usedHeight > roomHeight && usedHeight > 0)
            factor = std::min(factor, roomHeight / usedHeight);
    }
    // A factor of 0 or below comes from margins that leave no room. The report is then left
    // untouched, just as when it already fits.
    if (factor >= 1 || factor <= 0)
        return 1;
    const QPointF origin(margins.left(), margins.top());
    for (PreparedPage &page : report.pages) {
        for (PreparedItem &item : page.items) {
            // Positions are scaled relative to the margin corner, so content starting at the
            // corner stays there and everything else moves toward it.
            item.rect = QRectF(origin + (item.rect.topLeft() - origin) * factor, item.rect.size() * factor);
            item.font.size *= factor;
            item.frame.width *= factor;
        }
        // Each page is told once, after all of its items were rewritten.
        page.itemsChanged();
    }
    for (OutlineEntry &entry : report.outline)
        entry.y = margins.top() + (entry.y - margins.top()) * factor;
    return factor;
}

} // namespace kw::report
