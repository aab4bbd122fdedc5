/*
 * Undo commands that edit a DesignModel through its setObject, insertObject, removeObject and
 * setBandHeight calls. Each command holds a reference to the model and enough state to run in both
 * directions: before and after copies of objects, or the object itself with the index it sits at.
 * Insert and remove commands keep their entries sorted by ref, so that each index is still valid
 * when its turn comes. ChangeObjectsCommand and BandHeightCommand merge successive steps that
 * share a non-zero merge key into one undo step.
 */
#include "DesignCommands.h"

#include <QObject>

#include <algorithm>

namespace kw::report {

ChangeObjectsCommand::ChangeObjectsCommand(DesignModel &model, std::vector<Change> changes, const QString &text,
                                           int mergeKey)
    : m_model(model), m_changes(std::move(changes)), m_mergeKey(mergeKey)
{
    setText(text);
}

void ChangeObjectsCommand::redo()
{
    for (const Change &c : m_changes)
        m_model.setObject(c.ref, c.after);
}

void ChangeObjectsCommand::undo()
{
    // Restores in reverse order, so if a ref appears twice the first change's before is the one
    // that stays.
    for (auto it = m_changes.rbegin(); it != m_changes.rend(); ++it)
        m_model.setObject(it->ref, it->before);
}

bool ChangeObjectsCommand::mergeWith(const QUndoCommand *other)
{
    // The static_cast relies on QUndoStack calling mergeWith only for a command with the same
    // id(), and on id 1 being returned here only by ChangeObjectsCommand.
    const auto *o = static_cast<const ChangeObjectsCommand *>(other);
    if (o->m_mergeKey != m_mergeKey || o->m_changes.size() != m_changes.size())
        return false;
    // Both commands must touch the same objects in the same order, or the befores kept here would
    // not match the afters taken over.
    for (size_t i = 0; i < m_changes.size(); ++i)
        if (!(o->m_changes[i].ref == m_changes[i].ref))
            return false;
    // Keeps this command's before and takes the newer after, so steps A→B and then B→C undo as one
    // step, C→A.
    for (size_t i = 0; i < m_changes.size(); ++i)
        m_changes[i].after = o->m_changes[i].after;
    return true;
}

InsertObjectsCommand::InsertObjectsCommand(DesignModel &model, std::vector<std::pair<ObjectRef, ReportObject>> objects,
                                           const QString &text)
    : m_model(model), m_objects(std::move(objects))
{
    // Sorted ascending so redo inserts lower indices first and each object lands at its stated
    // ref; undo removes from the back for the same reason.
    std::sort(m_objects.begin(), m_objects.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    setText(text);
}

void InsertObjectsCommand::redo()
{
    for (const auto &[ref, object] : m_objects)
        m_model.insertObject(ref, object);
}

void InsertObjectsCommand::undo()
{
    // Removing the highest index first leaves the lower refs still pointing at the inserted
    // objects.
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
        m_model.removeObject(it->first);
}

QList<ObjectRef> InsertObjectsCommand::refs() const
{
    QList<ObjectRef> out;
    for (const auto &entry : m_objects)
        out.push_back(entry.first);
    return out;
}

RemoveObjectsCommand::RemoveObjectsCommand(DesignModel &model, QList<ObjectRef> refs, const QString &text)
    : m_model(model)
{
    // Duplicates are dropped so no object is removed twice, and sorting lets undo re-insert from
    // the front.
    std::sort(refs.begin(), refs.end());
    refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
    // The objects are snapshotted now, so the command must be built before the model changes, and
    // undo returns exactly this state.
    for (const ObjectRef &ref : refs)
        m_objects.emplace_back(ref, model.object(ref));
    setText(text);
}

void RemoveObjectsCommand::redo()
{
    // From the back, so the refs still ahead of the one removed stay right.
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
        m_model.removeObject(it->first);
}

void RemoveObjectsCommand::undo()
{
    // Ascending order puts each object back at its old index, because every lower one is already
    // in place.
    for (const auto &[ref, object] : m_objects)
        m_model.insertObject(ref, object);
}

BandHeightCommand::BandHeightCommand(DesignModel &model, int band, double before, double after, int mergeKey)
    : m_model(model), m_band(band), m_before(before), m_after(after), m_mergeKey(mergeKey)
{
    setText(QObject::tr("区块高度"));
}

void BandHeightCommand::redo()
{
    m_model.setBandHeight(m_band, m_after);
}

void BandHeightCommand::undo()
{
    m_model.setBandHeight(m_band, m_before);
}

bool BandHeightCommand::mergeWith(const QUndoCommand *other)
{
    const auto *o = static_cast<const BandHeightCommand *>(other);
    // Only steps of the same drag on the same band merge; the first step's before is kept.
    if (o->m_mergeKey != m_mergeKey || o->m_band != m_band)
        return false;
    m_after = o->m_after;
    return true;
}

} // namespace kw::report
