#pragma once

#include "DataSource.h"

#include <QAbstractTableModel>
#include <QList>

#include <functional>

namespace kw {
class Error;
}

namespace kw::data {
class Field;
}

namespace kw::ui {

/// Shows the table of a data source in item views (grids): one row per row of the table's view, one
/// column per shown field. Fields are resolved by name on every access, so a table that closes,
/// re-opens and rebuilds its field objects never leaves the model holding a stale one.
///
/// The row count a view sees changes only through a reset: a notice that leaves the number of rows as
/// it was (a posted edit, a re-sort) only repaints, so an item editor open in a view survives it, and a
/// reset asked for while the model itself writes a value waits until that write has returned to the
/// view (a reset inside it would pull the editor being committed out from under the view).
class DataSetModel : public QAbstractTableModel, public kw::data::DataSourceObserver
{
    Q_OBJECT

public:
    /// One grid column: which field it shows and how.
    struct Column
    {
        QString fieldName;              ///< matched without regard to case; may name no field
        QString title;                  ///< header text; empty = the field's display label
        Qt::Alignment titleAlignment;   ///< header alignment; empty = the field's alignment
        int width = 0;                  ///< pixels; 0 = the field's display width in characters
        bool readOnly = false;          ///< refuses typing even if the field accepts it
        bool visible = true;            ///< hidden columns are not shown
    };

    /// Model over nothing; setDataSource() gives it a table.
    explicit DataSetModel(QObject *parent = nullptr);
    ~DataSetModel() override;

    /// Shows the table of \a source (not owned; may be null).
    void setDataSource(kw::data::DataSource *source);
    /// The source shown.
    kw::data::DataSource *dataSource() const { return m_source; }
    /// Fixes the columns; an empty list shows every visible field of the table in field order.
    void setColumns(const QList<Column> &columns);
    /// Receives the message of a typed value the table refused: the table's own text, or for a text too
    /// long for the column one that names the column as its header does (a view shows it to the user).
    void setErrorHandler(std::function<void(const QString &message)> handler) { m_onError = std::move(handler); }
    /// The field shown in \a column now, or null (no table, closed, or no such field).
    kw::data::Field *fieldForColumn(int column) const;
    /// The width of \a column in pixels, for views that size their sections.
    int columnWidth(int column) const;
    /// The row of the table's cursor (0-based in the view), or -1 when the table is closed or empty.
    int cursorRow() const;
    /// Moves the table's cursor to \a row (scroll events fire); the grid's way of following a click.
    /// Throws what the table's step throws.
    void setCursorRow(int row);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    void dataSourceChanged(kw::data::DataSource &source, kw::data::DataChange change) override;

Q_SIGNALS:
    /// The table's cursor moved to \a row (0-based in the view; -1 when empty).
    void currentRowChanged(int row);

private:
    QList<Column> shownColumns() const;
    kw::data::DataSet *openTable() const;
    QString columnTitle(int column) const;
    QString refusalText(int column, const QString &typed, const kw::Error &error) const;
    void resetNow();
    void resetSoon();

    kw::data::DataSource *m_source = nullptr;
    QList<Column> m_columns;
    std::function<void(const QString &)> m_onError;
    int m_rowCount = 0;         // the count the views were last told of
    bool m_writing = false;     // inside setData()
    bool m_resetPending = false; // a reset waits for the end of a write
};

} // namespace kw::ui
