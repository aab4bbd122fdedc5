/*
 * Adapts a data source's table to Qt's table-model interface and registers as the source's
 * observer, so the table's change notices become model signals. Columns come from a fixed list or
 * from the table's visible fields, and each access resolves them to field objects by name through
 * openTable() and shownColumns(). Views see the row count held in m_rowCount, which is re-read
 * from the table only inside a reset. setData() writes a typed value by edit and post on the typed
 * row. Any reset that a notice asks for during that write sets m_resetPending, and resetSoon()
 * runs it later from the event loop.
 */
#include "DataSetModel.h"

#include "DataSet.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScopedValueRollback>

namespace kw::ui {

using kw::data::DataChange;
using kw::data::DataSet;
using kw::data::Field;

DataSetModel::DataSetModel(QObject *parent) : QAbstractTableModel(parent) {}

DataSetModel::~DataSetModel()
{
    if (m_source)
        m_source->removeObserver(this);
}

// The old source is dropped before the new one is observed, so only the shown table's notices
// arrive. Clearing m_resetPending makes a reset already queued by resetSoon() do nothing, since
// this reset has re-read the count.
void DataSetModel::setDataSource(kw::data::DataSource *source)
{
    beginResetModel();
    if (m_source)
        m_source->removeObserver(this);
    m_source = source;
    if (m_source)
        m_source->addObserver(this);
    DataSet *ds = openTable();
    m_rowCount = ds ? ds->recordCount() : 0;
    m_resetPending = false;
    endResetModel();
}

// A reset, because both the column count and the field behind each column can change.
void DataSetModel::setColumns(const QList<Column> &columns)
{
    beginResetModel();
    m_columns = columns;
    endResetModel();
}

void DataSetModel::resetNow()
{
    beginResetModel();
    DataSet *ds = openTable();
    m_rowCount = ds ? ds->recordCount() : 0;
    m_resetPending = false;
    endResetModel();
}

// Several writes can queue several calls, but only the first that finds m_resetPending still set
// resets; any reset in between clears the flag.
void DataSetModel::resetSoon()
{
    // Queued: the view that asked for the write still holds its editor on the stack.
    QMetaObject::invokeMethod(this, [this] {
        if (m_resetPending)
            resetNow();
    }, Qt::QueuedConnection);
}

// The table numbers records from 1 and the view numbers rows from 0, so recNo 3 is row 2.
int DataSetModel::cursorRow() const
{
    DataSet *ds = openTable();
    return ds && ds->recordCount() > 0 ? ds->recNo() - 1 : -1;
}

// Negative rows are ignored, and the step is skipped when the cursor is already on the row, so
// clicking the current row moves nothing.
void DataSetModel::setCursorRow(int row)
{
    DataSet *ds = openTable();
    if (ds && row >= 0 && ds->recNo() != row + 1)
        ds->setRecNo(row + 1);
}

// A source without a table, or with a table that is not active, counts as no table for every
// caller.
DataSet *DataSetModel::openTable() const
{
    DataSet *ds = m_source ? m_source->dataSet() : nullptr;
    return ds && ds->active() ? ds : nullptr;
}

QList<DataSetModel::Column> DataSetModel::shownColumns() const
{
    QList<Column> shown;
    // A fixed list is only filtered, so a list whose columns are all hidden shows no columns
    // rather than the table's fields.
    if (!m_columns.isEmpty()) {
        for (const Column &c : m_columns) {
            if (c.visible)
                shown.push_back(c);
        }
        return shown;
    }
    if (DataSet *ds = openTable()) {
        for (int i = 0; i < ds->fieldCount(); ++i) {
            if (ds->field(i)->visible())
                shown.push_back(Column{ds->field(i)->fieldName(), QString(), {}, 0, false, true});
        }
    }
    return shown;
}

// Column numbers count shown columns only, so column 1 is the second visible column, not the
// second entry of the fixed list.
Field *DataSetModel::fieldForColumn(int column) const
{
    DataSet *ds = openTable();
    const QList<Column> shown = shownColumns();
    if (!ds || column < 0 || column >= shown.size())
        return nullptr;
    return ds->findField(shown[column].fieldName);
}

int DataSetModel::columnWidth(int column) const
{
    const QList<Column> shown = shownColumns();
    if (column < 0 || column >= shown.size())
        return 0;
    if (shown[column].width > 0)
        return shown[column].width;
    const Field *f = fieldForColumn(column);
    // An explicit width wins; otherwise, for a display width of 12 characters and an average
    // character width of 7 px, the result is 12 * 7 + 8 = 92 px. A column with no field gets 10
    // characters.
    const int chars = f ? f->displayWidth() : 10;
    return chars * QFontMetrics(QApplication::font()).averageCharWidth() + 8;
}

int DataSetModel::rowCount(const QModelIndex &parent) const
{
    // The count the views were last told of, not the table's live count, so rows appear or vanish
    // only through a reset.
    return parent.isValid() ? 0 : m_rowCount;
}

int DataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(shownColumns().size());
}

QVariant DataSetModel::data(const QModelIndex &index, int role) const
{
    DataSet *ds = openTable();
    // The live count is checked as well, because m_rowCount can be ahead of the table while a
    // reset is still pending.
    if (!ds || !index.isValid() || index.row() >= ds->recordCount())
        return QVariant();
    Field *f = fieldForColumn(index.column());
    if (!f)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        QString text;
        try {
            // The display role gives the field's display text and the edit role its plain text, so
            // an editor opens on the plain value.
            ds->readRow(index.row(), [&] { text = role == Qt::DisplayRole ? f->displayText() : f->text(); });
        } catch (const kw::Error &e) {
            // A view cannot take an exception; the cell shows why it has no value.
            text = e.message();
        }
        return text;
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(f->alignment());
    default:
        return QVariant();
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
    const QList<Column> shown = shownColumns();
    if (section < 0 || section >= shown.size())
        return QVariant();
    const Column &c = shown[section];
    const Field *f = fieldForColumn(section);
    switch (role) {
    case Qt::DisplayRole:
        return columnTitle(section);
    case Qt::TextAlignmentRole:
        // A non-empty header alignment of the column wins, then the field's alignment; with no
        // field there is none.
        if (c.titleAlignment)
            return QVariant::fromValue(c.titleAlignment);
        return f ? QVariant::fromValue(f->alignment()) : QVariant();
    default:
        return QVariant();
    }
}

