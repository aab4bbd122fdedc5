/*
 * Turns mouse, keyboard and wheel input on the design scene into edits made through DesignEditor.
 * A press asks the scene what lies under the pointer and picks a drag mode. It records the press
 * point, the starting rectangles or band height, and a fresh merge key. Each move works out the
 * new target from those start values plus the whole offset since the press, snapped to the grid,
 * and passes it to the editor under the same key. A release ends the drag and, for a rubber band,
 * applies the area selection. setZoom sets the view transform that maps scene millimetres to
 * pixels.
 */
#include "DesignView.h"

#include "DesignEditor.h"

#include <QGraphicsRectItem>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace kw::report {

DesignView::DesignView(DesignScene &scene, DesignEditor &editor, QWidget *parent)
    : QGraphicsView(&scene, parent), m_scene(scene), m_editor(editor)
{
    setObjectName(QStringLiteral("designView"));
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setDragMode(QGraphicsView::NoDrag);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Anchoring under the mouse keeps the scene point under the pointer in place when the Ctrl +
    // wheel zoom changes the transform.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // m_zoom already starts at 100, but the transform is only set here, so without this call the
    // view would draw one pixel per millimetre.
    setZoom(100);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &DesignView::viewChanged);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &DesignView::viewChanged);
}

double DesignView::pixelsPerMm() const
{
    // Pixels per millimetre at 100 % is the horizontal DPI divided by 25.4. For example, 96 dpi
    // gives about 3.78 px/mm, and 7.56 at 200 %.
    return logicalDpiX() / 25.4 * m_zoom / 100.0;
}

void DesignView::setZoom(int percent)
{
    // Out-of-range requests are pinned, so 500 becomes 400 and 10 becomes 25.
    m_zoom = std::clamp(percent, kMinZoom, kMaxZoom);
    const double s = pixelsPerMm();
    // The vertical scale is corrected by the ratio of the two DPIs, so one millimetre has the same
    // length on both axes of a screen with non-square pixels.
    setTransform(QTransform::fromScale(s, s * logicalDpiY() / logicalDpiX()));
    Q_EMIT zoomChanged(m_zoom);
    Q_EMIT viewChanged();
}

void DesignView::armTool(std::optional<ObjectKind> kind)
{
    m_tool = kind;
    viewport()->setCursor(kind ? Qt::CrossCursor : Qt::ArrowCursor);
}

double DesignView::tolerance() const
{
    // The result stays five pixels on screen at any zoom. At 96 dpi it is about 1.32 mm at 100 %
    // and about 0.33 mm at 400 %.
    return 5.0 / pixelsPerMm(); // five pixels either side
}

void DesignView::updateCursor(const QPointF &pos)
{
    if (m_tool) {
        viewport()->setCursor(Qt::CrossCursor);
        return;
    }
    const DesignScene::Hit hit = m_scene.hitTest(pos, tolerance());
    switch (hit.kind) {
    case DesignScene::Hit::Handle: {
        // The handle index follows the hit-test numbering clockwise from the top-left: corners 0,
        // 2, 4, 6 get diagonal arrows and edges 1, 3, 5, 7 get straight ones. The mask keeps the
        // index inside the eight entries.
        static const Qt::CursorShape shapes[] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                                                 Qt::SizeHorCursor,   Qt::SizeFDiagCursor, Qt::SizeVerCursor,
                                                 Qt::SizeBDiagCursor, Qt::SizeHorCursor};
        viewport()->setCursor(shapes[hit.handle & 7]);
        break;
    }
    case DesignScene::Hit::BandEdge: viewport()->setCursor(Qt::SplitVCursor); break;
    case DesignScene::Hit::Object: viewport()->setCursor(Qt::SizeAllCursor); break;
    default: viewport()->setCursor(Qt::ArrowCursor); break;
    }
}

