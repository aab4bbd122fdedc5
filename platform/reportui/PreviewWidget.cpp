/*
 * Shows one prepared page inside a scroll area. The outer widget holds the page index, zoom mode,
 * percent and search mark, and an inner child paints the paper and turns clicks into millimetres.
 * Every change of page or zoom goes through relayout(), which resizes the child to the scaled page
 * plus a grey margin and reports the applied zoom. The page source is asked for counts, sizes and
 * drawings each time rather than having them stored here.
 */
#include "PreviewWidget.h"

#include "ReportPainter.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace kw::report {

namespace {

// Zoom steps of + and −, percent.
constexpr int kZoomSteps[] = {10, 25, 50, 75, 100, 125, 150, 200, 300, 400, 600, 800};
// Grey margin around the paper, pixels.
constexpr int kPaperMargin = 12;

} // namespace

/// The paper of the current page at the preview's scale.
class PreviewPageView : public QWidget
{
public:
    explicit PreviewPageView(PreviewWidget *owner) : QWidget(owner), m_owner(owner) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Dark));
        const PreviewWidget &w = *m_owner;
        if (!w.m_pages || w.pageCount() == 0)
            return;
        const QSizeF mm = w.currentPageSize();
        const double s = w.scale();
        const QRectF paper(kPaperMargin, kPaperMargin, mm.width() * s, mm.height() * s);
        p.fillRect(paper, Qt::white);
        // From here the painter works in millimetres: it is moved to the paper's corner, scaled by
        // pixels per millimetre and clipped to the page size, so drawing beyond the page stays off
        // the grey margin. The search mark, also in millimetres, goes over the page with a 0.4 mm
        // outline.
        p.save();
        p.translate(paper.topLeft());
        p.scale(s, s);
        p.setClipRect(QRectF(QPointF(0, 0), mm));
        w.m_pages->paintPage(w.m_page, p);
        if (w.m_highlightPage == w.m_page && !w.m_highlight.isEmpty()) {
            QColor mark(255, 200, 0, 110);
            p.fillRect(w.m_highlight, mark);
            QPen pen(QColor(230, 120, 0));
            pen.setWidthF(0.4);
            p.setPen(pen);
            p.drawRect(w.m_highlight);
        }
        p.restore();
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        const double s = m_owner->scale();
        if (!m_owner->m_pages || m_owner->pageCount() == 0 || s <= 0)
            return;
        // This undoes the paint transform by taking away the margin and dividing by the scale. At
        // 3.78 px/mm a click at (50, 50) px gives about (10.05, 10.05) mm, and clicks on the
        // margin come out negative.
        const QPointF mm = (event->position() - QPointF(kPaperMargin, kPaperMargin)) / s;
        Q_EMIT m_owner->pageClicked(m_owner->m_page, mm);
    }

private:
    PreviewWidget *m_owner;
};

PreviewWidget::PreviewWidget(QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("previewWidget"));
    setFocusPolicy(Qt::StrongFocus);
    setAlignment(Qt::AlignCenter);
    // The child keeps the size relayout() gives it, so the scroll bars follow the scaled page.
    setWidgetResizable(false);
    m_view = new PreviewPageView(this);
    m_view->setObjectName(QStringLiteral("previewPage"));
    setWidget(m_view);
    relayout();
}

void PreviewWidget::setPages(const ReportPainter *pages)
{
    m_pages = pages;
    m_page = 0;
    m_highlightPage = -1;
    m_highlight = {};
    relayout();
    Q_EMIT currentPageChanged(m_page);
}

int PreviewWidget::pageCount() const
{
    return m_pages ? m_pages->pageCount() : 0;
}

void PreviewWidget::setCurrentPage(int index)
{
    // With no pages the range is 0..0, so the index becomes 0. The page is laid out again because
    // pages may differ in size.
    const int clamped = std::clamp(index, 0, std::max(0, pageCount() - 1));
    if (clamped == m_page)
        return;
    m_page = clamped;
    relayout();
    verticalScrollBar()->setValue(0);
    Q_EMIT currentPageChanged(m_page);
}

QSizeF PreviewWidget::currentPageSize() const
{
    if (!m_pages || pageCount() == 0)
        return QSizeF(210, 297);
    return m_pages->pageSize(m_page);
}

