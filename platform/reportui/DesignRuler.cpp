/*
 * Paints a millimetre ruler along one edge of the design view, with a blue line at the mouse
 * position. Scene millimetres are mapped through the view to viewport pixels, then offset by where
 * the viewport sits relative to the ruler. That offset is what lets the ticks line up with the
 * page although ruler and viewport are different widgets. The ruler repaints on every zoom or
 * scroll signal from the view and moves its mark on the view's mouse signal.
 */
#include "DesignRuler.h"

#include "DesignView.h"

#include <QPainter>

#include <cmath>

namespace kw::report {

DesignRuler::DesignRuler(Qt::Orientation orientation, DesignView &view, QWidget *parent)
    : QWidget(parent), m_orientation(orientation), m_view(view)
{
    setObjectName(orientation == Qt::Horizontal ? QStringLiteral("horizontalRuler") : QStringLiteral("verticalRuler"));
    if (orientation == Qt::Horizontal)
        setFixedHeight(kThickness);
    else
        setFixedWidth(kThickness);
    // qOverload picks the argument-free update() slot, since QWidget::update is overloaded.
    connect(&view, &DesignView::viewChanged, this, qOverload<>(&QWidget::update));
    connect(&view, &DesignView::mouseAt, this, &DesignRuler::setMark);
}

void DesignRuler::setMark(const QPointF &mm)
{
    m_mark = mm;
    update();
}

void DesignRuler::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(242, 242, 242));
    p.setPen(QColor(150, 150, 150));
    const bool horizontal = m_orientation == Qt::Horizontal;
    if (horizontal)
        p.drawLine(0, height() - 1, width(), height() - 1);
    else
        p.drawLine(width() - 1, 0, width() - 1, height());

    // Where scene millimetre \a mm falls on this ruler, in its own pixels.
    const QPoint viewportInRuler = m_view.viewport()->mapTo(parentWidget(), QPoint(0, 0)) - pos();
    auto at = [&](double mm) {
        const QPoint v = m_view.mapFromScene(horizontal ? QPointF(mm, 0) : QPointF(0, mm));
        return horizontal ? v.x() + viewportInRuler.x() : v.y() + viewportInRuler.y();
    };
    const double ppm = m_view.pixelsPerMm();
    const int length = horizontal ? width() : height();
    // First whole millimetre at the ruler's pixel 0, which is viewport pixel -viewportInRuler.
    const double first = std::floor((horizontal ? m_view.mapToScene(-viewportInRuler).x()
                                                : m_view.mapToScene(-viewportInRuler).y()));
    // Ruler length in millimetres plus one, so the last partial millimetre still gets a tick; ppm
    // is floored at 0.01 to keep the division finite.
    const double last = first + length / std::max(0.01, ppm) + 1;
    // Label spacing doubles from 10 mm until labels are at least 40 px apart: at 2 px/mm, 10 gives
    // 20 px, so 20 mm (40 px) is kept.
    int labelEvery = 10;
    while (labelEvery * ppm < 40)
        labelEvery *= 2;
    QFont f = font();
    f.setPixelSize(10);
    p.setFont(f);
    for (int mm = int(first); mm <= int(last); ++mm) {
        // Long ticks at labels, medium every 5 mm, and short every millimetre only from 3 px/mm;
        // other millimetres are skipped.
        int tick;
        if (mm % labelEvery == 0)
            tick = kThickness - 4;
        else if (mm % 5 == 0)
            tick = 7;
        else if (ppm >= 3)
            tick = 4;
        else
            continue;
        const int x = at(mm);
        p.setPen(QColor(110, 110, 110));
        if (horizontal)
            p.drawLine(x, height() - 1 - tick, x, height() - 1);
        else
            p.drawLine(width() - 1 - tick, x, width() - 1, x);
        if (mm % labelEvery == 0) {
            p.setPen(QColor(60, 60, 60));
            if (horizontal) {
                p.drawText(x + 2, 10, QString::number(mm));
            } else {
                // Vertical labels are rotated 90 degrees about a point 10 px in from the edge and
                // 2 px past the tick.
                p.save();
                p.translate(10, x + 2);
                p.rotate(90);
                p.drawText(0, 0, QString::number(mm));
                p.restore();
            }
        }
    }
    p.setPen(QColor(0, 120, 215));
    // Uses the same mapping as the ticks, so the mark sits on the millimetre under the mouse.
    const int mark = at(horizontal ? m_mark.x() : m_mark.y());
    if (horizontal)
        p.drawLine(mark, 0, mark, height());
    else
        p.drawLine(0, mark, width(), mark);
}

} // namespace kw::report
