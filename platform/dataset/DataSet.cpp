/*
 * Implements the generic table cursor on top of storage calls (storageRowCount, storageCell,
 * storageInsert, storageUpdate, storageRemove, storageCreate) that this code only calls. Opening
 * builds Field objects from the field definitions; navigation moves m_cur over either every stored
 * row or, while a filter is on, a cached ascending list of visible storage positions. Edits and
 * inserts collect a pending row in m_buffer that post writes through storage and then patches or
 * drops the view. Reading a row other than the current one works by setting m_readPos for a scope,
 * which readCell, filters, calculated fields and lookups all honour. Events run ordered subscriber
 * lists; observer notices can be held back by a disable count, and checkSanity verifies the
 * invariants these paths keep.
 */
#include "DataSet.h"

#include <QScopeGuard>
#include <QVarLengthArray>

#include <algorithm>

namespace kw::data {

namespace {

// Sets \a ref to \a value until the returned guard goes, also by an exception. Only for plain values,
// so putting the old one back cannot throw.
template <typename T>
[[nodiscard]] auto setForScope(T &ref, T value)
{
    // The restoring lambda is noexcept, so only types whose copy-assignment cannot throw may be
    // used here.
    static_assert(std::is_nothrow_copy_assignable_v<T>);
    // The old value is copied into the guard now; the guard writes it back when it leaves scope,
    // so nested uses unwind in order.
    auto restore = qScopeGuard([&ref, old = ref]() noexcept { ref = old; });
    ref = value;
    return restore;
}

// Used only to word checkSanity's messages; an out-of-range state falls through to an empty name.
QString stateName(DataSetState state)
{
    switch (state) {
    case DataSetState::Inactive: return QStringLiteral("closed");
    case DataSetState::Browse: return QStringLiteral("browse");
    case DataSetState::Edit: return QStringLiteral("edit");
    case DataSetState::Insert: return QStringLiteral("insert");
    }
    return QString();
}

} // namespace

DataSet::DataSet(QString name) : m_name(std::move(name)) {}

DataSet::~DataSet()
{
    // Iterates a copy: an observer reacting to Destroyed may remove itself from m_observers.
    const auto observers = m_observers;
    for (DataSetObserver *o : observers)
        o->dataSetChanged(*this, DataChange::Destroyed);
}

void DataSet::stateError(DataError::Kind kind, const QString &what) const
{
    // Always throws, so callers may treat a call to it as the end of their path.
    throw DataError(kind, what);
}

void DataSet::throwNotActive() const
{
    throw DataError(DataError::Kind::NotActive,
                    QStringLiteral("Cannot perform this operation on a closed table '%1'").arg(m_name));
}

// --- events -------------------------------------------------------------------------------------

SubscriptionId DataSet::subscribe(DataSetEvent event, EventStage stage, DataSetNotify subscriber)
{
    // The Handler stage belongs to setHandler, which keeps each event's single handler id in
    // m_handlerIds.
    Q_ASSERT_X(stage != EventStage::Handler, "DataSet::subscribe", "the Handler stage belongs to setHandler()");
    return addSubscription(event, stage, std::move(subscriber));
}

SubscriptionId DataSet::addSubscription(DataSetEvent event, EventStage stage, DataSetNotify subscriber)
{
    // One list per event, indexed by the event's enum value.
    auto &list = m_subscribers[int(event)];
    // Each subscription takes the next id; unsubscribe and isSubscribed treat id 0 as no
    // subscription at all.
    auto sub = std::make_shared<Subscription>(Subscription{++m_lastId, stage, std::move(subscriber)});
    // Behind every subscriber of the same or an earlier stage: stage order, then subscription order.
    const auto at = std::find_if(list.begin(), list.end(), [stage](const SubscriptionPtr &s) { return s->stage > stage; });
    list.insert(at, sub);
    return sub->id;
}

void DataSet::unsubscribe(SubscriptionId id) noexcept
{
    // Zero is what m_handlerIds holds for an event without a handler, so setHandler may pass it
    // freely.
    if (id == 0)
        return;
    // An id does not record its event, so every event list is searched until it is found.
    for (auto &list : m_subscribers) {
        const auto it = std::find_if(list.begin(), list.end(), [id](const SubscriptionPtr &s) { return s->id == id; });
        if (it != list.end()) {
            // An event running right now holds its own reference: the flag tells it to skip this one.
            (*it)->removed = true;
            // The shared pointer in a running event's snapshot keeps the erased subscription alive
            // until that event ends.
            list.erase(it);
            return;
        }
    }
}

bool DataSet::isSubscribed(SubscriptionId id) const
{
    for (const auto &list : m_subscribers) {
        // Zero never counts as subscribed, even if some entry carried it.
        if (std::any_of(list.begin(), list.end(), [id](const SubscriptionPtr &s) { return s->id == id; }))
            return id != 0;
    }
    return false;
}

int DataSet::subscriberCount(DataSetEvent event) const
{
    return int(m_subscribers[int(event)].size());
}

void DataSet::setHandler(DataSetEvent event, DataSetNotify handler)
{
    // Reference into m_handlerIds, so the id is updated in place.
    SubscriptionId &id = m_handlerIds[int(event)];
    // The old handler goes first, so an event never has two Handler-stage entries; a null handler
    // leaves none.
    unsubscribe(id);
    id = 0;
    if (handler)
        id = addSubscription(event, EventStage::Handler, std::move(handler));
}

const DataSetNotify &DataSet::handler(DataSetEvent event) const
{
    // Returned when the event has no handler, so callers always get a valid reference to test.
    static const DataSetNotify none;
    const SubscriptionId id = m_handlerIds[int(event)];
    for (const SubscriptionPtr &s : m_subscribers[int(event)]) {
        if (s->id == id)
            return s->notify;
    }
    return none;
}

void DataSet::runSubscribers(DataSetEvent event)
{
    const auto &list = m_subscribers[int(event)];
    // With one subscriber no snapshot is needed; copying the pointer keeps it alive if it
    // unsubscribes itself while it runs.
    if (list.size() == 1) {
        const SubscriptionPtr only = list.front(); // alive until it returns, even if removed meanwhile
        only->notify(*this);
        return;
    }
    // Run a snapshot: a subscriber may subscribe, unsubscribe or replace the handler while it runs.
    // The snapshot keeps every subscription alive until the event is over; a removed one is skipped.
    const QVarLengthArray<SubscriptionPtr, 8> snapshot(list.begin(), list.end());
    for (const SubscriptionPtr &s : snapshot) {
        if (!s->removed)
            s->notify(*this);
    }
}

// --- fields -------------------------------------------------------------------------------------

Field *DataSet::findField(const QString &name) const
{
    // An exact-case match is tried first, then the upper-cased index, so "Name", "NAME" and "name"
    // all find a field named Name.
    if (const auto exact = m_exactIndex.constFind(name); exact != m_exactIndex.constEnd())
        return m_fields[size_t(*exact)].get();
    const auto it = m_fieldIndex.constFind(name.toUpper());
    return it == m_fieldIndex.constEnd() ? nullptr : m_fields[size_t(*it)].get();
}

Field *DataSet::fieldByName(const QString &name) const
{
    if (Field *f = findField(name))
        return f;
    // Unlike findField, a missing name is an error rather than a null pointer.
    throw DataError(DataError::Kind::FieldNotFound,
                    QStringLiteral("Field '%1' not found in table '%2'").arg(name, m_name));
}

std::vector<Field *> DataSet::fieldList(const QString &names) const
{
    std::vector<Field *> list;
    // Names are split on ';', trimmed and empty parts skipped: "a; b;;c" gives fields a, b and c,
    // an empty text gives an empty list, and any unknown name throws.
    for (const QString &n : names.split(QLatin1Char(';'))) {
        const QString name = n.trimmed();
        if (!name.isEmpty())
            list.push_back(fieldByName(name));
    }
    return list;
}

Field *DataSet::addField(const QString &name, FieldType type, int size, FieldKind kind)
{
    // Fields may only be added to a closed table, since open rows are laid out by the definitions.
    if (active())
        stateError(DataError::Kind::WrongState,
                   QStringLiteral("Cannot add field '%1' while table '%2' is open").arg(name, m_name));
    if (name.isEmpty())
        throw DataError(DataError::Kind::FieldNameMissing, QStringLiteral("Field name missing"));
    // findField matches case-insensitively, so "id" is rejected when "ID" exists.
    if (findField(name))
        throw DataError(DataError::Kind::DuplicateName, QStringLiteral("Duplicate field name '%1'").arg(name));
    fieldTypeFromCode(int(type));
    m_fields.push_back(std::unique_ptr<Field>(new Field(this, name, type, size, kind, true)));
    // Reindexing after each add renumbers fields and bumps m_fieldsVersion, which drops the cached
    // locate key.
    reindexFields();
    return m_fields.back().get();
}

void DataSet::clearPersistentFields()
{
    // Only allowed closed, when m_fields holds just the fields that survive a close.
    if (active())
        stateError(DataError::Kind::WrongState,
                   QStringLiteral("Cannot remove fields while table '%1' is open").arg(m_name));
    m_fields.clear();
    reindexFields();
}

void DataSet::reindexFields()
{
    // The version bump makes keyFields rebuild its cached key, whose Field pointers may no longer
    // be valid.
    ++m_fieldsVersion;
    m_fieldIndex.clear();
    m_exactIndex.clear();
    for (size_t i = 0; i < m_fields.size(); ++i) {
        m_fields[i]->m_index = int(i);
        m_fieldIndex.insert(m_fields[i]->fieldName().toUpper(), int(i));
        m_exactIndex.insert(m_fields[i]->fieldName(), int(i));
    }
    // One calculated value per field, indexed by field index as writeCell and calcCell use it; the
    // cache is marked as holding no row.
    m_calc.assign(m_fields.size(), Cell());
    m_calcPos = -1;
}

void DataSet::buildFields()
{
    // Persistent fields keep their place; every definition without one gets a field built now.
    std::vector<std::unique_ptr<Field>> fields;
    // Moved-from entries are left null in m_fields, which the assignment below replaces as a
    // whole.
    for (auto &f : m_fields) {
        if (f->isPersistent())
            fields.push_back(std::move(f));
    }
    for (const FieldDef &def : m_fieldDefs) {
        // A definition is skipped when a kept field has its name in any case, so a persistent
        // field "Name" stands in for definition "NAME"; for example kept [Total] with definitions
        // [id, name] gives fields Total, id, name.
        const bool taken = std::any_of(fields.begin(), fields.end(), [&](const auto &f) {
            return f->fieldName().compare(def.name, Qt::CaseInsensitive) == 0;
        });
        if (!taken) {
            auto f = std::unique_ptr<Field>(new Field(this, def.name, def.type, def.size, FieldKind::Data, false));
            f->m_attr.required = def.required;
            fields.push_back(std::move(f));
        }
    }
    m_fields = std::move(fields);
    for (auto &f : m_fields)
        f->m_storageIndex = f->kind() == FieldKind::Data ? m_fieldDefs.indexOf(f->fieldName()) : -1;
    reindexFields();
}

void DataSet::destroyDefaultFields()
{
    // Drops the fields buildFields made and unbinds the kept ones from storage, leaving the table
    // as it was before open.
    std::erase_if(m_fields, [](const auto &f) { return !f->isPersistent(); });
    for (auto &f : m_fields)
        f->m_storageIndex = -1;
    reindexFields();
}

// --- open / close ---------------------------------------------------------------------------------

void DataSet::openCursor()
{
    // Persistent data fields without a definition get one, so storage holds them.
    for (const auto &f : m_fields) {
        // A persistent data field with no definition gets one, so opening adds a storage column
        // for it.
        if (f->kind() == FieldKind::Data && m_fieldDefs.indexOf(f->fieldName()) < 0)
            m_fieldDefs.add(f->fieldName(), f->dataType(), f->size(), f->required());
    }
    // A table needs at least a definition or a field to open.
    if (m_fieldDefs.isEmpty() && m_fields.empty())
        stateError(DataError::Kind::WrongState,
                   QStringLiteral("Cannot open table '%1': it has no fields").arg(m_name));
    for (const FieldDef &def : m_fieldDefs) {
        // Every definition must map to a storage class before any storage is created.
        if (storageClassOf(def.type) == StorageClass::None)
            throw DataError(DataError::Kind::UnsupportedType,
                            QStringLiteral("Field '%1' of table '%2' has type %3, which a table cannot hold")
                                .arg(def.name, m_name, fieldTypeName(def.type)));
    }
    // Storage is only recreated when it no longer matches the definitions; otherwise the existing
    // storage is reused.
    if (!storageMatchesDefs())
        storageCreate();
    buildFields();
}

void DataSet::open()
{
    // Opening an open table does nothing, and its before-open handlers do not run.
    if (active())
        return;
    doBeforeOpen();
    try {
        openCursor();
    } catch (...) {
        // A failed open removes any fields built so far, so the closed table keeps only persistent
        // fields.
        destroyDefaultFields();
        throw;
    }
    // The state changes only after the cursor was built, so a failure leaves the table closed.
    m_state = DataSetState::Browse;
    m_modified = false;
    rowsChanged();
    // The cursor starts on the first visible row; with none it stands at 0 with bof and eof both
    // set.
    const qsizetype first = firstVisibleFrom(0, 1);
    m_cur = first < 0 ? 0 : first;
    m_bof = true;
    m_eof = first < 0;
    notify(DataChange::Layout);
    doAfterOpen();
    // After-scroll handlers run only when there is a row to stand on.
    if (!isEmpty())
        doAfterScroll();
}

void DataSet::close()
{
    if (!active())
        return;
    // From here on any pending row in m_buffer is dropped, not posted.
    doBeforeClose();
    m_state = DataSetState::Inactive;
    m_buffer.clear();
    m_modified = false;
    storageClosed();
    // Built fields go on close, so readCell on them is impossible until the next open rebuilds
    // them.
    destroyDefaultFields();
    rowsChanged();
    m_cur = 0;
    m_bof = m_eof = true;
    notify(DataChange::Layout);
    doAfterClose();
}

// --- view and cursor -----------------------------------------------------------------------------

bool DataSet::rowVisible(qsizetype pos) const
{
    // Without an active filter every stored row counts as visible.
    if (!m_filtered || !m_filter)
        return true;
    // The filter reads fields through readCell, which honours m_readPos, so for its duration the
    // filter sees row pos; the guard restores any outer read.
    const auto reading = setForScope<qsizetype>(m_readPos, pos);
    return m_filter(const_cast<DataSet &>(*this));
}

const std::vector<qsizetype> *DataSet::view() const
{
    // A null view tells callers to use storage positions directly, one row per position.
    if (!m_filtered || !m_filter)
        return nullptr;
    // The view is built lazily on first use after rowsChanged invalidated it.
    if (!m_viewValid) {
        // A filter that asks its own table for its record count or number while the view is being
        // built gets the unfiltered answers: the view it would need is the one being built.
        if (m_buildingView)
            return nullptr;
        const auto building = setForScope<bool>(m_buildingView, true);
        ++m_viewBuilds;
        // Positions are appended in increasing order, so the view stays sorted, which the binary
        // searches in firstVisibleFrom, recNo and finishRowChange rely on.
        m_view.clear();
        const qsizetype n = storageRowCount();
        for (qsizetype pos = 0; pos < n; ++pos) {
            if (rowVisible(pos))
                m_view.push_back(pos);
        }
        m_viewValid = true;
    }
    return &m_view;
}

void DataSet::rowsChanged()
{
    // Also forgets the calculated row, since the row at m_calcPos may have moved or gone.
    m_viewValid = false;
    m_calcPos = -1;
}

// Returns the first visible position at or after pos when step is positive, the last at or before
// it otherwise, or -1 when none: with view {2,5,9}, from 6 forward gives 9, backward gives 5, and
// from 10 forward gives -1.
qsizetype DataSet::firstVisibleFrom(qsizetype pos, int step) const
{
    const qsizetype n = storageRowCount();
    if (const auto *v = view()) {
        if (step > 0) {
            const auto it = std::lower_bound(v->begin(), v->end(), pos);
            return it == v->end() ? -1 : *it;
        }
        auto it = std::upper_bound(v->begin(), v->end(), pos);
        return it == v->begin() ? -1 : *(it - 1);
    }
    if (n == 0)
        return -1;
    // Without a view the position is clamped: with 4 rows, forward from -3 gives 0 and backward
    // from 7 gives 3.
    if (step > 0)
        return pos < n ? qMax<qsizetype>(pos, 0) : -1;
    return pos >= 0 ? qMin(pos, n - 1) : -1;
}

int DataSet::recordCount() const
{
    if (!active())
        return 0;
    if (const auto *v = view())
        return int(v->size());
    return int(storageRowCount());
}

int DataSet::recNo() const
{
    if (!active())
        return 0;
    // A pending insert counts as the row after the last, wherever it will be placed.
    if (m_state == DataSetState::Insert)
        return recordCount() + 1;
    if (recordCount() == 0)
        return 0;
    if (const auto *v = view())
        return int(std::lower_bound(v->begin(), v->end(), m_cur) - v->begin()) + 1;
    return int(m_cur) + 1;
}

void DataSet::setCurrentPos(qsizetype pos)
{
    // Moves the cursor without notices or scroll handlers and clears bof and eof.
    m_cur = pos;
    m_calcPos = -1;
    m_bof = m_eof = false;
}

// map takes an old storage position to its new one after storage reordered rows; out-of-range
// positions are left as they are.
void DataSet::rowsReordered(const std::function<qsizetype(qsizetype)> &map)
{
    rowsChanged();
    if (!active())
        return;
    const qsizetype n = storageRowCount();
    auto follow = [&](qsizetype &pos) {
        if (pos >= 0 && pos < n)
            pos = map(pos);
    };
    follow(m_cur);
    follow(m_curBeforeInsert);
    // The edited row's position only matters while an edit is pending.
    if (m_state == DataSetState::Edit)
        follow(m_editPos);
}

void DataSet::moveTo(qsizetype pos)
{
    // Leaves bof and eof to the caller, which sets them before moving.
    m_cur = pos;
    m_calcPos = -1;
    notify(DataChange::Cursor);
}

void DataSet::first()
{
    checkActive();
    // Any pending row is posted or cancelled before moving.
    checkBrowseMode();
    doBeforeScroll();
    const qsizetype pos = firstVisibleFrom(0, 1);
    m_bof = true;
    m_eof = pos < 0;
    moveTo(pos < 0 ? 0 : pos);
    doAfterScroll();
}

void DataSet::last()
{
    checkActive();
    checkBrowseMode();
    doBeforeScroll();
    // With no stored rows this asks from -1, which firstVisibleFrom answers with -1.
    const qsizetype pos = firstVisibleFrom(storageRowCount() - 1, -1);
    m_eof = true;
    m_bof = pos < 0;
    moveTo(pos < 0 ? 0 : pos);
    doAfterScroll();
}

// Returns the number of rows actually moved, signed: with view {2,5,9}, cursor on 5, moveBy(5)
// reaches 9, sets eof and returns 1.
int DataSet::moveBy(int distance)
{
    checkActive();
    checkBrowseMode();
    doBeforeScroll();
    int moved = 0;
    // On an empty view bof and eof are set and the cursor stays, but after-scroll handlers still
    // run.
    if (recordCount() == 0) {
        m_bof = m_eof = true;
    } else {
        qsizetype pos = m_cur;
        while (distance > 0) {
            // A cursor already at eof moves no further forward.
            if (m_eof)
                break;
            const qsizetype nextPos = firstVisibleFrom(pos + 1, 1);
            if (nextPos < 0) {
                m_eof = true;
                break;
            }
            pos = nextPos;
            // Any step forward leaves the beginning.
            m_bof = false;
            --distance;
            ++moved;
        }
        while (distance < 0) {
            if (m_bof)
                break;
            const qsizetype prevPos = firstVisibleFrom(pos - 1, -1);
            if (prevPos < 0) {
                m_bof = true;
                break;
            }
            pos = prevPos;
            // Any step back leaves the end.
            m_eof = false;
            ++distance;
            --moved;
        }
        moveTo(pos);
    }
    doAfterScroll();
    return moved;
}

void DataSet::next()
{
    moveBy(1);
}

void DataSet::prior()
{
    moveBy(-1);
}

void DataSet::setRecNo(int recNo)
{
    checkActive();
    checkBrowseMode();
    // Posting in checkBrowseMode may change the count, so it is read after that.
    const int count = recordCount();
    if (count == 0)
        return;
    // Out-of-range numbers are clamped: with 3 visible rows, 7 goes to the third row and 0 to the
    // first.
    const int n = std::clamp(recNo, 1, count);
    doBeforeScroll();
    const auto *v = view();
    m_bof = m_eof = false;
    moveTo(v ? (*v)[size_t(n - 1)] : qsizetype(n - 1));
    doAfterScroll();
}

// Drops a pending row and returns to browse on the first visible row without running cancel or
// scroll handlers; only a Rows notice goes out.
void DataSet::resetCursorQuietly()
{
    if (!active())
        return;
    m_buffer.clear();
    m_state = DataSetState::Browse;
    m_modified = false;
    rowsChanged();
    const qsizetype first = firstVisibleFrom(0, 1);
    m_cur = first < 0 ? 0 : first;
    m_bof = true;
    m_eof = first < 0;
    notify(DataChange::Rows);
}

void DataSet::fixCursorAfterChange(qsizetype pos)
{
    // Puts the cursor on pos or the nearest visible row, preferring later rows; a position past
    // the end is first clamped to the last stored row.
    qsizetype target = pos;
    if (target >= storageRowCount())
        target = storageRowCount() - 1;
    if (target >= 0 && !rowVisible(target)) {
        if (m_viewValid) {
            // With view {2,5,9}, a hidden target 6 goes to 9; a hidden target 10 goes back to 9.
            const qsizetype after = firstVisibleFrom(target, 1);
            target = after >= 0 ? after : firstVisibleFrom(target, -1);
        } else {
            // The nearest shown row is found by asking the filter about the rows next to this one:
            // building the whole view for it after every post that hides its row (or that a filter
            // switched off and on again threw away) made a writing loop square in the table's size.
            const qsizetype n = storageRowCount();
            // Scanning outward from the target asks the filter only about the rows it passes.
            qsizetype found = -1;
            for (qsizetype p = target + 1; p < n && found < 0; ++p) {
                if (rowVisible(p))
                    found = p;
            }
            for (qsizetype p = target - 1; p >= 0 && found < 0; --p) {
                if (rowVisible(p))
                    found = p;
            }
            target = found;
        }
    }
    m_cur = target < 0 ? 0 : target;
    m_calcPos = -1;
    // With no visible row at all the cursor stands at 0 with bof and eof both set.
    m_bof = m_eof = target < 0;
}

// --- editing ------------------------------------------------------------------------------------

void DataSet::checkBrowseMode()
{
    checkActive();
    // A modified pending row is posted, an untouched one cancelled; a post that throws, say for a
    // missing required value, stops the navigation and leaves the row pending.
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert) {
        if (m_modified)
            post();
        else
            cancel();
    }
}