double PreviewWidget::scale() const
{
    // Pixels per millimetre at the applied zoom.
    const double pxPerMm = logicalDpiX() / 25.4;
    const QSizeF mm = currentPageSize();
    const QSize room = viewport()->size() - QSize(2 * kPaperMargin, 2 * kPaperMargin);
    // At 96 dpi there are 3.78 px/mm, so 100 % gives 3.78. In PageWidth with an 800-pixel viewport
    // the room is 776 px, and an A4 page (210 mm) gets 3.695 px/mm, which zoomPercent() reports as
    // 98. WholePage takes the smaller of the width and height fits, and the room is kept at least
    // 1 px.
    switch (m_mode) {
    case ZoomMode::Percent: return pxPerMm * m_percent / 100.0;
    case ZoomMode::PageWidth: return std::max(1, room.width()) / mm.width();
    case ZoomMode::WholePage:
        return std::min(std::max(1, room.width()) / mm.width(), std::max(1, room.height()) / mm.height());
    }
    return pxPerMm;
}

int PreviewWidget::zoomPercent() const
{
    const double pxPerMm = logicalDpiX() / 25.4;
    return int(std::lround(scale() / pxPerMm * 100));
}

void PreviewWidget::setZoomPercent(int percent)
{
    m_mode = ZoomMode::Percent;
    m_percent = std::clamp(percent, kMinZoom, kMaxZoom);
    relayout();
}

void PreviewWidget::setZoomMode(ZoomMode mode)
{
    m_mode = mode;
    relayout();
}

void PreviewWidget::zoomIn()
{
    const int now = zoomPercent();
    // Moves to the first step above the applied zoom, so a fitting zoom of 98 % steps to 100 % and
    // switches to a fixed percent.
    for (int step : kZoomSteps) {
        if (step > now) {
            setZoomPercent(step);
            return;
        }
    }
    setZoomPercent(kMaxZoom);
}

void PreviewWidget::zoomOut()
{
    const int now = zoomPercent();
    // Takes the nearest step below; at 10 % or under it stays at kMinZoom.
    for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it) {
        if (*it < now) {
            setZoomPercent(*it);
            return;
        }
    }
    setZoomPercent(kMinZoom);
}

void PreviewWidget::setHighlight(int page, const QRectF &rect)
{
    // An empty rect means no mark. Otherwise the marked page is shown first, so that scale() and
    // the scroll range belong to it before ensureVisible() centres the mark with 20 px to spare
    // round it.
    m_highlightPage = rect.isEmpty() ? -1 : page;
    m_highlight = rect;
    if (m_highlightPage >= 0)
        setCurrentPage(page);
    m_view->update();
    if (m_highlightPage >= 0) {
        const double s = scale();
        ensureVisible(int(kPaperMargin + rect.center().x() * s), int(kPaperMargin + rect.center().y() * s),
                      int(rect.width() * s / 2 + 20), int(rect.height() * s / 2 + 20));
    }
}

void PreviewWidget::refresh()
{
    // The source may now have fewer pages, so the index is clamped before the layout reads the
    // page size.
    m_page = std::clamp(m_page, 0, std::max(0, pageCount() - 1));
    relayout();
}

void PreviewWidget::relayout()
{
    const QSizeF mm = currentPageSize();
    const double s = scale();
    m_view->resize(int(std::ceil(mm.width() * s)) + 2 * kPaperMargin, int(std::ceil(mm.height() * s)) + 2 * kPaperMargin);
    m_view->update();
    Q_EMIT zoomChanged(zoomPercent());
}

void PreviewWidget::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_PageDown: setCurrentPage(m_page + 1); return;
    case Qt::Key_PageUp: setCurrentPage(m_page - 1); return;
    case Qt::Key_Home:
        // Ctrl+Home and Ctrl+End jump to the first and last page; without Ctrl the key goes on to
        // the scroll area.
        if (event->modifiers() & Qt::ControlModifier) {
            setCurrentPage(0);
            return;
        }
        break;
    case Qt::Key_End:
        if (event->modifiers() & Qt::ControlModifier) {
            setCurrentPage(pageCount() - 1);
            return;
        }
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: zoomIn(); return;
    case Qt::Key_Minus: zoomOut(); return;
    default: break;
    }
    QScrollArea::keyPressEvent(event);
}

void PreviewWidget::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // Only the fitting modes depend on the viewport size; a fixed percent does not.
    if (m_mode != ZoomMode::Percent)
        relayout();
}

} // namespace kw::report
