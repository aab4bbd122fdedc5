#pragma once

#include <QAbstractItemDelegate>
#include <QPointer>
#include <QVariant>
#include <QTableView>

namespace kw::ui {

class DataSetModel;
class GridDelegate;

/// A data-aware grid: a table view over a DataSetModel whose current row and the table's cursor are
/// one and the same, as a database grid's are.
///
/// - A row the user makes current (click, arrow keys, Tab) becomes the cursor's row; a cursor moved by
///   the program becomes the grid's current row. Neither follows the other while a typed value is
///   being written, so the write's own steps (the edit starting on the typed row, the post, the
///   table's notices) cannot drag the cursor to another row half-way.
/// - A typed value is written when the editor is left (Enter, Tab, another row, focus elsewhere, the
///   grid hidden as its window closes); Escape drops it. A value the table refuses leaves the editor
///   open with the typed text, after the error box named the column; nothing is written.
class DataGrid : public QTableView
{
    Q_OBJECT

public:
    /// An empty grid with its own model (dataModel()); rows are selected whole, one at a time.
    explicit DataGrid(QWidget *parent = nullptr);
    ~DataGrid() override;

    /// The model the grid shows; give it a data source and columns.
    DataSetModel *dataModel() const { return m_model; }
    /// Writes the value of an open editor now, as leaving it would; false when the table refused it
    /// (the editor then stays open). True when no editor is open.
    bool commitOpenEditor();

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void commitData(QWidget *editor) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void hideEvent(QHideEvent *event) override;

private:
    void followCursor(int row);
    void afterReset();

    DataSetModel *m_model = nullptr;
    GridDelegate *m_delegate = nullptr;
    QPointer<QWidget> m_refused; // the open editor whose value the table refused last
    QVariant m_refusedValue;     // the value it refused
    bool m_committing = false;   // a typed value is being written
    bool m_resetting = false;    // the model is being reset
    int m_column = 0;            // the column of the current cell, kept across resets
};

} // namespace kw::ui
