#pragma once

#include "DesignModel.h"
#include "DesignScene.h"

#include <QGraphicsView>
#include <QPointer>

#include <optional>

class QGraphicsRectItem;

namespace kw::report {

class DesignEditor;

/// The page under the mouse and keyboard: click to select (Shift adds or takes away), drag a band
/// around objects to select them, drag objects to move them and their handles to size them (snapped
/// to the grid), drag a band's lower edge for its height, double-click a text to edit it. Arrow keys
/// move the selection by one grid step (Shift: 0.1 mm); with Ctrl they size it. Ctrl + wheel zooms.
class DesignView : public QGraphicsView
{
    Q_OBJECT

public:
    /// Zoom limits, percent.
    static constexpr int kMinZoom = 25;
    static constexpr int kMaxZoom = 400;

    /// A view of \a scene whose edits go through \a editor.
    DesignView(DesignScene &scene, DesignEditor &editor, QWidget *parent = nullptr);

    /// Zoom in percent of true size on the screen.
    int zoom() const { return m_zoom; }
    /// Sets the zoom (limited to kMinZoom…kMaxZoom).
    void setZoom(int percent);
    /// Screen pixels per millimetre at the current zoom.
    double pixelsPerMm() const;

    /// The next click on a band places a new object of \a kind there (none: no tool armed).
    void armTool(std::optional<ObjectKind> kind);
    /// The armed tool.
    std::optional<ObjectKind> armedTool() const { return m_tool; }

Q_SIGNALS:
    /// The zoom changed.
    void zoomChanged(int percent);
    /// The visible part of the scene moved or was scaled (the rulers follow it).
    void viewChanged();
    /// A text object was double-clicked.
    void editTextRequested(const ObjectRef &ref);
    /// The armed tool was used or dropped.
    void toolDone();
    /// The mouse is over \a scenePos (mm), for the rulers' marks.
    void mouseAt(const QPointF &scenePos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent *event) override;

private:
    enum class Drag { None, Move, Resize, BandHeight, Rubber };

    void updateCursor(const QPointF &scenePos);
    double tolerance() const;

    DesignScene &m_scene;
    DesignEditor &m_editor;
    int m_zoom = 100;
    std::optional<ObjectKind> m_tool;

    Drag m_drag = Drag::None;
    QPointF m_pressPos;            // scene mm
    QList<QRectF> m_startRects;    // band mm, one per selected object
    int m_handle = -1;
    int m_band = -1;
    double m_startHeight = 0;
    int m_mergeKey = 0;
    QList<ObjectRef> m_rubberBase; // selection kept when Shift extends a rubber band
    QGraphicsRectItem *m_rubber = nullptr;
    bool m_shownOnce = false;
};

} // namespace kw::report
