#pragma once

#include "Delta.h"
#include "Value.h"

#include "DataSet.h"

#include <array>
#include <optional>

namespace kw::rpc {

/// Tracks a table's inserts, edits and deletes into a change record ("Delta") from the moment it
/// is activated. While active it subscribes to six of the table's events beside their handlers,
/// never in their place (see kw::data::EventStage for where it runs): it notes an insert, edit or
/// delete behind the handlers of BeforeInsert, BeforeEdit and BeforeDelete, so a handler that refuses
/// the step leaves nothing noted, and reads the row in AfterPost, AfterCancel and AfterDelete ahead of
/// the handlers, before one can move the cursor. Stopping removes only its own subscriptions.
/// The tracked table must outlive the tracker's subscriptions (deactivate or detach first).
class DataSetMonitor
{
public:
    DataSetMonitor() = default;
    /// Removes its subscriptions; never throws.
    ~DataSetMonitor();
    DataSetMonitor(const DataSetMonitor &) = delete;
    DataSetMonitor &operator=(const DataSetMonitor &) = delete;

    /// Tracks \a dataSet (not owned); deactivates first when another table was tracked.
    void setDataSet(kw::data::DataSet *dataSet);
    /// The tracked table.
    kw::data::DataSet *dataSet() const { return m_dataSet; }
    /// Starts (with an empty change record over the table's stored columns) or stops tracking.
    void setActive(bool active);
    /// Whether changes are being recorded.
    bool active() const { return m_active; }
    /// Hands over the change record collected so far — a Delta value, or null when nothing
    /// changed — and starts a new one.
    Value ExtractChanges();
    /// Number of changes recorded since the last ExtractChanges().
    qsizetype pendingChanges() const { return m_delta.changes().size(); }

    /// Empty text, or the first broken invariant.
    QString checkSanity() const;

private:
    enum class Pending { None, Insert, Edit, Delete };
    static constexpr std::array<kw::data::DataSetEvent, 6> kEvents = {
        kw::data::DataSetEvent::BeforeInsert, kw::data::DataSetEvent::BeforeEdit,
        kw::data::DataSetEvent::BeforeDelete, kw::data::DataSetEvent::AfterPost,
        kw::data::DataSetEvent::AfterCancel,  kw::data::DataSetEvent::AfterDelete,
    };

    void subscribe();
    void unsubscribe() noexcept;
    void onEvent(kw::data::DataSetEvent event);
    QList<Value> currentRow() const;

    kw::data::DataSet *m_dataSet = nullptr;
    bool m_active = false;
    std::array<kw::data::SubscriptionId, 6> m_subscriptions{};
    Delta m_delta;
    Pending m_pending = Pending::None;
    QList<Value> m_original;
};

} // namespace kw::rpc