void DataSet::beginInsertAppend(bool append)
{
    checkActive();
    checkBrowseMode();
    doBeforeInsert();
    doBeforeScroll();
    // Kept so a cancelled insert returns to where the cursor was.
    m_curBeforeInsert = m_cur;
    // Append, or any insert into an empty view, adds at the end; insert places the row at the
    // cursor's storage position, before the current row.
    m_insertPos = (append || recordCount() == 0) ? storageRowCount() : m_cur;
    // One null cell per definition, which is also per storage column.
    m_buffer.assign(size_t(m_fieldDefs.count()), Cell());
    m_utf8Set.assign(m_buffer.size(), 0);
    // The byte buffers only grow, so their strings keep their capacity from one insert to the
    // next.
    if (m_utf8.size() < m_buffer.size())
        m_utf8.resize(m_buffer.size());
    m_anyUtf8 = false;
    m_state = DataSetState::Insert;
    m_calcPos = -1;
    notify(DataChange::State);
    try {
        doOnNewRecord();
    } catch (...) {
        // A failing new-record handler leaves the table in browse state with no pending row; the
        // cursor was not moved.
        m_buffer.clear();
        m_state = DataSetState::Browse;
        notify(DataChange::State);
        throw;
    }
    // Values set while the row was being initialised do not make it "modified".
    m_modified = false;
    doAfterInsert();
    doAfterScroll();
}