void DesignView::mousePressEvent(QMouseEvent *event)
{
    // Taking focus on any click lets the arrow and Delete keys reach this view afterwards.
    setFocus();
    if (event->button() != Qt::LeftButton) {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    const QPointF pos = mapToScene(event->position().toPoint());
    m_pressPos = pos;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const DesignModel &model = m_editor.model();

    // With a tool armed, a click places the object at the click point in band coordinates, clamped
    // so it never starts left of or above the band. The tool is dropped even when the click missed
    // every band.
    if (m_tool) {
        const int band = m_scene.bandAt(pos);
        if (band >= 0) {
            const QPointF at = pos - m_scene.bandOrigin(band);
            m_editor.addObject(*m_tool, band, QPointF(std::max(0.0, at.x()), std::max(0.0, at.y())));
        }
        armTool(std::nullopt);
        Q_EMIT toolDone();
        return;
    }

    const DesignScene::Hit hit = m_scene.hitTest(pos, tolerance());
    // Every press gets a new key, so the steps of one drag share a key that differs from the
    // previous drag's.
    m_mergeKey = m_editor.newMergeKey();
    switch (hit.kind) {
    case DesignScene::Hit::Handle:
        m_drag = Drag::Resize;
        m_handle = hit.handle;
        // Only the grabbed object's rectangle is kept. The move step resizes only while the
        // selection holds exactly one object, and applies this rectangle to that object.
        m_startRects = {model.object(hit.object).rect};
        return;
    case DesignScene::Hit::BandEdge:
        m_drag = Drag::BandHeight;
        m_band = hit.band;
        m_startHeight = model.band(hit.band).height;
        m_editor.selectBand(hit.band);
        return;
    case DesignScene::Hit::Object: {
        // With Shift, a click on a selected object removes it and starts no drag, and a click on
        // an unselected object adds it. Without Shift, clicking an unselected object replaces the
        // selection, while clicking a selected one keeps the whole group so it moves together.
        QList<ObjectRef> selection = m_editor.selection();
        if (shift) {
            if (selection.contains(hit.object)) {
                selection.removeAll(hit.object);
                m_editor.setSelection(selection);
                return;
            }
            selection.push_back(hit.object);
        } else if (!selection.contains(hit.object)) {
            selection = {hit.object};
        }
        m_editor.setSelection(selection);
        m_drag = Drag::Move;
        m_startRects.clear();
        // Start rectangles are read after setSelection, in selection order, one per object. The
        // move step relies on that pairing.
        for (const ObjectRef &ref : m_editor.selection())
            m_startRects.push_back(model.object(ref).rect);
        return;
    }
    case DesignScene::Hit::Band:
    case DesignScene::Hit::Nothing:
        // A Shift rubber band adds to the existing selection. A plain one starts from the band
        // under the press, or from no selection at all.
        m_rubberBase = shift ? m_editor.selection() : QList<ObjectRef>();
        if (!shift) {
            if (hit.band >= 0)
                m_editor.selectBand(hit.band);
            else
                m_editor.setSelection({});
        }
        m_drag = Drag::Rubber;
        // The scene takes the item. The release deletes it, removing it from the scene again.
        m_rubber = new QGraphicsRectItem(QRectF(pos, pos));
        QPen pen(QColor(0, 120, 215));
        // A cosmetic pen keeps the dashed outline one pixel wide at every zoom.
        pen.setCosmetic(true);
        pen.setStyle(Qt::DashLine);
        m_rubber->setPen(pen);
        m_rubber->setBrush(QColor(0, 120, 215, 30));
        m_rubber->setZValue(10);
        m_scene.addItem(m_rubber);
        return;
    }
}

void DesignView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = mapToScene(event->position().toPoint());
    Q_EMIT mouseAt(pos);
    // The offset is measured from the press point, not from the last move, so snapping never
    // accumulates rounding from earlier steps.
    const QPointF delta = pos - m_pressPos;
    switch (m_drag) {
    case Drag::None:
        updateCursor(pos);
        break;
    case Drag::Move: {
        if (m_startRects.isEmpty())
            break;
        // The first object's corner lands on the grid; the others keep their places relative to it.
        const QPointF first = m_startRects.front().topLeft() + delta;
        // Example: a first object at x 12.3 dragged 5.0 mm lands at 17.3. If snapped gives 15,
        // every selected object moves by 2.7 mm.
        const QPointF snappedDelta(m_editor.snapped(first.x()) - m_startRects.front().left(),
                                   m_editor.snapped(first.y()) - m_startRects.front().top());
        QList<QRectF> rects;
        for (const QRectF &r : m_startRects)
            rects.push_back(r.translated(snappedDelta));
        // Should the selection change during the drag, the counts no longer match and the move is
        // skipped instead of pairing rectangles with the wrong objects.
        if (rects.size() == m_editor.selection().size())
            m_editor.setSelectionRects(rects, m_mergeKey);
        break;
    }
    case Drag::Resize: {
        if (m_editor.selection().size() != 1)
            break;
        QRectF r = m_startRects.front();
        const bool line = m_editor.model().object(m_editor.selection().front()).kind == ObjectKind::Line;
        auto sx = [&](double v) { return m_editor.snapped(v); };
        const double x = sx(r.left() + delta.x());
        const double y = sx(r.top() + delta.y());
        const double right = sx(r.right() + delta.x());
        const double bottom = sx(r.bottom() + delta.y());
        const int h = m_handle;
        // For a line, handle 0 moves the start point and any other handle moves the end point,
        // with no minimum size.
        if (line) {
            // A line's rectangle runs from its start to its end, sizes may be negative.
            if (h == 0)
                r.setTopLeft(QPointF(x, y));
            else
                r.setBottomRight(QPointF(right, bottom));
        } else {
            // Left edge: handles 0, 6, 7. Right edge: 2, 3, 4. Top edge: 0, 1, 2. Bottom edge: 4,
            // 5, 6. Each moved edge stops kMinSize short of the opposite one, so a rectangle can
            // never be turned inside out.
            if (h == 0 || h == 6 || h == 7)
                r.setLeft(std::min(x, r.right() - DesignModel::kMinSize));
            if (h == 2 || h == 3 || h == 4)
                r.setRight(std::max(right, r.left() + DesignModel::kMinSize));
            if (h == 0 || h == 1 || h == 2)
                r.setTop(std::min(y, r.bottom() - DesignModel::kMinSize));
            if (h == 4 || h == 5 || h == 6)
                r.setBottom(std::max(bottom, r.top() + DesignModel::kMinSize));
        }
        m_editor.setSelectionRects({r}, m_mergeKey);
        break;
    }
    case Drag::BandHeight:
        // The edge moves in whole grid steps from where it was, so odd heights (92.5 mm) stay odd.
        m_editor.setBandHeight(m_band, m_startHeight + m_editor.snapped(delta.y()), m_mergeKey);
        break;
    case Drag::Rubber:
        // Normalizing lets the rubber band be dragged up or to the left of the press point.
        if (m_rubber)
            m_rubber->setRect(QRectF(m_pressPos, pos).normalized());
        break;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void DesignView::mouseReleaseEvent(QMouseEvent *event)
{
    // The area counts only when it is wider or taller than three screen pixels, about 0.8 mm at
    // 100 % and 96 dpi. Objects it finds are appended to the kept base without duplicates.
    if (m_drag == Drag::Rubber && m_rubber) {
        const QRectF area = m_rubber->rect();
        delete m_rubber;
        m_rubber = nullptr;
        // A click without a drag only selects the band (done on press).
        if (area.width() * pixelsPerMm() > 3 || area.height() * pixelsPerMm() > 3) {
            QList<ObjectRef> selection = m_rubberBase;
            for (const ObjectRef &ref : m_scene.objectsIn(area))
                if (!selection.contains(ref))
                    selection.push_back(ref);
            m_editor.setSelection(selection);
        }
    }
    // Every drag ends here, whatever its mode.
    m_drag = Drag::None;
    m_startRects.clear();
    QGraphicsView::mouseReleaseEvent(event);
}

// A double-click first narrows the selection to the hit object. Lines and rectangles have no text,
// so no edit request is sent for them.
void DesignView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPointF pos = mapToScene(event->position().toPoint());
    const DesignScene::Hit hit = m_scene.hitTest(pos, tolerance());
    if (hit.kind == DesignScene::Hit::Object) {
        m_editor.setSelection({hit.object});
        const ObjectKind kind = m_editor.model().object(hit.object).kind;
        if (kind != ObjectKind::Line && kind != ObjectKind::Rectangle)
            Q_EMIT editTextRequested(hit.object);
    }
}

void DesignView::keyPressEvent(QKeyEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // Shift picks the fine step and Ctrl turns the step into a size change. Delete and Backspace
    // ignore both modifiers.
    const double step = shift ? DesignEditor::kFineStep : m_editor.gridStep();
    QPointF d;
    switch (event->key()) {
    case Qt::Key_Left: d = {-step, 0}; break;
    case Qt::Key_Right: d = {step, 0}; break;
    case Qt::Key_Up: d = {0, -step}; break;
    case Qt::Key_Down: d = {0, step}; break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        m_editor.removeSelection();
        return;
    // Escape undoes one level at a time: first the armed tool, then the selection, and only then
    // is the key handed to the base view.
    case Qt::Key_Escape:
        if (m_tool) {
            armTool(std::nullopt);
            Q_EMIT toolDone();
            return;
        }
        if (!m_editor.selection().isEmpty()) {
            m_editor.setSelection({});
            return;
        }
        QGraphicsView::keyPressEvent(event);
        return;
    default:
        QGraphicsView::keyPressEvent(event);
        return;
    }
    // Arrow keys with nothing selected go to the base view instead of being swallowed.
    if (m_editor.selection().isEmpty()) {
        QGraphicsView::keyPressEvent(event);
        return;
    }
    if (ctrl)
        m_editor.resizeSelection(QSizeF(d.x(), d.y()));
    else
        m_editor.moveSelection(d);
}

void DesignView::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // Integer steps of 5/4 and 4/5 do not exactly invert: 100 → 125 → 156, then back to 124.
        // setZoom clamps 25 · 4/5 = 20 to 25 and 400 · 5/4 = 500 to 400.
        setZoom(event->angleDelta().y() > 0 ? m_zoom * 5 / 4 : m_zoom * 4 / 5);
        return;
    }
    QGraphicsView::wheelEvent(event);
}

void DesignView::showEvent(QShowEvent *event)
{
    QGraphicsView::showEvent(event);
    // The page opens at its top left corner (the scene would otherwise open at its centre).
    if (!m_shownOnce) {
        m_shownOnce = true;
        horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
        verticalScrollBar()->setValue(verticalScrollBar()->minimum());
    }
}

void DesignView::scrollContentsBy(int dx, int dy)
{
    QGraphicsView::scrollContentsBy(dx, dy);
    Q_EMIT viewChanged();
}

} // namespace kw::report
