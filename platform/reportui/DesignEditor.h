#pragma once

#include "DesignModel.h"

#include <QList>
#include <QObject>
#include <QPointF>

#include <functional>

class QUndoStack;

namespace kw::report {

/// The editing commands of the designer, apart from any widget: the selection, and every change made
/// as an undo command on the model (moves and resizes kept within the band, snapped to the grid).
/// The view, the property panel and the tool bar all edit through it, and tests drive it directly.
class DesignEditor : public QObject
{
    Q_OBJECT

public:
    /// Step of Shift with the arrow keys, mm.
    static constexpr double kFineStep = 0.1;

    /// An editor of \a model pushing its commands on \a stack (both must outlive it).
    DesignEditor(DesignModel &model, QUndoStack &stack, QObject *parent = nullptr);

    /// The model edited.
    DesignModel &model() const { return m_model; }
    /// The undo stack.
    QUndoStack &stack() const { return m_stack; }

    /// The selected objects, in the order they were selected.
    const QList<ObjectRef> &selection() const { return m_selection; }
    /// Selects \a refs (those that exist); the band of the first becomes the selected band.
    void setSelection(const QList<ObjectRef> &refs);
    /// The band whose settings the property panel shows (-1 for none).
    int selectedBand() const { return m_band; }
    /// Selects band \a band and no object.
    void selectBand(int band);

    /// Grid step, mm; moves and resizes with the mouse and the arrow keys land on it.
    double gridStep() const { return m_grid; }
    /// Sets the grid step (mm, > 0).
    void setGridStep(double step);
    /// True when the mouse snaps to the grid.
    bool snap() const { return m_snap; }
    /// Turns snapping on or off.
    void setSnap(bool on) { m_snap = on; }
    /// \a value on the grid when snapping is on.
    double snapped(double value) const;

    /// A fresh key for merging the steps of one drag or one run of typing.
    int newMergeKey() { return ++m_lastMergeKey; }

    /// Moves the selection by \a delta mm, each object kept within its band.
    void moveSelection(const QPointF &delta, int mergeKey = 0);
    /// Grows (or shrinks) the selection by \a delta mm, each object kept within its band.
    void resizeSelection(const QSizeF &delta, int mergeKey = 0);
    /// Moves or sizes the objects of the selection to \a rects (one per selected object), kept within band.
    void setSelectionRects(const QList<QRectF> &rects, int mergeKey = 0);
    /// Applies \a change to every selected object as one command named \a text.
    void changeSelection(const std::function<void(ReportObject &)> &change, const QString &text, int mergeKey = 0);
    /// Adds a new object of \a kind to \a band with its top-left corner at \a at (band mm); it becomes the
    /// selection.
    ObjectRef addObject(ObjectKind kind, int band, const QPointF &at);
    /// Deletes the selected objects.
    void removeSelection();
    /// Keeps a copy of the selected objects for paste.
    void copy();
    /// Copies the selection and deletes it.
    void cut();
    /// Inserts the copied objects into the band of the selection (else the band they came from), a little
    /// below and to the right, with new names; they become the selection.
    void paste();
    /// True when there is something to paste.
    bool canPaste() const { return !m_clipboard.empty(); }
    /// Pastes a copy of the selection beside it, leaving the clipboard alone.
    void duplicate();
    /// Sets the height of \a band (limited to what its objects need).
    void setBandHeight(int band, double height, int mergeKey = 0);

    /// What a new object of \a kind is called in names and menus.
    static QString kindName(ObjectKind kind);

Q_SIGNALS:
    /// The selection or the selected band changed.
    void selectionChanged();

private:
    void pruneSelection(bool structure);
    void insertCopies(const std::vector<std::pair<int, ReportObject>> &objects, int targetBand, const QString &text);

    DesignModel &m_model;
    QUndoStack &m_stack;
    QList<ObjectRef> m_selection;
    int m_band = -1;
    double m_grid = 1.0;
    bool m_snap = true;
    int m_lastMergeKey = 0;
    std::vector<std::pair<int, ReportObject>> m_clipboard; // band it came from, object
};

} // namespace kw::report