void DataSet::append()
{
    beginInsertAppend(true);
}

void DataSet::insert()
{
    beginInsertAppend(false);
}

void DataSet::edit()
{
    checkActive();
    // Calling edit during an edit or insert does nothing.
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return;
    // The cursor stands on a row of the view whenever the view has one: asking the filter about that
    // row alone answers without building a view that a post switching the filter off and on again
    // has thrown away (an edit loop would build it once per row).
    const bool empty = (m_filtered && m_filter && !m_viewValid)
        ? (m_cur < 0 || m_cur >= storageRowCount() || !rowVisible(m_cur))
        : recordCount() == 0;
    if (empty)
        stateError(DataError::Kind::EmptyTable,
                   QStringLiteral("Cannot edit: table '%1' has no rows").arg(m_name));
    doBeforeEdit();
    // Nothing is read or copied here: pendingCell() reads the stored row until a column is written.
    const size_t columns = size_t(m_fieldDefs.count());
    m_buffer.clear(); // empty outside an edit or insert; resize() builds null cells in place
    m_buffer.resize(columns);
    m_written.assign(columns, 0);
    m_writtenColumns.clear();
    // Remembered so post can tell whether a handler moved the cursor during the edit.
    m_editPos = m_cur;
    m_anyUtf8 = false;
    m_state = DataSetState::Edit;
    m_modified = false;
    m_calcPos = -1;
    notify(DataChange::State);
    doAfterEdit();
}

