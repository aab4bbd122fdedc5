/*
 * Editing layer between the views and a DesignModel. It holds the selected refs, the selected band
 * and a clipboard of object copies, and it turns each edit into a command from DesignCommands
 * pushed on the QUndoStack. Pushing runs the command's redo at once, so the model has already
 * changed when the push returns. Positions and sizes pass through the model's keptInBand, and new
 * positions through snapped(). The model's changed signal feeds pruneSelection, which drops refs
 * that a structural change or its undo left dangling.
 */
#include "DesignEditor.h"

#include "DesignCommands.h"

#include <QHash>
#include <QSet>
#include <QUndoStack>

#include <cmath>

namespace kw::report {

namespace {

// Offset of pasted and duplicated objects from their originals, mm.
constexpr double kPasteOffset = 2.0;

// Default sizes of new objects, mm.
QSizeF defaultSize(ObjectKind kind)
{
    // The switch covers every enumerator; the final return only serves values outside them. A line
    // has zero height.
    switch (kind) {
    case ObjectKind::Text: return {40, 6};
    case ObjectKind::Line: return {40, 0};
    case ObjectKind::Rectangle: return {40, 20};
    case ObjectKind::Picture: return {25, 25};
    case ObjectKind::Barcode: return {50, 13};
    case ObjectKind::QrCode: return {20, 20};
    }
    return {20, 10};
}

} // namespace

DesignEditor::DesignEditor(DesignModel &model, QUndoStack &stack, QObject *parent)
    : QObject(parent), m_model(model), m_stack(stack)
{
    connect(&m_model, &DesignModel::changed, this, &DesignEditor::pruneSelection);
}

QString DesignEditor::kindName(ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::Text: return tr("文字");
    case ObjectKind::Line: return tr("线");
    case ObjectKind::Rectangle: return tr("矩形");
    case ObjectKind::Picture: return tr("图片");
    case ObjectKind::Barcode: return tr("条码");
    case ObjectKind::QrCode: return tr("二维码");
    }
    return {};
}

void DesignEditor::setSelection(const QList<ObjectRef> &refs)
{
    // Refs missing from the model and repeated refs are dropped; selection order is kept.
    QList<ObjectRef> kept;
    for (const ObjectRef &r : refs)
        if (m_model.contains(r) && !kept.contains(r))
            kept.push_back(r);
    m_selection = kept;
    // An empty list keeps the previous band selected.
    m_band = kept.isEmpty() ? m_band : kept.front().band;
    Q_EMIT selectionChanged();
}

void DesignEditor::selectBand(int band)
{
    m_selection.clear();
    // An out-of-range band yields -1, that is, no band.
    m_band = band >= 0 && band < m_model.bandCount() ? band : -1;
    Q_EMIT selectionChanged();
}

void DesignEditor::pruneSelection(bool structure)
{
    // Commands that add or remove objects select what they leave behind themselves; an undo of them
    // must not leave refs pointing at other objects.
    if (!structure)
        return;
    QList<ObjectRef> kept;
    for (const ObjectRef &r : m_selection)
        if (m_model.contains(r))
            kept.push_back(r);
    if (kept != m_selection) {
        m_selection = kept;
        Q_EMIT selectionChanged();
    }
}

void DesignEditor::setGridStep(double step)
{
    // Rejects zero, negative, NaN and infinite steps, so snapped() never divides by zero. With a
    // step of 2.5, the value 6.4 snaps to round(2.56)·2.5 = 7.5.
    if (step > 0 && std::isfinite(step))
        m_grid = step;
}

double DesignEditor::snapped(double value) const
{
    if (!m_snap)
        return value;
    return std::round(value / m_grid) * m_grid;
}

void DesignEditor::setSelectionRects(const QList<QRectF> &rects, int mergeKey)
{
    // The assert only acts in debug builds; the loop bound on both sizes means a mismatch changes
    // just the first min(size) objects.
    Q_ASSERT(rects.size() == m_selection.size());
    std::vector<ChangeObjectsCommand::Change> changes;
    for (qsizetype i = 0; i < m_selection.size() && i < rects.size(); ++i) {
        const ObjectRef &ref = m_selection[i];
        ReportObject after = m_model.object(ref);
        after.rect = rects[i];
        // keptInBand may alter the requested rect, so the stored after can differ from rects[i].
        after = m_model.keptInBand(ref.band, after);
        changes.push_back({ref, m_model.object(ref), after});
    }
    // No command is pushed when nothing moved, for instance when an object is already pressed
    // against the band edge, so the stack gets no empty steps.
    bool any = false;
    for (const auto &c : changes)
        any = any || !(c.before == c.after);
    if (!any)
        return;
    m_stack.push(new ChangeObjectsCommand(m_model, std::move(changes), tr("移动或改变大小"), mergeKey));
}

void DesignEditor::moveSelection(const QPointF &delta, int mergeKey)
{
    QList<QRectF> rects;
    // Rects are built in selection order, which is the index pairing setSelectionRects expects.
    for (const ObjectRef &ref : m_selection)
        rects.push_back(m_model.object(ref).rect.translated(delta));
    setSelectionRects(rects, mergeKey);
}

void DesignEditor::resizeSelection(const QSizeF &delta, int mergeKey)
{
    QList<QRectF> rects;
    for (const ObjectRef &ref : m_selection) {
        QRectF r = m_model.object(ref).rect;
        r.setSize(r.size() + delta);
        rects.push_back(r);
    }
    setSelectionRects(rects, mergeKey);
}

