#pragma once

#include "DataSet.h"
#include "KeyIndex.h"

#include <memory>

namespace kw::data {

class RowStore;

/// How sortOn() compares.
enum class SortOption { Descending = 0x1, CaseInsensitive = 0x2 };
Q_DECLARE_FLAGS(SortOptions, SortOption)

/// An in-memory table: rows in compact storage built from the field definitions, an order kept by
/// sortOn(), hash indexes that make locate on a key a lookup instead of a scan, a structure copy
/// from another table, and column aggregates.
class MemTable : public DataSet
{
public:
    /// An empty, closed table named \a name.
    explicit MemTable(QString name = QString());
    ~MemTable() override;

    /// Builds new, empty storage from the field definitions (any rows are dropped) and leaves the
    /// table closed; open() follows.
    void createTable();
    /// Removes every row without firing delete events; the table stays open or closed.
    void emptyTable();
    /// Orders the rows on \a fields (';'-joined), stable; rows posted later take their place in the
    /// order. The order lasts until close or clearSort().
    void sortOn(const QString &fields, SortOptions options = {});
    /// Stops keeping an order; rows stay where they are.
    void clearSort();
    /// Edits every row of the current view once, in view order: moves onto it (scroll events fire),
    /// then edit(), \a write, post(). The rows are taken before the first write and keep their places
    /// until the last post, so a write that moves its row in a sorted view, takes it out of a
    /// filtered one, or a post that switches the filter off, neither skips nor repeats a row; the
    /// kept order is applied once at the end. A filter that was on and that a post switched off is
    /// switched on again at the end. Ends on the view's last row with eof set. A row whose write or
    /// post fails is dropped from editing and the error goes on; rows posted before stay.
    void editViewRows(const std::function<void()> &write);
    /// Until the matching releaseOrder(), rows that are changed or added stay where they are put
    /// instead of moving to their place in the kept order: a loop writing the sort field neither
    /// moves a row per post nor meets a row twice.
    void holdOrder();
    /// Ends one holdOrder(); the last one puts the rows changed meanwhile in their places (equal rows
    /// keep the order they had), keeping the cursor, and a row being edited, on their rows.
    void releaseOrder();
    /// Takes the structure of \a source: its field definitions that have field objects (name, type,
    /// size, required, in its order) and its lookup fields at their positions, with every field's
    /// presentation settings; calculated fields are not taken. The table is closed first.
    void copyStructureFrom(const DataSet &source);
    /// Aggregates over all rows (filter ignored, nulls not counted), for a text such as
    /// "F:STDDEV;F:AVG": one value per "FIELD:FUNCTION" entry, FUNCTION one of SUM, AVG, MIN, MAX,
    /// COUNT, STDDEV (sample deviation, 0 when fewer than two values).
    QVariantList aggregate(const QString &spec) const;
    /// Reads number columns straight from the stored rows.
    std::vector<double> viewFloats(const Field &field) const override;
    /// What the hash indexes behind locate did since they were built (slots looked at per search
    /// and per added row), summed over them; zero when no index has been built.
    KeyIndexStats indexStats() const;
    /// Bytes held by the stored rows (for memory budgets and benchmarks).
    qsizetype storageBytes() const;

    QString checkSanity() const override;

protected:
    void storageCreate() override;
    bool storageMatchesDefs() const override;
    qsizetype storageRowCount() const override;
    Cell storageCell(qsizetype pos, int column) const override;
    qsizetype storageInsert(qsizetype pos, std::vector<Cell> &&values) override;
    qsizetype storageUpdate(qsizetype pos, std::vector<Cell> &&values) override;
    qsizetype storageInsertUtf8(qsizetype pos, std::vector<Cell> &&values, const PendingUtf8 &utf8) override;
    qsizetype storageUpdateColumns(qsizetype pos, const std::vector<int> &columns,
                                   const std::vector<Cell> &values) override;
    void storageRemove(qsizetype pos) override;
    void storageClosed() override;
    qsizetype storageFind(const std::vector<int> &columns, const std::vector<Cell> &keys,
                          LocateOptions options, const std::function<bool(qsizetype)> &accept) const override;

private:
    std::unique_ptr<RowStore> m_store;
};

} // namespace kw::data

Q_DECLARE_OPERATORS_FOR_FLAGS(kw::data::SortOptions)
