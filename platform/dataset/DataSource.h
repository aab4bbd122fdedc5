#pragma once

#include "DataSetObserver.h"

#include <functional>
#include <vector>

namespace kw::data {

class DataSet;
class DataSource;

/// A view fed by a data source; it reads the source's current table on every notice.
class DataSourceObserver
{
public:
    virtual ~DataSourceObserver() = default;
    /// Called after \a change happened to the table of \a source (or the source was re-pointed:
    /// Layout, with dataSet() possibly null).
    virtual void dataSourceChanged(DataSource &source, DataChange change) = 0;
};

/// Links one table to the views that show it, as a grid or a report alias reaches a table: views
/// observe the source, the source can be re-pointed to another table or disabled, and a table that
/// goes away leaves the source pointing at nothing.
class DataSource : public DataSetObserver
{
public:
    /// A source showing \a dataSet (may be null).
    explicit DataSource(DataSet *dataSet = nullptr);
    ~DataSource() override;
    DataSource(const DataSource &) = delete;
    DataSource &operator=(const DataSource &) = delete;

    /// The table shown, or null.
    DataSet *dataSet() const { return m_dataSet; }
    /// Shows \a dataSet instead; views get a Layout notice.
    void setDataSet(DataSet *dataSet);
    /// Whether notices reach the views.
    bool enabled() const { return m_enabled; }
    /// Stops or resumes notices; resuming sends a Layout notice.
    void setEnabled(bool enabled);
    /// Registers a view (not owned).
    void addObserver(DataSourceObserver *observer);
    /// Unregisters a view.
    void removeObserver(DataSourceObserver *observer);

    void dataSetChanged(DataSet &dataSet, DataChange change) override;

private:
    void forward(DataChange change);

    DataSet *m_dataSet = nullptr;
    bool m_enabled = true;
    std::vector<DataSourceObserver *> m_observers;
};

} // namespace kw::data
