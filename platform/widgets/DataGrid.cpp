#include "DataGrid.h"

#include "CommandGuard.h"
#include "DataSetModel.h"
#include "Prompts.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QPointer>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>

namespace kw::ui {

/// The grid's cell editor: the standard one, but it knows which editor is open and whether the table
/// took the value last written from it.
class GridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        m_editor = editor;
        m_filled = false;
        return editor;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // The cell's value goes into the editor once, when it opens. Later repaints of the row (the
        // table's notices, a refused write being cancelled) must not overwrite what is being typed.
        if (editor == m_editor && m_filled)
            return;
        QStyledItemDelegate::setEditorData(editor, index);
        m_filled = editor == m_editor;
    }

    void destroyEditor(QWidget *editor, const QModelIndex &index) const override
    {
        if (m_editor == editor)
            m_editor = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        // As the standard delegate writes, but the model's answer is kept: a refused value must not
        // close the editor.
        const QVariant typed = value(editor);
        m_refused = typed.isValid() && !model->setData(index, typed, Qt::EditRole);
    }

    /// The value in \a editor (its user property: a line edit's text).
    static QVariant value(const QWidget *editor)
    {
        const QMetaProperty property = editor->metaObject()->userProperty();
        return property.isValid() ? property.read(editor) : QVariant();
    }

    bool eventFilter(QObject *object, QEvent *event) override
    {
        // Enter and Tab in the editor are the user asking for the value to be taken.
        const bool key = event->type() == QEvent::KeyPress
            && QList<int>{Qt::Key_Return, Qt::Key_Enter, Qt::Key_Tab, Qt::Key_Backtab}.contains(static_cast<QKeyEvent *>(event)->key());
        const QScopedValueRollback<bool> asked(m_byKey, m_byKey || key);
        return QStyledItemDelegate::eventFilter(object, event);
    }

    /// True while the editor is being left by Enter or Tab (not by its focus going, or a click).
    bool leftByKey() const { return m_byKey; }
    /// The editor open now, or null.
    QWidget *editor() const { return m_editor; }
    /// Whether the table refused the value last written.
    bool refused() const { return m_refused; }

private:
    mutable QPointer<QWidget> m_editor;
    mutable bool m_filled = false; // the open editor has been given the cell's value
    mutable bool m_refused = false;
    bool m_byKey = false;
};

DataGrid::DataGrid(QWidget *parent) : QTableView(parent)
{
    m_model = new DataSetModel(this);
    m_delegate = new GridDelegate(this);
    setItemDelegate(m_delegate);
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed);
    m_model->setErrorHandler([](const QString &message) { kw::sys::Prompts::current().error(message); });
    connect(m_model, &DataSetModel::currentRowChanged, this, &DataGrid::followCursor);
    // The view's own reset runs first (it was connected by setModel): it drops its current cell, and
    // the focus it hands round meanwhile would make the first row current. None of that is the user's
    // choice, so the cursor stays where it is and the grid returns to it afterwards.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_resetting = true; });
    connect(m_model, &QAbstractItemModel::modelReset, this, &DataGrid::afterReset);
}

DataGrid::~DataGrid() = default;

void DataGrid::followCursor(int row)
{
    if (m_resetting || m_committing || row < 0 || row >= m_model->rowCount() || currentIndex().row() == row)
        return;
    setCurrentIndex(m_model->index(row, qMax(0, currentIndex().isValid() ? currentIndex().column() : m_column)));
}

void DataGrid::afterReset()
{
    m_resetting = false;
    for (int c = 0; c < m_model->columnCount(); ++c)
        horizontalHeader()->resizeSection(c, m_model->columnWidth(c));
    const int row = m_model->cursorRow();
    if (row >= 0 && row < m_model->rowCount())
        setCurrentIndex(m_model->index(row, qMin(m_column, m_model->columnCount() - 1)));
}

void DataGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Writes the value of an editor open in the cell being left, on that cell's row.
    QTableView::currentChanged(current, previous);
    if (m_refused && m_refused == m_delegate->editor() && previous.isValid()) {
        // The table refused what was typed there: the user stays on it, with the editor open. Put back
        // after the click or key that moved away has finished selecting.
        QMetaObject::invokeMethod(this, [this, back = QPersistentModelIndex(previous)] {
            if (back.isValid())
                selectionModel()->setCurrentIndex(back, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            if (QWidget *editor = m_delegate->editor())
                editor->setFocus();
        }, Qt::QueuedConnection);
        return;
    }
    if (current.isValid())
        m_column = current.column();
    if (m_resetting || m_committing || !current.isValid() || m_model->cursorRow() == current.row())
        return;
    runGuarded([&] { m_model->setCursorRow(current.row()); });
}

void DataGrid::commitData(QWidget *editor)
{
    // A second write of the same editor while the first one shows its error box (the box takes the
    // focus, and the editor's focus loss writes again) would stack box on box.
    if (m_committing)
        return;
    // Leaving the editor other than by Enter or Tab (a click elsewhere: its focus goes, then the
    // current cell moves) with the value a box has just refused: still refused, the editor stays, and
    // no second box repeats the first. Enter or Tab in the editor asks again.
    if (editor == m_refused && !m_delegate->leftByKey() && GridDelegate::value(editor) == m_refusedValue)
        return;
    {
        const QScopedValueRollback<bool> committing(m_committing, true);
        QTableView::commitData(editor);
    }
    m_refused = m_delegate->refused() ? editor : nullptr;
    if (m_refused)
        m_refusedValue = GridDelegate::value(editor);
}

void DataGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (m_committing)
        return;
    if (editor == m_refused && hint != QAbstractItemDelegate::RevertModelCache) {
        // Refused: the typed text stays in the open editor, to be corrected or dropped with Escape.
        editor->setFocus();
        return;
    }
    m_refused = nullptr;
    QTableView::closeEditor(editor, hint);
}

bool DataGrid::commitOpenEditor()
{
    QWidget *editor = m_delegate->editor();
    if (!editor)
        return true;
    commitData(editor);
    if (m_refused == editor)
        return false;
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
}

void DataGrid::hideEvent(QHideEvent *event)
{
    // The window closing (or the grid leaving the screen) is leaving the cell: what was typed is
    // written before the tables behind the window are asked to save and close.
    commitOpenEditor();
    QTableView::hideEvent(event);
}

} // namespace kw::ui