void DataSet::post()
{
    // A closed table throws; browse state just returns.
    if (!active())
        stateError(DataError::Kind::NotActive,
                   QStringLiteral("Cannot post: table '%1' is closed").arg(m_name));
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    // Before-post handlers may still change the pending row.
    doBeforePost();
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return; // a handler finished the row itself
    for (const auto &f : m_fields) {
        // pendingIsNull counts bytes kept by writeUtf8 as a value, though their buffer cell is
        // null.
        if (f->kind() == FieldKind::Data && f->required() && pendingIsNull(f->m_storageIndex))
            throw DataError(DataError::Kind::RequiredMissing,
                            QStringLiteral("Field '%1' of table '%2' must have a value").arg(f->displayLabel(), m_name));
    }
    qsizetype pos;
    if (m_state == DataSetState::Insert) {
        // The byte path is taken only when writeUtf8 kept bytes for some column; the buffer is
        // moved into storage in either case.
        pos = m_anyUtf8 ? storageInsertUtf8(m_insertPos, std::move(m_buffer), PendingUtf8{m_utf8Set, m_utf8})
                        : storageInsert(m_insertPos, std::move(m_buffer));
        m_anyUtf8 = false;
        // The true argument lets finishRowChange shift the filtered view rather than rebuild it.
        finishRowChange(pos, -1, true);
        doAfterPost();
        return;
    } else if (m_cur == m_editPos) {
        // Only the written columns change; storage reports the position the row ends up at.
        pos = storageUpdateColumns(m_cur, m_writtenColumns, m_buffer);
        if (pos == m_editPos) {
            // The row kept its place, so only its own place in a filtered view can have changed:
            // rebuilding the whole view after every post would make an edit loop over a filtered
            // table square in its size.
            finishRowChange(pos, pos);
            doAfterPost();
            return;
        }
    } else {
        // A handler moved the cursor during the edit: the edited row's values go to the current
        // row, whole, as they always have.
        for (size_t c = 0; c < m_buffer.size(); ++c) {
            if (!m_written[c])
                m_buffer[c] = storageCell(m_editPos, int(c));
        }
        pos = storageUpdate(m_cur, std::move(m_buffer));
    }
    finishRowChange(pos);
    doAfterPost();
}