// The title falls back from the column's title to the field's display label, then to the bare
// field name when no field matches.
QString DataSetModel::columnTitle(int column) const
{
    const QList<Column> shown = shownColumns();
    if (column < 0 || column >= shown.size())
        return QString();
    if (!shown[column].title.isEmpty())
        return shown[column].title;
    const Field *f = fieldForColumn(column);
    return f ? f->displayLabel() : shown[column].fieldName;
}

QString DataSetModel::refusalText(int column, const QString &typed, const kw::Error &error) const
{
    // A text too long for the column, in the user's words and naming the column as its header does.
    const QString title = columnTitle(column);
    const Field *f = fieldForColumn(column);
    // Counted in code points, so a character outside the Basic Multilingual Plane counts once, not
    // as two UTF-16 units. For a 10-character field and 12 typed characters, the message gives the
    // column title, 10 and 12.
    const qsizetype length = typed.toUcs4().size();
    if (f && f->size() > 0 && length > f->size() && f->kind() == kw::data::FieldKind::Data
        && kw::data::storageClassOf(f->dataType()) == kw::data::StorageClass::Text
        && f->dataType() != kw::data::FieldType::Memo && f->dataType() != kw::data::FieldType::WideMemo
        && f->dataType() != kw::data::FieldType::FmtMemo)
        return tr("“%1”最多 %2 个字符，输入的有 %3 个。").arg(title).arg(f->size()).arg(length);
    // Other refusals keep the table's own text: a field's checks word their messages themselves.
    return error.message();
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const Field *f = fieldForColumn(index.column());
    const QList<Column> shown = shownColumns();
    // Editable only when a field exists, the field is neither read-only nor calculated, and the
    // column does not refuse typing. A non-null field means the column is within the shown list.
    if (f && !f->readOnly() && f->kind() != kw::data::FieldKind::Calculated && !shown[index.column()].readOnly)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool DataSetModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    DataSet *ds = openTable();
    // Other roles, cells that cannot be edited and rows beyond the table's live count are refused
    // without touching the table.
    if (role != Qt::EditRole || !ds || !(flags(index) & Qt::ItemIsEditable) || index.row() >= ds->recordCount())
        return false;
    // Held for the whole call and restored on every return or throw; dataSourceChanged defers
    // resets while it is set.
    const QScopedValueRollback<bool> writing(m_writing, true);
    // The destructor runs on every exit, after the post's notices. It only queues the reset,
    // because the view committing the editor is still on the stack.
    struct ResetAfterWrite
    {
        DataSetModel &model;
        ~ResetAfterWrite()
        {
            if (model.m_resetPending)
                model.resetSoon();
        }
    } resetAfter{*this};
    try {
        // The edit starts on the row the value was typed into, wherever the cursor was left.
        if (ds->recNo() != index.row() + 1)
            ds->setRecNo(index.row() + 1);
        ds->edit();
        // Resolve again: moving the cursor may have run handlers that rebuilt the fields.
        Field *f = fieldForColumn(index.column());
        if (!f)
            throw kw::Error(tr("The column has no field to write to."));
        f->setText(value.toString());
        ds->post();
        return true;
    } catch (const kw::Error &e) {
        // A failed step can leave the table in edit, so the half-written value is cancelled. The
        // handler gets the refusal text, and false keeps the view's editor open.
        if (ds->active() && ds->state() != kw::data::DataSetState::Browse)
            ds->cancel();
        if (m_onError)
            m_onError(refusalText(index.column(), value.toString(), e));
        return false;
    }
}

void DataSetModel::dataSourceChanged(kw::data::DataSource &, DataChange change)
{
    switch (change) {
    case DataChange::Rows: {
        DataSet *ds = openTable();
        const int count = ds ? ds->recordCount() : 0;
        // Same count and no reset waiting: with 5 rows and 3 columns, cells (0,0) to (4,2) repaint
        // and open editors stay.
        if (count == m_rowCount && !m_resetPending) {
            // Same rows, new values or order: repaint, and leave open editors where they are.
            if (count > 0 && columnCount() > 0)
                Q_EMIT dataChanged(index(0, 0), index(count - 1, columnCount() - 1));
            break;
        }
        // The count changed, or a reset is already waiting, so this is handled as a layout change.
        [[fallthrough]];
    }
    case DataChange::Layout:
    case DataChange::Destroyed:
        // Inside setData() the reset is only marked; the write's guard queues it once the write is
        // done.
        if (m_writing)
            m_resetPending = true;
        else
            resetNow();
        break;
    case DataChange::Record:
        // Only the cursor's row repaints, and only if it is within the count the views know.
        if (DataSet *ds = openTable()) {
            const int row = ds->recNo() - 1;
            if (row >= 0 && row < rowCount())
                Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
        }
        break;
    case DataChange::Cursor:
        // The table's 1-based position becomes the view's 0-based row, or -1 for an empty table.
        if (DataSet *ds = openTable())
            Q_EMIT currentRowChanged(ds->recordCount() > 0 ? ds->recNo() - 1 : -1);
        break;
    case DataChange::State:
        break;
    }
}

} // namespace kw::ui
