#pragma once

#include "DesignModel.h"

#include <QUndoCommand>

#include <vector>

namespace kw::report {

/// Changes objects in place: a move, a resize or a property set on every selected object. Steps of
/// one mouse drag (or one run of typing in a text box) share a merge key and undo as one step.
class ChangeObjectsCommand : public QUndoCommand
{
public:
    /// One object before and after.
    struct Change
    {
        ObjectRef ref;
        ReportObject before;
        ReportObject after;
    };

    /// Sets \a changes on \a model; \a mergeKey 0 never merges.
    ChangeObjectsCommand(DesignModel &model, std::vector<Change> changes, const QString &text, int mergeKey = 0);

    void redo() override;
    void undo() override;
    int id() const override { return m_mergeKey ? 1 : -1; }
    bool mergeWith(const QUndoCommand *other) override;

private:
    DesignModel &m_model;
    std::vector<Change> m_changes;
    int m_mergeKey;
};

/// Inserts objects (add, paste, duplicate). Each lands at the given place; undo takes them out again.
class InsertObjectsCommand : public QUndoCommand
{
public:
    /// Inserts each object at its ref, in ascending order of refs.
    InsertObjectsCommand(DesignModel &model, std::vector<std::pair<ObjectRef, ReportObject>> objects, const QString &text);

    void redo() override;
    void undo() override;
    /// Where the objects lie after redo.
    QList<ObjectRef> refs() const;

private:
    DesignModel &m_model;
    std::vector<std::pair<ObjectRef, ReportObject>> m_objects; // ascending
};

/// Removes objects; undo puts each back where it was.
class RemoveObjectsCommand : public QUndoCommand
{
public:
    /// Removes the objects at \a refs.
    RemoveObjectsCommand(DesignModel &model, QList<ObjectRef> refs, const QString &text);

    void redo() override;
    void undo() override;

private:
    DesignModel &m_model;
    std::vector<std::pair<ObjectRef, ReportObject>> m_objects; // ascending
};

/// Sets a band's height; the steps of one drag of its lower edge merge.
class BandHeightCommand : public QUndoCommand
{
public:
    /// Sets band \a band from \a before to \a after.
    BandHeightCommand(DesignModel &model, int band, double before, double after, int mergeKey = 0);

    void redo() override;
    void undo() override;
    int id() const override { return m_mergeKey ? 2 : -1; }
    bool mergeWith(const QUndoCommand *other) override;

private:
    DesignModel &m_model;
    int m_band;
    double m_before;
    double m_after;
    int m_mergeKey;
};

} // namespace kw::report