void DataSet::finishRowChange(qsizetype pos, qsizetype editedInPlace, bool inserted)
{
    m_buffer.clear();
    m_state = DataSetState::Browse;
    m_modified = false;
    // With view {2,5,9} and a visible row inserted at 5, positions 5 and 9 become 6 and 10 and 5
    // is added, giving {2,5,6,10}.
    if (inserted && m_viewValid && m_filtered && m_filter) {
        // A new row shifts the rows after it by one place; the view follows it instead of being
        // built again, which for rows appended to a filtered table would be square in its size.
        m_calcPos = -1;
        auto at = std::lower_bound(m_view.begin(), m_view.end(), pos);
        for (auto it = at; it != m_view.end(); ++it)
            ++*it;
        if (rowVisible(pos))
            m_view.insert(at, pos);
    } else if (editedInPlace >= 0 && m_viewValid && m_filtered && m_filter) {
        m_calcPos = -1;
        const bool visible = rowVisible(editedInPlace);
        const auto at = std::lower_bound(m_view.begin(), m_view.end(), editedInPlace);
        const bool listed = at != m_view.end() && *at == editedInPlace;
        if (visible && !listed)
            m_view.insert(at, editedInPlace);
        else if (!visible && listed)
            m_view.erase(at);
    } else {
        // Any other change, such as a delete or a moved row, makes the view be built again on next
        // use.
        rowsChanged();
    }
    // After a delete, pos now holds the following row, so the cursor lands on it, or on the new
    // last row when the last row was deleted.
    fixCursorAfterChange(pos);
    notify(DataChange::Rows);
}

void DataSet::cancel()
{
    // Cancel outside edit or insert does nothing and runs no handlers.
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    doBeforeCancel();
    const bool inserting = m_state == DataSetState::Insert;
    // Scroll handlers run only for an insert, because only then does the cursor leave the row it
    // stood on.
    if (inserting)
        doBeforeScroll();
    m_buffer.clear();
    m_state = DataSetState::Browse;
    m_modified = false;
    if (inserting)
        fixCursorAfterChange(m_curBeforeInsert);
    m_calcPos = -1;
    notify(DataChange::Rows);
    doAfterCancel();
    if (inserting)
        doAfterScroll();
}

void DataSet::deleteRecord()
{
    checkActive();
    // Deleting a pending insert just cancels it; nothing is removed from storage.
    if (m_state == DataSetState::Insert) {
        cancel();
        return;
    }
    if (recordCount() == 0)
        stateError(DataError::Kind::EmptyTable,
                   QStringLiteral("Cannot delete: table '%1' has no rows").arg(m_name));
    doBeforeDelete();
    doBeforeScroll();
    // The current row is removed by storage position; finishRowChange then clears any pending row
    // and returns to browse state.
    const qsizetype pos = m_cur;
    storageRemove(pos);
    finishRowChange(pos);
    doAfterDelete();
    doAfterScroll();
}

// --- values -------------------------------------------------------------------------------------

Cell DataSet::readCell(const Field &field) const
{
    checkActive();
    // Calculated and lookup fields have their own paths; only data fields read storage.
    switch (field.kind()) {
    case FieldKind::Calculated:
        return calcCell(field);
    case FieldKind::Lookup:
        return lookupCell(field);
    case FieldKind::Data:
        break;
    }
    const int column = field.m_storageIndex;
    // A data field not bound to a column, as after close, reads as null.
    if (column < 0)
        return Cell();
    // A row read by a filter, readRow, findRow or lookup takes precedence over both the pending
    // row and the current one.
    if (m_readPos >= 0)
        return storageCell(m_readPos, column);
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return pendingCell(column);
    // An empty browse view reads as null rather than throwing.
    if (recordCount() == 0)
        return Cell();
    return storageCell(m_cur, column);
}

bool DataSet::pendingIsNull(int column) const
{
    // A column holding kept bytes is not null, whatever its buffer cell holds.
    return !(m_anyUtf8 && m_utf8Set[size_t(column)]) && isNullCell(pendingCell(column));
}

