/*
 * Implements a table held entirely in memory on top of a RowStore. The storage methods forward to
 * m_store, which storageCreate rebuilds from the current field definitions; createTable and
 * copyStructureFrom call it. Sorting, emptying and bulk editing keep the cursor on the same row by
 * its identity in the store rather than by position. viewFloats and aggregate read number columns
 * straight from storage when they can, and fall back to reading cell by cell otherwise.
 */
#include "MemTable.h"

#include "ExactMoments.h"
#include "RowStore.h"

#include <cmath>
#include <numeric>

namespace kw::data {

MemTable::MemTable(QString name) : DataSet(std::move(name)) {}

MemTable::~MemTable() = default;

// --- storage primitives ---------------------------------------------------------------------------

void MemTable::storageCreate()
{
    m_store = std::make_unique<RowStore>(fieldDefs());
}

bool MemTable::storageMatchesDefs() const
{
    // Storage is stale once the definitions change after it was built: any add or clear raises
    // their version above the one the store reports.
    return m_store && m_store->defsVersion() == fieldDefs().version();
}

qsizetype MemTable::storageRowCount() const
{
    return m_store ? m_store->count() : 0;
}

Cell MemTable::storageCell(qsizetype pos, int column) const
{
    // Needs storage to exist: unlike storageRowCount, this does not test m_store for null.
    return m_store->cell(pos, column);
}

qsizetype MemTable::storageInsert(qsizetype pos, std::vector<Cell> &&values)
{
    return m_store->insert(pos, values);
}

qsizetype MemTable::storageUpdate(qsizetype pos, std::vector<Cell> &&values)
{
    return m_store->update(pos, values);
}

qsizetype MemTable::storageInsertUtf8(qsizetype pos, std::vector<Cell> &&values, const PendingUtf8 &utf8)
{
    return m_store->insert(pos, values, &utf8.set, &utf8.bytes);
}

qsizetype MemTable::storageUpdateColumns(qsizetype pos, const std::vector<int> &columns, const std::vector<Cell> &values)
{
    return m_store->updateColumns(pos, columns, values);
}

void MemTable::storageRemove(qsizetype pos)
{
    m_store->remove(pos);
}

void MemTable::storageClosed()
{
    // On close only the sort and the indexes are dropped; the rows themselves stay in the store.
    if (m_store) {
        m_store->clearSort();
        m_store->dropIndexes();
    }
}

qsizetype MemTable::storageFind(const std::vector<int> &columns, const std::vector<Cell> &keys,
                                LocateOptions options, const std::function<bool(qsizetype)> &accept) const
{
    // Returns -1 when there is no storage, the same as not found.
    return m_store ? m_store->find(columns, keys, options, accept) : -1;
}

// --- table operations -----------------------------------------------------------------------------

void MemTable::createTable()
{
    close();
    // Only data fields without a definition get one, so definitions added by hand keep their own
    // type and size; fields of other kinds get none.
    for (int i = 0; i < fieldCount(); ++i) {
        const Field *f = field(i);
        if (f->kind() == FieldKind::Data && fieldDefs().indexOf(f->fieldName()) < 0)
            fieldDefs().add(f->fieldName(), f->dataType(), f->size(), f->required());
    }
    // Storage is rebuilt even when no definition was added, so any rows held before are dropped.
    storageCreate();
}

void MemTable::emptyTable()
{
    if (!m_store)
        return;
    // A pending insert or edit is cancelled first, since the rows it refers to are about to go.
    if (active() && state() != DataSetState::Browse)
        cancel();
    m_store->clear();
    rowsChanged();
    if (active()) {
        setCurrentPos(0);
        first();
    }
    notify(DataChange::Rows);
}

void MemTable::sortOn(const QString &fields, SortOptions options)
{
    checkActive();
    checkBrowseMode();
    std::vector<int> columns;
    for (Field *f : fieldList(fields)) {
        if (f->kind() != FieldKind::Data)
            throw DataError(DataError::Kind::InvalidArgument,
                            QStringLiteral("Cannot sort table '%1' on field '%2': it is not stored")
                                .arg(name(), f->fieldName()));
        // Definition indexes double as store column numbers, as aggregate also relies on.
        columns.push_back(fieldDefs().indexOf(f->fieldName()));
    }
    const bool hasRows = recordCount() > 0;
    // The current row is remembered by identity because the sort moves it; with no rows there is
    // nothing to keep.
    const void *current = hasRows ? m_store->rowId(currentPos()) : nullptr;
    m_store->sortOn(std::move(columns), options);
    rowsChanged();
    if (current)
        setCurrentPos(m_store->positionOf(current));
    notify(DataChange::Rows);
}

void MemTable::clearSort()
{
    if (m_store)
        m_store->clearSort();
}

void MemTable::holdOrder()
{
    if (m_store)
        m_store->holdOrder();
}

void MemTable::releaseOrder()
{
    if (!m_store)
        return;
    // When releasing moves no rows, positions stay valid and nothing needs remapping.
    if (!m_store->releaseMovesRows()) {
        m_store->releaseOrder();
        return;
    }
    // The cursor, a row being edited and the row an insert goes back to are kept by identity: a
    // merge leaves its last destination row pending when it ends.
    std::vector<const void *> before(size_t(m_store->count()));
    for (qsizetype pos = 0; pos < m_store->count(); ++pos)
        before[size_t(pos)] = m_store->rowId(pos);
    m_store->releaseOrder();
    // Maps each old position to the same row's new one; a position outside the old range, such as
    // -1, passes through unchanged.
    rowsReordered([&](qsizetype pos) {
        return pos >= 0 && pos < qsizetype(before.size()) ? m_store->positionOf(before[size_t(pos)]) : pos;
    });
    notify(DataChange::Rows);
}

void MemTable::editViewRows(const std::function<void()> &write)
{
    checkActive();
    checkBrowseMode();
    const bool wasFiltered = filtered();
    // The rows by their places in storage, which hold still while the order is held and no row is
    // added or removed.
    std::vector<qsizetype> rows;
    // A filtered view lists its rows' storage positions. Without one, every stored row is taken in
    // order: 3 rows give 0, 1, 2.
    if (const auto *v = view()) {
        rows = *v;
    } else {
        rows.resize(size_t(storageRowCount()));
        std::iota(rows.begin(), rows.end(), qsizetype(0));
    }
    // Remembered so that a handler adding or removing rows is caught, since that would shift the
    // positions in rows.
    const qsizetype stored = storageRowCount();
    // A view bound to the table redraws once at the end instead of after every row.
    disableControls();
    // Holding the order keeps storage positions fixed while posts change sorted columns;
    // releaseOrder afterwards puts the rows back in order.
    holdOrder();
    auto finish = [this] {
        releaseOrder();
        enableControls();
    };
    try {
        for (const qsizetype pos : rows) {
            if (storageRowCount() != stored)
                throw DataError(DataError::Kind::WrongState,
                                QStringLiteral("Rows of table '%1' were added or removed while its rows were being written")
                                    .arg(name()));
            // A row that a handler's change took out of the view meanwhile is not the view's any more.
            if (!rowVisible(pos))
                continue;
            // Each row is reached like an ordinary scroll, so scroll handlers and listeners run
            // for it.
            doBeforeScroll();
            setCurrentPos(pos);
            notify(DataChange::Cursor);
            doAfterScroll();
            try {
                edit();
                write();
                post();
            } catch (...) {
                // A failed write or post cancels the edit, leaving the table in browse mode before
                // the error passes on.
                if (state() == DataSetState::Edit)
                    cancel();
                throw;
            }
        }
    } catch (...) {
        // On any failure the order is released and controls re-enabled, as on the normal path
        // below.
        finish();
        throw;
    }
    releaseOrder();
    // Posting can restore a filter state remembered elsewhere (the remote table's last insert);
    // the view the rows were taken from is the one the table shows afterwards.
    if (wasFiltered && !filtered())
        setFiltered(true);
    try {
        // The cursor ends on the view's last row; if moving there throws, controls are still
        // re-enabled.
        last();
    } catch (...) {
        enableControls();
        throw;
    }
    enableControls();
}

void MemTable::copyStructureFrom(const DataSet &source)
{
    close();
    // Fields and definitions are cleared so the copy holds only what the source has.
    clearPersistentFields();
    fieldDefs().clear();
    for (int i = 0; i < source.fieldCount(); ++i) {
        const Field *f = source.field(i);
        // Calculated fields are skipped entirely; other kinds that are not data keep a field
        // object but get no definition.
        if (f->kind() == FieldKind::Calculated)
            continue;
        if (f->kind() == FieldKind::Data) {
            const FieldDef *def = source.fieldDefs().find(f->fieldName());
            if (!def)
                continue; // a field object without a definition is not stored in the source
            fieldDefs().add(*def);
        }
        // Field objects keep the source's attributes and lookup data set, whatever their kind.
        Field *copy = addField(f->fieldName(), f->dataType(), f->size(), f->kind());
        copy->setAttributes(f->attributes());
        copy->setLookupDataSet(f->lookupDataSet());
    }
    // Storage is built from the copied definitions, so the table starts with no rows.
    storageCreate();
}

namespace {

// A number column straight from the stored rows (see RowStore::numbers), currency in whole units as
// the field reads it: it is stored in ten-thousandths.
void storedNumbers(const RowStore &store, FieldType type, int column, const std::vector<qsizetype> *positions,
                   std::vector<double> &out, std::vector<quint8> *nulls)
{
    store.numbers(column, positions, out, nulls);
    // With a scale of 10,000, a stored 25000 reads as 2.5.
    if (type == FieldType::Currency) {
        for (double &v : out)
            v /= double(kCurrencyScale);
    }
}

} // namespace

std::vector<double> MemTable::viewFloats(const Field &field) const
{
    checkActive();
    const FieldType type = field.dataType();
    const StorageClass storage = storageClassOf(type);
    // Dates convert to day numbers and texts parse: those go the row-by-row way.
    const bool plainNumber = storage == StorageClass::Float || (storage == StorageClass::Integer && !isDateTimeType(type));
    const int column = storageColumn(field);
    // Falls back to the base method for a field of another data set, an unstored field, a type
    // that is not a plain number, or no storage.
    if (field.dataSet() != this || field.kind() != FieldKind::Data || column < 0 || !plainNumber || !m_store)
        return DataSet::viewFloats(field);
    std::vector<double> out;
    // Only the rows of the current view are read; aggregate passes null instead to read every row.
    storedNumbers(*m_store, type, column, view(), out, nullptr);
    return out;
}

QVariantList MemTable::aggregate(const QString &spec) const
{
    checkActive();
    QVariantList results;
    // SUM, AVG and STDDEV of one column share one computation: "F:STDDEV;F:AVG" reads the rows once.
    int momentsColumn = -1;
    ColumnMoments moments;
    // Empty entries are skipped: "Price:SUM;;Qty:MAX" yields two results, in the order given.
    for (const QString &entryText : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString entry = entryText.trimmed();
        // The last colon splits field from function, so a field name may contain a colon. A
        // missing colon, or one at position 0, is rejected.
        const int colon = entry.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0)
            throw DataError(DataError::Kind::InvalidArgument,
                            QStringLiteral("Aggregate '%1' of table '%2' is not FIELD:FUNCTION").arg(entry, name()));
        const QString fieldName = entry.left(colon).trimmed();
        const QString function = entry.mid(colon + 1).trimmed().toUpper();
        const Field *f = fieldByName(fieldName);
        if (f->kind() != FieldKind::Data)
            throw DataError(DataError::Kind::InvalidArgument,
                            QStringLiteral("Cannot aggregate field '%1' of table '%2': it is not stored")
                                .arg(fieldName, name()));
        const int column = fieldDefs().indexOf(f->fieldName());
        const FieldType type = f->dataType();
        // Aggregates run over every stored row, not just the filtered view that viewFloats reads.
        const qsizetype rows = m_store ? m_store->count() : 0;

        // Turns one cell into a number: integers are read directly (currency scaled down), floats
        // as they are, and texts or bytes are parsed after trimming. A text that does not parse
        // throws Conversion.
        auto number = [&](const Cell &c) -> double {
            if (const auto *i = std::get_if<qint64>(&c))
                return type == FieldType::Currency ? double(*i) / double(kCurrencyScale) : double(*i);
            if (const auto *d = std::get_if<double>(&c))
                return *d;
            const QString text = std::holds_alternative<QString>(c) ? std::get<QString>(c)
                                                                    : QString::fromUtf8(std::get<QByteArray>(c));
            bool ok = false;
            const double v = text.trimmed().toDouble(&ok);
            if (!ok)
                throw DataError(DataError::Kind::Conversion,
                                QStringLiteral("'%1' is not a number: field '%2' of table '%3' cannot be aggregated with %4")
                                    .arg(text, fieldName, name(), function));
            return v;
        };

        if (function == QLatin1String("COUNT")) {
            qlonglong n = 0;
            // COUNT counts only non-null cells.
            for (qsizetype pos = 0; pos < rows; ++pos)
                n += isNullCell(m_store->cell(pos, column)) ? 0 : 1;
            results.push_back(n);
        } else if (function == QLatin1String("SUM") || function == QLatin1String("AVG")
                   || function == QLatin1String("STDDEV")) {
            // Moments are recomputed only when the column differs from the previous entry's, so
            // "A:SUM;A:AVG" reads A once but "A:SUM;B:SUM;A:AVG" reads it twice.
            if (momentsColumn != column) {
                momentsColumn = column;
                // Number columns are read straight from the rows; others cell by cell.
                const StorageClass storage = storageClassOf(type);
                std::vector<double> numbers;
                std::vector<quint8> nulls;
                // The direct path hands nulls to columnMoments alongside the values; the cell path
                // leaves nulls out of numbers and passes nulls empty.
                if (m_store && (storage == StorageClass::Integer || storage == StorageClass::Float)) {
                    storedNumbers(*m_store, type, column, nullptr, numbers, &nulls);
                } else {
                    for (qsizetype pos = 0; pos < rows; ++pos) {
                        const Cell c = m_store->cell(pos, column);
                        if (!isNullCell(c))
                            numbers.push_back(number(c));
                    }
                }
                moments = columnMoments(numbers, nulls);
            }
            if (function == QLatin1String("SUM"))
                results.push_back(moments.sum);
            else if (function == QLatin1String("AVG"))
                results.push_back(moments.count > 0 ? QVariant(moments.mean) : QVariant());
            else
                results.push_back(moments.deviation);
        } else if (function == QLatin1String("MIN") || function == QLatin1String("MAX")) {
            const bool wantMin = function == QLatin1String("MIN");
            Cell best;
            for (qsizetype pos = 0; pos < rows; ++pos) {
                Cell c = m_store->cell(pos, column);
                if (isNullCell(c))
                    continue;
                // The first non-null cell starts as best; a later cell replaces it only when
                // strictly smaller for MIN or larger for MAX, so ties keep the earliest row's
                // value and an all-null column leaves best null.
                if (isNullCell(best) || (wantMin ? c < best : best < c))
                    best = std::move(c);
            }
            results.push_back(Field::variantOf(best, type));
        } else {
            // An unknown function throws, and the results gathered for earlier entries are not
            // returned.
            throw DataError(DataError::Kind::InvalidArgument,
                            QStringLiteral("Unknown aggregate function '%1' for table '%2'").arg(function, name()));
        }
    }
    return results;
}

KeyIndexStats MemTable::indexStats() const
{
    return m_store ? m_store->indexStats() : KeyIndexStats();
}

qsizetype MemTable::storageBytes() const
{
    return m_store ? m_store->bytes() : 0;
}

QString MemTable::checkSanity() const
{
    const QString base = DataSet::checkSanity();
    // Storage is checked only when the base checks pass and storage exists; its message is
    // prefixed with the table name.
    if (!base.isEmpty() || !m_store)
        return base;
    const QString store = m_store->checkSanity();
    return store.isEmpty() ? QString() : QStringLiteral("table '%1': %2").arg(name(), store);
}

} // namespace kw::data
