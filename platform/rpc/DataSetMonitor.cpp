/*
 * Turns the table's event sequence into changes in m_delta. setActive() subscribes onEvent() to
 * the six events in kEvents. The Before events set m_pending and capture m_original, and AfterPost
 * or AfterDelete turns that pair into an insert, modify or delete before clearing both.
 * currentRow() reads the fields in the Delta's column order, so every captured row matches the
 * columns. ExtractChanges() hands the record out and starts an empty one.
 */
#include "DataSetMonitor.h"

#include "DataSetValues.h"

namespace kw::rpc {

using kw::data::DataSetEvent;

DataSetMonitor::~DataSetMonitor()
{
    unsubscribe();
}

void DataSetMonitor::setDataSet(kw::data::DataSet *dataSet)
{
    if (dataSet == m_dataSet)
        return;
    // Deactivating first removes the subscriptions from the old table while m_dataSet still points
    // at it; the new table is not tracked until setActive(true) is called again.
    setActive(false);
    m_dataSet = dataSet;
}

void DataSetMonitor::setActive(bool active)
{
    if (active == m_active)
        return;
    if (active) {
        // With no table the call does nothing and the monitor stays inactive.
        if (!m_dataSet)
            return;
        // Activation discards any change record not yet extracted and starts one over the table's
        // current stored columns.
        m_delta = Delta(storedColumns(*m_dataSet));
        m_pending = Pending::None;
        m_original.clear();
        subscribe();
        m_active = true;
    } else {
        unsubscribe();
        m_active = false;
        m_pending = Pending::None;
        m_original.clear();
    }
}

void DataSetMonitor::subscribe()
{
    // m_subscriptions[i] holds the id for kEvents[i]; the Before events run at the trailing stage,
    // the others at the leading stage.
    for (size_t i = 0; i < kEvents.size(); ++i) {
        const DataSetEvent event = kEvents[i];
        const bool before = event == DataSetEvent::BeforeInsert || event == DataSetEvent::BeforeEdit
                            || event == DataSetEvent::BeforeDelete;
        m_subscriptions[i] = m_dataSet->subscribe(
            event, before ? kw::data::EventStage::Trailing : kw::data::EventStage::Leading,
            [this, event](kw::data::DataSet &) { onEvent(event); });
    }
}

void DataSetMonitor::unsubscribe() noexcept
{
    for (kw::data::SubscriptionId &id : m_subscriptions) {
        if (m_dataSet)
            m_dataSet->unsubscribe(id);
        // Ids are zeroed even when there is no table, since checkSanity() reads a zero id as not
        // subscribed.
        id = 0;
    }
}

QList<Value> DataSetMonitor::currentRow() const
{
    QList<Value> row;
    const auto &columns = m_delta.columns();
    row.reserve(columns.size());
    for (const Column &c : columns) {
        // Fields are found by column name, and a column with no field gives null, so the row
        // always has one value per column.
        const kw::data::Field *f = m_dataSet->findField(c.name);
        row.push_back(f ? fieldValue(*f) : Value());
    }
    return row;
}

void DataSetMonitor::onEvent(DataSetEvent event)
{
    switch (event) {
    case DataSetEvent::BeforeInsert:
        m_pending = Pending::Insert;
        m_original.clear();
        break;
    case DataSetEvent::BeforeEdit:
        m_pending = Pending::Edit;
        m_original = currentRow();
        break;
    case DataSetEvent::BeforeDelete:
        // A pending new row that is "deleted" is only cancelled: nothing reaches the service.
        if (m_dataSet->state() == kw::data::DataSetState::Insert)
            break;
        // Deleting a row being edited removes the stored row: keep its values from before the edit.
        if (m_pending != Pending::Edit || m_dataSet->state() != kw::data::DataSetState::Edit)
            m_original = currentRow();
        m_pending = Pending::Delete;
        break;
    case DataSetEvent::AfterPost: {
        const QList<Value> now = currentRow();
        if (m_pending == Pending::Insert) {
            QList<Delta::FieldValue> values;
            // Example: a new row [1, null, "a"] gives the values (0, 1) and (2, "a").
            for (int c = 0; c < now.size(); ++c) {
                if (!now[c].isNull())
                    values.push_back({c, now[c]});
            }
            m_delta.addInsert(std::move(values));
        } else if (m_pending == Pending::Edit) {
            QList<Delta::FieldValue> changed;
            // Columns are compared by position. Example: original [1, "a"] and now [1, "b"] give
            // only (1, "b"); a post that changed nothing records no change.
            for (int c = 0; c < now.size() && c < m_original.size(); ++c) {
                if (!(now[c] == m_original[c]))
                    changed.push_back({c, now[c]});
            }
            if (!changed.isEmpty())
                m_delta.addModify(m_original, std::move(changed));
        }
        // A post with nothing pending, such as an edit begun before activation, records nothing.
        m_pending = Pending::None;
        m_original.clear();
        break;
    }
    case DataSetEvent::AfterCancel:
        m_pending = Pending::None;
        m_original.clear();
        break;
    case DataSetEvent::AfterDelete:
        // Only a delete noted by BeforeDelete is recorded; a cancelled new row leaves m_pending as
        // Insert, so nothing is added here.
        if (m_pending == Pending::Delete)
            m_delta.addDelete(m_original);
        m_pending = Pending::None;
        m_original.clear();
        break;
    default:
        break;
    }
}

Value DataSetMonitor::ExtractChanges()
{
    // An empty record is kept rather than replaced, so its columns stay those chosen when it was
    // started.
    if (m_delta.isEmpty())
        return Value();
    Value out = Value::delta(std::move(m_delta));
    // The new record takes the table's stored columns as they are now, or none when no table is
    // set.
    m_delta = Delta(m_dataSet ? storedColumns(*m_dataSet) : QList<Column>());
    return out;
}

QString DataSetMonitor::checkSanity() const
{
    if (m_active && !m_dataSet)
        return QStringLiteral("active without a table");
    if (!m_active && m_pending != Pending::None)
        return QStringLiteral("inactive with a change pending");
    for (const kw::data::SubscriptionId id : m_subscriptions) {
        if (m_active != (id != 0))
            return m_active ? QStringLiteral("active without a subscription") : QStringLiteral("inactive but subscribed");
        // A subscription the table dropped on its own is reported by its id.
        if (m_active && !m_dataSet->isSubscribed(id))
            return QStringLiteral("its subscription %1 is gone from the table").arg(id);
    }
    if (m_active) {
        const auto state = m_dataSet->state();
        if (m_pending == Pending::Insert && state != kw::data::DataSetState::Insert)
            return QStringLiteral("an insert is pending but the table is not inserting");
        if (m_pending == Pending::Edit && state != kw::data::DataSetState::Edit)
            return QStringLiteral("an edit is pending but the table is not editing");
        // AfterDelete always clears a pending delete, so this fires only when checked between
        // BeforeDelete and AfterDelete.
        if (m_pending == Pending::Delete)
            return QStringLiteral("a delete is still pending after it finished");
        if (m_pending == Pending::Edit && m_original.size() != m_delta.columns().size())
            return QStringLiteral("the edited row's original has %1 values for %2 columns")
                .arg(m_original.size()).arg(m_delta.columns().size());
    }
    return m_delta.checkSanity();
}

} // namespace kw::rpc