Cell DataSet::pendingCell(int column) const
{
    // Kept bytes win over the buffer; they are decoded on every read.
    if (m_anyUtf8 && m_utf8Set[size_t(column)]) {
        const std::string &text = m_utf8[size_t(column)];
        return Cell(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
    // In an edit, a column not yet written still reads its stored value.
    if (m_state == DataSetState::Edit && !m_written[size_t(column)])
        return storageCell(m_editPos, column);
    return m_buffer[size_t(column)];
}

qsizetype DataSet::storageInsertUtf8(qsizetype pos, std::vector<Cell> &&values, const PendingUtf8 &utf8)
{
    // Each column with kept bytes gets its decoded text; the buffer held null for those columns.
    for (size_t c = 0; c < values.size(); ++c) {
        if (utf8.set[c])
            values[c] = Cell(QString::fromUtf8(utf8.bytes[c].data(), qsizetype(utf8.bytes[c].size())));
    }
    return storageInsert(pos, std::move(values));
}

qsizetype DataSet::storageUpdateColumns(qsizetype pos, const std::vector<int> &columns, const std::vector<Cell> &values)
{
    // The whole stored row is read, the written columns overlaid and the row written back: with 4
    // columns and column 2 written, columns 0, 1 and 3 come from storage.
    std::vector<Cell> row(values.size());
    for (size_t c = 0; c < row.size(); ++c)
        row[c] = storageCell(pos, int(c));
    for (int c : columns)
        row[size_t(c)] = values[size_t(c)];
    return storageUpdate(pos, std::move(row));
}

Cell DataSet::calcCell(const Field &field) const
{
    const size_t idx = size_t(field.index());
    // While OnCalcFields runs, reads return the values set so far in this calculation.
    if (m_inCalc)
        return m_calc[idx];
    // The row whose values are being calculated: a row being read, the pending row, or the current one.
    const bool pending = m_readPos < 0 && (m_state == DataSetState::Edit || m_state == DataSetState::Insert);
    // -2 stands for the pending row, which is never served from the cache because only positions
    // of zero or more are.
    const qsizetype pos = m_readPos >= 0 ? m_readPos : (pending ? -2 : m_cur);
    // Two calculated fields read on the same row fire OnCalcFields once.
    if (pos == m_calcPos && pos >= 0)
        return m_calc[idx];
    if (!pending && m_readPos < 0 && recordCount() == 0)
        return Cell();
    // Every calculated value starts null, so a field the handlers do not set reads as null.
    m_calc.assign(m_fields.size(), Cell());
    {
        const auto calculating = setForScope<bool>(m_inCalc, true);
        // With m_inCalc set, writes to calculated fields land in m_calc instead of throwing.
        const_cast<DataSet &>(*this).fire(DataSetEvent::OnCalcFields);
    }
    m_calcPos = pos;
    return m_calc[idx];
}

Cell DataSet::lookupCell(const Field &field) const
{
    DataSet *source = field.lookupDataSet();
    // A missing or closed source table, or any null key, gives null.
    if (!source || !source->active())
        return Cell();
    const auto keys = fieldList(field.attributes().keyFields);
    QVariantList values;
    for (Field *k : keys) {
        if (k->isNull())
            return Cell();
        values.push_back(k->value());
    }
    // One key is passed as a plain value, several as a list, matching what keyCells expects.
    const QVariant found = source->lookup(field.attributes().lookupKeyFields,
                                          values.size() == 1 ? values.first() : QVariant(values),
                                          field.attributes().lookupResultField);
    try {
        return field.convertIn(found);
    } catch (const DataError &) {
        // A looked-up value this field cannot hold reads as null.
        return Cell();
    }
}

void DataSet::writeCell(Field &field, Cell cell)
{
    if (field.kind() == FieldKind::Calculated) {
        // Calculated fields are writable only from inside OnCalcFields.
        if (!m_inCalc)
            throw DataError(DataError::Kind::ReadOnly,
                            QStringLiteral("Field '%1' of table '%2' is calculated and cannot be modified here")
                                .arg(field.fieldName(), m_name));
        m_calc[size_t(field.index())] = std::move(cell);
        return;
    }
    checkWritable(field);
    if (field.kind() == FieldKind::Lookup) {
        // A lookup field is written through its key: find the looked-up row showing this value and
        // copy its key into this row's key fields.
        DataSet *source = field.lookupDataSet();
        const auto keys = fieldList(field.attributes().keyFields);
        // Writing null to a lookup field clears all of its key fields.
        if (isNullCell(cell)) {
            for (Field *k : keys)
                k->clear();
            return;
        }
        QVariant probe;
        {
            Field *result = source ? source->findField(field.attributes().lookupResultField) : nullptr;
            if (!result)
                throw DataError(DataError::Kind::FieldNotFound,
                                QStringLiteral("Lookup field '%1' of table '%2' has no table to look up in")
                                    .arg(field.fieldName(), m_name));
            // The variant becomes a QVariant with qint64 carried as qlonglong, so the lookup can
            // compare it with the result field.
            probe = std::visit([](const auto &v) -> QVariant {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) return QVariant();
                else if constexpr (std::is_same_v<T, qint64>) return QVariant(qlonglong(v));
                else return QVariant(v);
            }, cell);
        }
        // The search runs backwards: find the source row whose result field equals the value and
        // fetch its key fields.
        const QVariant keyValues = source->lookup(field.attributes().lookupResultField, probe,
                                                  field.attributes().lookupKeyFields);
        if (!keyValues.isValid())
            throw DataError(DataError::Kind::Conversion,
                            QStringLiteral("'%1' is not a value of lookup field '%2' of table '%3'")
                                .arg(probe.toString(), field.fieldName(), m_name));
        // One key field gets the value itself, several get the list; list items beyond the key
        // count are ignored.
        const QVariantList list = keys.size() == 1 ? QVariantList{keyValues} : keyValues.toList();
        for (size_t i = 0; i < keys.size() && i < size_t(list.size()); ++i)
            keys[i]->setValue(list[qsizetype(i)]);
        return;
    }
    const int column = field.m_storageIndex;
    m_buffer[size_t(column)] = std::move(cell);
    if (m_anyUtf8)
        m_utf8Set[size_t(column)] = 0;
    // Each column is listed once, at its first write, so m_writtenColumns has no duplicates.
    if (m_state == DataSetState::Edit && !m_written[size_t(column)]) {
        m_written[size_t(column)] = 1;
        m_writtenColumns.push_back(column);
    }
    m_modified = true;
    // The calculated values of the pending row depend on this value.
    m_calcPos = -1;
    notify(DataChange::Record);
}

void DataSet::checkWritable(const Field &field) const
{
    // Checked in order: a closed table throws NotActive, browse state NotEditing, a read-only
    // field ReadOnly.
    checkActive();
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        stateError(DataError::Kind::NotEditing,
                   QStringLiteral("Table '%1' is not in edit or insert mode (field '%2')").arg(m_name, field.fieldName()));
    if (field.readOnly())
        throw DataError(DataError::Kind::ReadOnly,
                        QStringLiteral("Field '%1' of table '%2' cannot be modified").arg(field.fieldName(), m_name));
}

void DataSet::writeUtf8(Field &field, QByteArrayView utf8)
{
    // Only a new row of a stored text field keeps the bytes; everything else takes the text.
    if (m_state != DataSetState::Insert || field.kind() != FieldKind::Data || field.m_storageIndex < 0)
        return writeCell(field, Cell(QString::fromUtf8(utf8)));
    checkWritable(field);
    const size_t column = size_t(field.m_storageIndex);
    // The bytes are copied into the column's reused string, so the caller's view need not outlive
    // the call.
    m_utf8[column].assign(utf8.data(), size_t(utf8.size()));
    m_utf8Set[column] = 1;
    m_anyUtf8 = true;
    // The cell is set to null so that only the bytes hold the value until post.
    m_buffer[column] = Cell();
    m_modified = true;
    m_calcPos = -1;
    notify(DataChange::Record);
}

void DataSet::readRow(int viewRow, const std::function<void()> &read)
{
    checkActive();
    const auto *v = view();
    // viewRow counts visible rows from 0: with 3 visible rows, 3 throws.
    const qsizetype count = v ? qsizetype(v->size()) : storageRowCount();
    if (viewRow < 0 || viewRow >= count)
        throw DataError(DataError::Kind::InvalidArgument,
                        QStringLiteral("Row %1 is outside table '%2' (%3 rows)").arg(viewRow).arg(m_name).arg(count));
    // Visible row numbers are mapped to storage positions through the view when a filter is on.
    const auto reading = setForScope<qsizetype>(m_readPos, v ? (*v)[size_t(viewRow)] : qsizetype(viewRow));
    // Calculated fields of the read row are computed afresh rather than taken from the current
    // row's cache.
    const auto calcRow = setForScope<qsizetype>(m_calcPos, -1);
    read();
}

std::vector<double> DataSet::viewFloats(const Field &field) const
{
    checkActive();
    auto &self = const_cast<DataSet &>(*this);
    const int count = recordCount();
    std::vector<double> out;
    out.reserve(size_t(count));
    // One value per visible row, in view order.
    for (int r = 0; r < count; ++r)
        self.readRow(r, [&] { out.push_back(field.asFloat()); });
    return out;
}

// --- locate -------------------------------------------------------------------------------------

bool locateMatch(const Cell &a, const Cell &b, LocateOptions options)
{
    // Different stored kinds never match: a whole number 5 does not match the double 5.0.
    if (a.index() != b.index())
        return false;
    if (const auto *sa = std::get_if<QString>(&a)) {
        const QString &sb = std::get<QString>(b);
        const Qt::CaseSensitivity cs = options.testFlag(LocateOption::CaseInsensitive) ? Qt::CaseInsensitive
                                                                                       : Qt::CaseSensitive;
        // a is the stored value, b the searched one.
        if (options.testFlag(LocateOption::PartialKey))
            return sa->startsWith(sb, cs);
        return sa->compare(sb, cs) == 0;
    }
    return a == b;
}

const DataSet::KeyFields &DataSet::keyFields(const QString &text) const
{
    // A single cached key, rebuilt when the text or the field set changes, so repeated searches on
    // the same fields skip parsing.
    if (m_keyCache.fieldsVersion != m_fieldsVersion || m_keyCache.text != text) {
        KeyFields k;
        k.text = text;
        k.fields = fieldList(text);
        k.allData = std::all_of(k.fields.begin(), k.fields.end(),
                                [](Field *f) { return f->kind() == FieldKind::Data; });
        // When every key field is a data field, its storage columns are kept so the search can
        // read storage directly.
        if (k.allData) {
            for (Field *f : k.fields)
                k.columns.push_back(f->m_storageIndex);
        }
        k.fieldsVersion = m_fieldsVersion;
        m_keyCache = std::move(k);
    }
    return m_keyCache;
}

std::vector<Cell> DataSet::keyCells(const std::vector<Field *> &fields, const QVariant &keyValues) const
{
    if (fields.empty())
        throw DataError(DataError::Kind::InvalidArgument,
                        QStringLiteral("No key fields given to search table '%1'").arg(m_name));
    std::vector<Cell> keys;
    keys.reserve(fields.size());
    // One field with a value that is not a list is converted directly; a one-element list also
    // works through the path below.
    if (fields.size() == 1 && keyValues.metaType().id() != QMetaType::QVariantList) {
        keys.push_back(fields.front()->convertIn(keyValues));
        return keys;
    }
    const QVariantList values = keyValues.toList();
    // The list length must equal the field count: fields "a;b" with values [1] throws; conversion
    // errors propagate to the caller.
    if (size_t(values.size()) != fields.size())
        throw DataError(DataError::Kind::InvalidArgument,
                        QStringLiteral("%1 key fields but %2 values given to search table '%3'")
                            .arg(fields.size()).arg(values.size()).arg(m_name));
    for (size_t i = 0; i < fields.size(); ++i)
        keys.push_back(fields[i]->convertIn(values[qsizetype(i)]));
    return keys;
}

qsizetype DataSet::storageFind(const std::vector<int> &columns, const std::vector<Cell> &keys,
                               LocateOptions options, const std::function<bool(qsizetype)> &accept) const
{
    const qsizetype n = storageRowCount();
    // A linear scan in storage order that returns the first match the accept test allows.
    for (qsizetype pos = 0; pos < n; ++pos) {
        bool match = true;
        for (size_t i = 0; match && i < columns.size(); ++i)
            match = locateMatch(storageCell(pos, columns[i]), keys[i], options);
        if (match && (!accept || accept(pos)))
            return pos;
    }
    return -1;
}

qsizetype DataSet::findRow(const KeyFields &key, const std::vector<Cell> &keys, LocateOptions options) const
{
    std::function<bool(qsizetype)> accept;
    // Rows the filter hides are never found.
    if (m_filtered && m_filter)
        accept = [this](qsizetype pos) { return rowVisible(pos); };
    if (key.allData)
        return storageFind(key.columns, keys, options, accept);
    // Reading calculated and lookup fields may run other searches that replace the cached key.
    const std::vector<Field *> fields = key.fields;
    const qsizetype n = storageRowCount();
    for (qsizetype pos = 0; pos < n; ++pos) {
        if (accept && !accept(pos))
            continue;
        // Non-data key fields are read per row through m_readPos, with calculated values computed
        // for that row.
        const auto reading = setForScope<qsizetype>(m_readPos, pos);
        const auto calcRow = setForScope<qsizetype>(m_calcPos, -1);
        bool match = true;
        for (size_t i = 0; match && i < fields.size(); ++i)
            match = locateMatch(readCell(*fields[i]), keys[i], options);
        if (match)
            return pos;
    }
    return -1;
}

bool DataSet::locate(const QString &keyFields, const QVariant &keyValues, LocateOptions options)
{
    checkActive();
    // A pending row is posted or cancelled before searching.
    checkBrowseMode();
    const KeyFields &key = this->keyFields(keyFields);
    std::vector<Cell> keys;
    try {
        keys = keyCells(key.fields, keyValues);
    } catch (const DataError &e) {
        if (e.kind() == DataError::Kind::Conversion)
            return false; // no row can hold a value its field cannot hold
        throw;
    }
    const qsizetype pos = findRow(key, keys, options);
    // Not finding a row leaves the cursor and bof and eof unchanged.
    if (pos < 0)
        return false;
    doBeforeScroll();
    m_bof = m_eof = false;
    moveTo(pos);
    doAfterScroll();
    return true;
}

QVariant DataSet::lookup(const QString &keyFields, const QVariant &keyValues, const QString &resultFields)
{
    // The cursor does not move and a pending row is left as is, so lookups work during an edit.
    checkActive();
    const KeyFields &key = this->keyFields(keyFields);
    const auto results = fieldList(resultFields);
    std::vector<Cell> keys;
    try {
        keys = keyCells(key.fields, keyValues);
    } catch (const DataError &e) {
        if (e.kind() == DataError::Kind::Conversion)
            return QVariant();
        throw;
    }
    const qsizetype pos = findRow(key, keys, {});
    // No matching row gives an invalid QVariant, as does a key that cannot convert.
    if (pos < 0)
        return QVariant();
    // The result fields are read from the found row, not the current one.
    const auto reading = setForScope<qsizetype>(m_readPos, pos);
    const auto calcRow = setForScope<qsizetype>(m_calcPos, -1);
    // One result field gives its value, several give a list in the order named.
    if (results.size() == 1)
        return results.front()->value();
    QVariantList list;
    for (Field *f : results)
        list.push_back(f->value());
    return list;
}

// --- filter -------------------------------------------------------------------------------------

void DataSet::setOnFilterRecord(FilterPredicate predicate)
{
    // A pending row is posted or cancelled before the rows on view change.
    if (active())
        checkBrowseMode();
    m_filter = std::move(predicate);
    // A new predicate matters only while filtering is on; the cursor then moves to the nearest row
    // it shows.
    if (active() && m_filtered) {
        rowsChanged();
        fixCursorAfterChange(m_cur);
        notify(DataChange::Rows);
    }
}

void DataSet::setFiltered(bool filtered)
{
    // Setting the current value does nothing, not even posting a pending row.
    if (filtered == m_filtered)
        return;
    if (active())
        checkBrowseMode();
    m_filtered = filtered;
    rowsChanged();
    if (active()) {
        fixCursorAfterChange(m_cur);
        notify(DataChange::Rows);
    }
}

// --- observers ----------------------------------------------------------------------------------

void DataSet::notifyObservers(DataChange change)
{
    // While disabled, notices are only recorded; a Layout notice is remembered because it asks
    // observers for more than the others.
    if (m_disableCount > 0) {
        m_pendingNotice = true;
        if (change == DataChange::Layout)
            m_pendingLayout = true;
        return;
    }
    // Iterates a copy and checks membership again, so an observer removed by an earlier one in
    // this round is not called.
    const auto observers = m_observers;
    for (DataSetObserver *o : observers) {
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            o->dataSetChanged(*this, change);
    }
}

void DataSet::enableControls()
{
    // An unmatched enable does nothing.
    if (m_disableCount == 0)
        return;
    // The last enable sends one deferred notice: after a hundred posts while disabled, observers
    // get a single Rows notice, or Layout if any Layout was held back.
    if (--m_disableCount == 0 && m_pendingNotice) {
        const bool layout = m_pendingLayout;
        m_pendingNotice = m_pendingLayout = false;
        notify(layout ? DataChange::Layout : DataChange::Rows);
    }
}

void DataSet::addObserver(DataSetObserver *observer)
{
    // An observer registered twice is still called once per notice.
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void DataSet::removeObserver(DataSetObserver *observer)
{
    std::erase(m_observers, observer);
}

// --- sanity -------------------------------------------------------------------------------------

QString DataSet::checkSanity() const
{
    // Returns an empty string when every invariant holds, otherwise a description of the first
    // broken one.
    if (m_readPos != -1)
        return QStringLiteral("a row read is still in progress");
    if (m_inCalc)
        return QStringLiteral("a calculation is still in progress");
    if (m_disableCount < 0)
        return QStringLiteral("controls enabled more often than disabled");
    // Subscriber lists must be in stage order, free of removed entries, and hold exactly one
    // Handler-stage entry exactly when setHandler recorded an id.
    for (int e = 0; e < kDataSetEventCount; ++e) {
        const auto &list = m_subscribers[e];
        int handlers = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i]->removed)
                return QStringLiteral("event %1 keeps a removed subscriber").arg(e);
            if (i > 0 && list[i - 1]->stage > list[i]->stage)
                return QStringLiteral("event %1 runs its subscribers out of stage order").arg(e);
            if (list[i]->stage == EventStage::Handler) {
                ++handlers;
                if (list[i]->id != m_handlerIds[e])
                    return QStringLiteral("event %1 has a handler that setHandler() did not set").arg(e);
            }
        }
        if (handlers != (m_handlerIds[e] != 0 ? 1 : 0))
            return QStringLiteral("event %1 has %2 handlers for handler id %3").arg(e).arg(handlers).arg(m_handlerIds[e]);
    }
    // Each field's index must match its place, its name must find it, and it must belong to this
    // table.
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const Field &f = *m_fields[i];
        if (f.index() != int(i))
            return QStringLiteral("field '%1' has index %2 at position %3").arg(f.fieldName()).arg(f.index()).arg(i);
        if (findField(f.fieldName()) != &f)
            return QStringLiteral("field '%1' is not found by its name").arg(f.fieldName());
        if (f.dataSet() != this)
            return QStringLiteral("field '%1' belongs to another table").arg(f.fieldName());
    }
    if (m_fieldIndex.size() != qsizetype(m_fields.size()))
        return QStringLiteral("name index holds %1 names for %2 fields").arg(m_fieldIndex.size()).arg(m_fields.size());
    // A closed table holds no pending row and only persistent fields.
    if (!active()) {
        if (!m_buffer.empty())
            return QStringLiteral("closed table holds a pending row");
        for (const auto &f : m_fields) {
            if (!f->isPersistent())
                return QStringLiteral("closed table keeps field '%1' built on open").arg(f->fieldName());
        }
        return QString();
    }
    if (!storageMatchesDefs())
        return QStringLiteral("open table's storage does not match its field definitions");
    // Each data field must be bound to the definition of its name, in any case.
    for (const auto &f : m_fields) {
        if (f->kind() != FieldKind::Data)
            continue;
        const int s = f->m_storageIndex;
        if (s < 0 || s >= m_fieldDefs.count()
            || m_fieldDefs.at(s).name.compare(f->fieldName(), Qt::CaseInsensitive) != 0)
            return QStringLiteral("data field '%1' is not bound to its definition").arg(f->fieldName());
    }
    const bool pending = m_state == DataSetState::Edit || m_state == DataSetState::Insert;
    // A table without definitions has an empty buffer even while editing, so it is exempt from
    // this check.
    if (pending != !m_buffer.empty() && m_fieldDefs.count() > 0)
        return QStringLiteral("state %1 with %2 pending values").arg(stateName(m_state)).arg(m_buffer.size());
    if (pending && qsizetype(m_buffer.size()) != m_fieldDefs.count())
        return QStringLiteral("pending row has %1 values for %2 columns").arg(m_buffer.size()).arg(m_fieldDefs.count());
    if (m_state == DataSetState::Edit) {
        if (m_written.size() != m_buffer.size())
            return QStringLiteral("edited row marks %1 written columns for %2").arg(m_written.size()).arg(m_buffer.size());
        if (m_editPos < 0 || m_editPos >= storageRowCount())
            return QStringLiteral("edited row %1 outside %2 rows").arg(m_editPos).arg(storageRowCount());
        // An edit's flags and written-columns list must agree, and an unwritten column must still
        // hold null.
        for (size_t c = 0; c < m_written.size(); ++c) {
            const bool listed = std::find(m_writtenColumns.begin(), m_writtenColumns.end(), int(c)) != m_writtenColumns.end();
            if (bool(m_written[c]) != listed)
                return QStringLiteral("column %1 is written but not listed, or listed but not written").arg(c);
            if (!m_written[c] && !isNullCell(m_buffer[c]))
                return QStringLiteral("column %1 holds a value it was never given").arg(c);
        }
    }
    if (!pending && m_modified)
        return QStringLiteral("browse state marked modified");
    if (m_state == DataSetState::Insert && (m_insertPos < 0 || m_insertPos > storageRowCount()))
        return QStringLiteral("insert position %1 outside %2 rows").arg(m_insertPos).arg(storageRowCount());
    // A cached view is compared with one built from scratch, so an incremental update that went
    // astray shows up here.
    if (m_viewValid) {
        std::vector<qsizetype> fresh;
        for (qsizetype pos = 0; pos < storageRowCount(); ++pos) {
            if (rowVisible(pos))
                fresh.push_back(pos);
        }
        if (fresh != m_view)
            return QStringLiteral("filtered view is stale");
    }
    const int count = recordCount();
    // An empty browse view needs both bof and eof; a non-empty one needs the cursor on a stored
    // row the filter shows.
    if (count == 0) {
        if (m_state == DataSetState::Browse && (!m_bof || !m_eof))
            return QStringLiteral("empty view without bof and eof");
    } else if (m_state != DataSetState::Insert) {
        if (m_cur < 0 || m_cur >= storageRowCount())
            return QStringLiteral("cursor %1 outside %2 rows").arg(m_cur).arg(storageRowCount());
        if (!rowVisible(m_cur))
            return QStringLiteral("cursor on a row the filter hides");
    }
    return QString();
}

} // namespace kw::data
