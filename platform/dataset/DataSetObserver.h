#pragma once

namespace kw::data {

class DataSet;

/// What changed in a table, as views need to know it.
enum class DataChange {
    Layout,      ///< opened, closed or fields rebuilt: views re-resolve fields by name
    Rows,        ///< rows added, removed, re-ordered or filtered: views re-read everything
    Record,      ///< a value of the current row changed
    Cursor,      ///< the current row moved
    State,       ///< browse/edit/insert changed
    Destroyed,   ///< the table is being destroyed: drop every reference to it
};

/// Receives a table's change notices (views, data sources). Notices other than Destroyed are held
/// back while the table's controls are disabled; re-enabling sends one Rows notice.
class DataSetObserver
{
public:
    virtual ~DataSetObserver() = default;
    /// Called after \a change happened to \a dataSet. Must not throw: notices are also sent from
    /// cleanup after a failed step and from the table's destructor (Destroyed).
    virtual void dataSetChanged(DataSet &dataSet, DataChange change) = 0;
};

} // namespace kw::data
