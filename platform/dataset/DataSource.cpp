/*
 * Relays one table's change notices to registered views. The source observes whichever table it
 * points at; re-pointing or re-enabling sends views a Layout notice, and the table's Destroyed
 * notice clears the pointer. Neither tables nor views are owned, and duplicate views are ignored.
 */
#include "DataSource.h"

#include "DataSet.h"

#include <algorithm>

namespace kw::data {

DataSource::DataSource(DataSet *dataSet)
{
    setDataSet(dataSet);
}

DataSource::~DataSource()
{
    // Unregisters so the table never notifies a destroyed source.
    if (m_dataSet)
        m_dataSet->removeObserver(this);
}

void DataSource::setDataSet(DataSet *dataSet)
{
    if (dataSet == m_dataSet)
        return;
    if (m_dataSet)
        m_dataSet->removeObserver(this);
    m_dataSet = dataSet;
    if (m_dataSet)
        m_dataSet->addObserver(this);
    // Sent even when the new table is null, so views stop showing the old one.
    forward(DataChange::Layout);
}

void DataSource::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // Notices dropped while disabled are not replayed; one Layout makes views re-read everything.
    if (m_enabled)
        forward(DataChange::Layout);
}

void DataSource::addObserver(DataSourceObserver *observer)
{
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void DataSource::removeObserver(DataSourceObserver *observer)
{
    std::erase(m_observers, observer);
}

void DataSource::dataSetChanged(DataSet &dataSet, DataChange change)
{
    if (&dataSet != m_dataSet)
        return;
    if (change == DataChange::Destroyed) {
        // The table is going away: forget it, and tell views the source now shows nothing.
        m_dataSet = nullptr;
        forward(DataChange::Layout);
        return;
    }
    if (m_enabled)
        forward(change);
}

void DataSource::forward(DataChange change)
{
    if (m_observers.empty())
        return;
    // Iterates a copy so views may register or unregister during a callback; a view removed
    // meanwhile is skipped.
    const auto observers = m_observers;
    for (DataSourceObserver *o : observers) {
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            o->dataSourceChanged(*this, change);
    }
}

} // namespace kw::data