void DesignEditor::changeSelection(const std::function<void(ReportObject &)> &change, const QString &text, int mergeKey)
{
    std::vector<ChangeObjectsCommand::Change> changes;
    for (const ObjectRef &ref : m_selection) {
        ReportObject after = m_model.object(ref);
        change(after);
        after = m_model.keptInBand(ref.band, after);
        // Objects that the change leaves as they were are left out of the command.
        if (!(after == m_model.object(ref)))
            changes.push_back({ref, m_model.object(ref), after});
    }
    if (!changes.empty())
        m_stack.push(new ChangeObjectsCommand(m_model, std::move(changes), text, mergeKey));
}

ObjectRef DesignEditor::addObject(ObjectKind kind, int band, const QPointF &at)
{
    // An invalid band gives a default-constructed ObjectRef and changes nothing.
    if (band < 0 || band >= m_model.bandCount())
        return {};
    ReportObject o;
    o.kind = kind;
    o.name = m_model.freeName(kindName(kind));
    o.rect = QRectF(QPointF(snapped(at.x()), snapped(at.y())), defaultSize(kind));
    switch (kind) {
    case ObjectKind::Text: o.text = tr("文字"); break;
    case ObjectKind::Rectangle: o.frame.sides = FrameAll; break;
    case ObjectKind::Barcode: o.text = QStringLiteral("123456789012"); o.font.size = 8; break;
    case ObjectKind::QrCode: o.text = QStringLiteral("https://"); break;
    case ObjectKind::Line:
    case ObjectKind::Picture: break;
    }
    o = m_model.keptInBand(band, o);
    // The index equals the current object count, so the new object is appended after the others in
    // the band.
    const ObjectRef ref{band, int(m_model.band(band).objects.size())};
    m_stack.push(new InsertObjectsCommand(m_model, {{ref, o}}, tr("添加%1").arg(kindName(kind))));
    // Comes after the push, because setSelection drops refs that do not exist yet.
    setSelection({ref});
    return ref;
}

void DesignEditor::removeSelection()
{
    if (m_selection.isEmpty())
        return;
    const QList<ObjectRef> refs = m_selection;
    // The selection is cleared before the push, so pruneSelection, triggered by the removal, finds
    // nothing to prune; the signal is emitted once afterwards.
    m_selection.clear();
    m_stack.push(new RemoveObjectsCommand(m_model, refs, tr("删除")));
    Q_EMIT selectionChanged();
}

void DesignEditor::copy()
{
    if (m_selection.isEmpty())
        return;
    // Objects are stored by value with their band, so later edits or deletions do not change what
    // is pasted.
    m_clipboard.clear();
    for (const ObjectRef &ref : m_selection)
        m_clipboard.emplace_back(ref.band, m_model.object(ref));
}

void DesignEditor::cut()
{
    // Copy must run first: removeSelection clears the selection it reads.
    copy();
    removeSelection();
}

void DesignEditor::insertCopies(const std::vector<std::pair<int, ReportObject>> &objects, int targetBand,
                                const QString &text)
{
    if (objects.empty())
        return;
    std::vector<std::pair<ObjectRef, ReportObject>> inserts;
    QHash<int, int> next; // next free index per band
    QSet<QString> taken;
    for (const auto &[fromBand, original] : objects) {
        // With no target band, each copy goes back to its own band, limited to the last band that
        // still exists; with no bands at all the result is -1 and the object is skipped.
        const int band = targetBand >= 0 ? targetBand : std::min(fromBand, m_model.bandCount() - 1);
        if (band < 0)
            continue;
        if (!next.contains(band))
            next.insert(band, int(m_model.band(band).objects.size()));
        ReportObject o = original;
        o.rect.translate(kPasteOffset, kPasteOffset);
        // Names stay unique within the report: the base name (without its number) with a free number.
        QString base = o.name;
        // For example, "文字12" becomes the base "文字"; a name made only of digits becomes empty and
        // falls back to the kind name below.
        while (!base.isEmpty() && base.back().isDigit())
            base.chop(1);
        if (base.isEmpty())
            base = kindName(o.kind);
        // The taken set holds names handed out in this call, since none of them is in the model
        // before the push.
        const QString name = m_model.freeName(base, taken);
        taken.insert(name);
        o.name = name;
        o = m_model.keptInBand(band, o);
        inserts.push_back({{band, next[band]++}, o});
    }
    auto *command = new InsertObjectsCommand(m_model, std::move(inserts), text);
    // Refs are read before the push, because the stack takes ownership of the command.
    const QList<ObjectRef> refs = command->refs();
    m_stack.push(command);
    setSelection(refs);
}

void DesignEditor::paste()
{
    // Pastes into the band of the first selected object; with no selection, each object goes back
    // to the band it came from.
    const int target = m_selection.isEmpty() ? -1 : m_selection.front().band;
    insertCopies(m_clipboard, target, tr("粘贴"));
}

void DesignEditor::duplicate()
{
    std::vector<std::pair<int, ReportObject>> copies;
    for (const ObjectRef &ref : m_selection)
        copies.emplace_back(ref.band, m_model.object(ref));
    // The copies go to their source bands and leave m_clipboard untouched.
    insertCopies(copies, -1, tr("复制"));
}

void DesignEditor::setBandHeight(int band, double height, int mergeKey)
{
    if (band < 0 || band >= m_model.bandCount())
        return;
    const double before = m_model.band(band).height;
    // The model limits the requested height; when the limited value equals the current one, no
    // command is pushed.
    const double after = m_model.allowedBandHeight(band, height);
    if (after == before)
        return;
    m_stack.push(new BandHeightCommand(m_model, band, before, after, mergeKey));
}

} // namespace kw::report
