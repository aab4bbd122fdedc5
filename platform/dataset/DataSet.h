#pragma once

#include "Cell.h"
#include "DataError.h"
#include "DataSetObserver.h"
#include "Field.h"
#include "FieldDefs.h"

#include <QFlags>
#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kw::data {

/// The state of a table's cursor.
enum class DataSetState { Inactive, Browse, Edit, Insert };

/// The events a table fires. Each event has several subscribers, run in the order of EventStage.
enum class DataSetEvent {
    BeforeOpen, AfterOpen, BeforeClose, AfterClose,
    BeforeInsert, AfterInsert, BeforeEdit, AfterEdit,
    BeforePost, AfterPost, BeforeCancel, AfterCancel,
    BeforeDelete, AfterDelete, BeforeScroll, AfterScroll,
    OnNewRecord, OnCalcFields,
};
inline constexpr int kDataSetEventCount = int(DataSetEvent::OnCalcFields) + 1;

/// How locate compares values.
enum class LocateOption { CaseInsensitive = 0x1, PartialKey = 0x2 };
Q_DECLARE_FLAGS(LocateOptions, LocateOption)

/// True when stored value \a stored matches searched value \a key under \a options (text may
/// match without regard to case, or by prefix; other values match exactly).
bool locateMatch(const Cell &stored, const Cell &key, LocateOptions options);

/// A handler of a table event.
using DataSetNotify = std::function<void(DataSet &)>;
/// Names one subscription to a table event; 0 names none.
using SubscriptionId = quint64;

/// Where a subscriber runs among the subscribers of one event. This is the one place the order of a
/// table event is written down:
///
///  1. The table's own step: a derived table overrides the matching do… step (doAfterPost …) and
///     does its own work around the event; the base step it calls fires the event, which runs 2–5.
///     The remote table, for instance, switches the filter off before BeforeInsert fires and finds
///     the posted row again before AfterPost fires; its autosave and filter restore follow the event.
///  2. Leading — ahead of every handler, so it sees the table exactly as the step left it. The change
///     tracker reads the posted row here (AfterPost; also AfterCancel, AfterDelete) before a handler
///     can move the cursor.
///  3. Handler — the one handler per event set with setHandler(): the window's handler.
///  4. Added — handlers a derived table takes through setters of its own (the remote table's
///     setAfterPost …): after the window's handler.
///  5. Trailing — behind every handler, so it runs only when no handler refused the step by throwing.
///     The change tracker notes an insert, edit or delete here (BeforeInsert, BeforeEdit, BeforeDelete):
///     a refused edit leaves no trace that a later delete could mistake for the row to delete.
///
/// Within one stage subscribers run in the order they subscribed. A subscriber only ever removes its
/// own subscription (by its id; setHandler() replaces only the Handler), so none can unplug another.
/// A subscriber that throws ends the event: later ones do not run and the error reaches the caller of
/// the operation, which is left as the operation documents. A subscription removed while its event
/// runs does not run afterwards in that event; one added while it runs takes part from the next event.
enum class EventStage { Leading, Handler, Added, Trailing };

/// Decides whether the row being examined is shown while the table is filtered.
using FilterPredicate = std::function<bool(DataSet &)>;

/// A table with a cursor: states, navigation, editing with events, locate, filter, field objects and
/// change notices for views. Storage is left to a derived class (MemTable).
///
/// Cursor rules, which reports and handlers rely on: first/last/next/prior/moveBy always fire
/// BeforeScroll and AfterScroll, also a next that runs into the end; a pending edit or insert is posted
/// when it was modified, else cancelled, before the cursor moves.
class DataSet
{
public:
    DataSet(const DataSet &) = delete;
    DataSet &operator=(const DataSet &) = delete;
    virtual ~DataSet();

    /// The table's name, used in every message about it.
    const QString &name() const { return m_name; }
    /// Renames the table.
    void setName(const QString &name) { m_name = name; }

    // --- structure --------------------------------------------------------------------------
    /// The stored columns the table is built from.
    FieldDefs &fieldDefs() { return m_fieldDefs; }
    /// The stored columns the table is built from.
    const FieldDefs &fieldDefs() const { return m_fieldDefs; }
    /// Number of field objects.
    int fieldCount() const { return int(m_fields.size()); }
    /// The field object at \a index.
    Field *field(int index) const { return m_fields.at(size_t(index)).get(); }
    /// The field named \a name (case ignored); throws FieldNotFound naming the field and the table.
    Field *fieldByName(const QString &name) const;
    /// The field named \a name (case ignored), or null.
    Field *findField(const QString &name) const;
    /// Raised whenever the field objects are rebuilt (open, close, added fields): a reader that keeps
    /// field pointers re-resolves them by name when this changes.
    quint64 fieldsVersion() const { return m_fieldsVersion; }
    /// The fields of a ';'-joined name list, in list order; throws FieldNotFound for a missing one.
    std::vector<Field *> fieldList(const QString &names) const;
    /// Adds a field object that survives close/open (calculated, lookup, or a data field whose
    /// definition is added on open). Only while the table is closed.
    Field *addField(const QString &name, FieldType type, int size = 0, FieldKind kind = FieldKind::Data);
    /// Removes every field object created by addField(). Only while the table is closed.
    void clearPersistentFields();

    // --- open state -------------------------------------------------------------------------
    /// Opens the table: builds field objects (and storage when needed) and moves to the first row.
    void open();
    /// Closes the table: a pending edit is cancelled, field objects built on open go away. Tables that
    /// hold unsaved work override it to ask first, so every way of closing asks.
    virtual void close();
    /// open() or close().
    void setActive(bool active) { active ? open() : close(); }
    /// True while open.
    bool active() const { return m_state != DataSetState::Inactive; }
    /// The cursor state.
    DataSetState state() const { return m_state; }
    /// True when the pending edit or insert changed a value.
    bool modified() const { return m_modified; }

    // --- navigation -------------------------------------------------------------------------
    /// Moves to the first row of the view.
    void first();
    /// Moves to the last row of the view.
    void last();
    /// Moves to the next row; at the last row it sets eof() and stays.
    void next();
    /// Moves to the previous row; at the first row it sets bof() and stays.
    void prior();
    /// Moves \a distance rows forward (negative: back); returns the rows actually moved.
    int moveBy(int distance);
    /// True after first() or a prior() that could not move, and on an empty view.
    bool bof() const { return m_bof; }
    /// True after last() or a next() that could not move, and on an empty view.
    bool eof() const { return m_eof; }
    /// 1-based position of the current row in the view; 0 when empty.
    int recNo() const;
    /// Moves to the row at 1-based position \a recNo of the view (scroll events fire).
    void setRecNo(int recNo);
    /// Number of rows in the view (a filter hides rows).
    int recordCount() const;
    /// True when the view has no rows.
    bool isEmpty() const { return recordCount() == 0; }

    // --- editing ----------------------------------------------------------------------------
    /// Starts a new row at the end of the table.
    void append();
    /// Starts a new row before the current one.
    void insert();
    /// Starts editing the current row; throws EmptyTable on an empty view.
    void edit();
    /// Stores the pending row; nothing in browse state; throws NotActive on a closed table.
    void post();
    /// Drops the pending row.
    void cancel();
    /// Deletes the current row; throws EmptyTable on an empty view.
    void deleteRecord();
    /// Posts a modified pending row, cancels an unmodified one.
    void checkBrowseMode();

    // --- search -----------------------------------------------------------------------------
    /// Moves to the first row of the view whose fields (';'-joined) equal \a keyValues (one value,
    /// or a QVariantList with one value per field); returns false and stays when there is none.
    bool locate(const QString &keyFields, const QVariant &keyValues, LocateOptions options = {});
    /// The value of \a resultFields (';'-joined gives a QVariantList) in the first row matching the
    /// keys, or an invalid variant; the cursor does not move.
    QVariant lookup(const QString &keyFields, const QVariant &keyValues, const QString &resultFields);

    // --- filter -----------------------------------------------------------------------------
    /// Sets the predicate that decides which rows are shown while filtered() is on.
    void setOnFilterRecord(FilterPredicate predicate);
    /// Switches the filter on or off; the cursor moves to the first row of the new view.
    void setFiltered(bool filtered);
    /// Whether the filter is on.
    bool filtered() const { return m_filtered; }

    // --- events ---------------------------------------------------------------------------
    /// Subscribes \a subscriber to \a event at \a stage (Leading, Added or Trailing; the Handler stage
    /// belongs to setHandler()); returns the id that alone removes it.
    SubscriptionId subscribe(DataSetEvent event, EventStage stage, DataSetNotify subscriber);
    /// Removes subscription \a id; an id already removed (or 0) is ignored.
    void unsubscribe(SubscriptionId id) noexcept;
    /// Whether subscription \a id is in place.
    bool isSubscribed(SubscriptionId id) const;
    /// Number of subscribers of \a event, the handler included.
    int subscriberCount(DataSetEvent event) const;
    /// Sets the handler of \a event (the Handler stage), replacing only the previous handler; an empty
    /// function removes it. Other subscribers of the event stay as they are.
    void setHandler(DataSetEvent event, DataSetNotify handler);
    /// The handler set for \a event with setHandler(), or an empty function.
    const DataSetNotify &handler(DataSetEvent event) const;

    // --- views ------------------------------------------------------------------------------
    /// Holds back change notices to views until the matching enableControls().
    void disableControls() { ++m_disableCount; }
    /// Ends one disableControls(); the last one sends a Rows notice if anything happened meanwhile.
    void enableControls();
    /// True while notices are held back.
    bool controlsDisabled() const { return m_disableCount > 0; }
    /// Registers an observer (not owned).
    void addObserver(DataSetObserver *observer);
    /// Unregisters an observer.
    void removeObserver(DataSetObserver *observer);
    /// Reads row \a viewRow (0-based in the view) with \a read, without moving the cursor or firing
    /// events: fields read inside \a read see that row.
    void readRow(int viewRow, const std::function<void()> &read);
    /// The value of \a field in every row of the view, in view order, as asFloat() reads it (a null
    /// as 0): what readRow() and asFloat() give row by row, in one call. Throws as asFloat() does.
    virtual std::vector<double> viewFloats(const Field &field) const;
    /// How many times the filtered view has been built from the rows: a filter is asked once per row
    /// for each, so a loop that makes one per row is square in the table's size.
    quint64 viewBuilds() const { return m_viewBuilds; }

    // --- tests ------------------------------------------------------------------------------
    /// Checks the table's invariants; returns an empty text, or the first broken invariant.
    virtual QString checkSanity() const;

protected:
    explicit DataSet(QString name);

    // Record steps, each at the point where the table fires the event of the same name. A derived
    // table overrides them to act around the event (EventStage, step 1); the base versions fire it.
    virtual void doBeforeOpen() { fire(DataSetEvent::BeforeOpen); }
    virtual void doAfterOpen() { fire(DataSetEvent::AfterOpen); }
    virtual void doBeforeClose() { fire(DataSetEvent::BeforeClose); }
    virtual void doAfterClose() { fire(DataSetEvent::AfterClose); }
    virtual void doBeforeInsert() { fire(DataSetEvent::BeforeInsert); }
    virtual void doAfterInsert() { fire(DataSetEvent::AfterInsert); }
    virtual void doBeforeEdit() { fire(DataSetEvent::BeforeEdit); }
    virtual void doAfterEdit() { fire(DataSetEvent::AfterEdit); }
    virtual void doBeforePost() { fire(DataSetEvent::BeforePost); }
    virtual void doAfterPost() { fire(DataSetEvent::AfterPost); }
    virtual void doBeforeCancel() { fire(DataSetEvent::BeforeCancel); }
    virtual void doAfterCancel() { fire(DataSetEvent::AfterCancel); }
    virtual void doBeforeDelete() { fire(DataSetEvent::BeforeDelete); }
    virtual void doAfterDelete() { fire(DataSetEvent::AfterDelete); }
    virtual void doBeforeScroll() { fire(DataSetEvent::BeforeScroll); }
    virtual void doAfterScroll() { fire(DataSetEvent::AfterScroll); }
    virtual void doOnNewRecord() { fire(DataSetEvent::OnNewRecord); }
    /// Runs \a event's subscribers in stage order (see EventStage). Most events of a bulk step have
    /// none; that case costs one test here.
    void fire(DataSetEvent event)
    {
        if (!m_subscribers[int(event)].empty())
            runSubscribers(event);
    }
    /// Drops a pending edit or insert and puts the cursor on the first row of the view, firing no
    /// event and calling no handler (only a filter, when one is on): the cleanup of a failed bulk
    /// step, where a handler's own error would hide the one the caller needs.
    void resetCursorQuietly();

    // Storage primitives. Rows are addressed by their position in the table's order (0-based).
    /// Builds empty storage for the current field definitions.
    virtual void storageCreate() = 0;
    /// True when storage exists and matches the current field definitions.
    virtual bool storageMatchesDefs() const = 0;
    /// Number of stored rows.
    virtual qsizetype storageRowCount() const = 0;
    /// The value of stored column \a column in row \a pos.
    virtual Cell storageCell(qsizetype pos, int column) const = 0;
    /// Stores a new row at \a pos; returns where it ended up (a sorted table places it).
    virtual qsizetype storageInsert(qsizetype pos, std::vector<Cell> &&values) = 0;
    /// Replaces row \a pos; returns where it ended up.
    virtual qsizetype storageUpdate(qsizetype pos, std::vector<Cell> &&values) = 0;
    /// Text cells of a new row given as UTF-8 (Field::setAsUtf8): column c's text is bytes[c] when
    /// set[c] is 1, and its entry among the row's values is then null and not read.
    struct PendingUtf8
    {
        const std::vector<quint8> &set;
        const std::vector<std::string> &bytes;
    };
    /// Stores a new row at \a pos whose text cells are partly in \a utf8; returns where it ended up.
    /// The base decodes them and calls storageInsert(); a storage keeping UTF-8 takes them as they are.
    virtual qsizetype storageInsertUtf8(qsizetype pos, std::vector<Cell> &&values, const PendingUtf8 &utf8);
    /// Replaces only \a columns of row \a pos with their entries in \a values (one entry per stored
    /// column; the others are not read); returns where the row ended up. The base reads the other
    /// columns and calls storageUpdate(); a storage that can change a row in place does better.
    virtual qsizetype storageUpdateColumns(qsizetype pos, const std::vector<int> &columns,
                                           const std::vector<Cell> &values);
    /// Removes row \a pos.
    virtual void storageRemove(qsizetype pos) = 0;
    /// Called when the table closes (rows stay; orders and caches may go).
    virtual void storageClosed() {}
    /// Finds the first row at or after nothing in particular whose \a columns equal \a keys, among
    /// rows \a accept allows, lowest position first; -1 when none. The base scans every row.
    virtual qsizetype storageFind(const std::vector<int> &columns, const std::vector<Cell> &keys,
                                  LocateOptions options, const std::function<bool(qsizetype)> &accept) const;

    /// Sends \a change to observers (held back while controls are disabled).
    void notify(DataChange change)
    {
        if (!m_observers.empty())
            notifyObservers(change);
    }
    /// Forgets the filtered view and calculated values after rows changed under the cursor.
    void rowsChanged();
    /// The current row's position in storage (meaningful in browse state on a non-empty view).
    qsizetype currentPos() const { return m_cur; }
    /// Puts the cursor on storage row \a pos without events (the row must be in the view).
    void setCurrentPos(qsizetype pos);
    /// After the stored rows were put in a new order without a post: moves every position the
    /// cursor keeps (its row, a row being edited, the row a dropped insert goes back to) through
    /// \a map from old to new position, and forgets the filtered view.
    void rowsReordered(const std::function<qsizetype(qsizetype)> &map);
    /// Throws NotActive unless the table is open.
    void checkActive() const
    {
        if (!active())
            throwNotActive();
    }

    /// The storage positions of the rows a filter lets through, ascending; null when no filter is on
    /// (every stored row is in the view).
    const std::vector<qsizetype> *view() const;
    /// The storage column of data field \a field, or -1.
    static int storageColumn(const Field &field) { return field.m_storageIndex; }
    /// True when stored row \a pos passes the filter (always when no filter is on).
    bool rowVisible(qsizetype pos) const;

private:
    void runSubscribers(DataSetEvent event);
    void notifyObservers(DataChange change);
    [[noreturn]] void throwNotActive() const;

    friend class Field;

    SubscriptionId addSubscription(DataSetEvent event, EventStage stage, DataSetNotify subscriber);
    void openCursor();
    void buildFields();
    void destroyDefaultFields();
    void reindexFields();
    qsizetype firstVisibleFrom(qsizetype pos, int step) const;
    void moveTo(qsizetype pos);
    void beginInsertAppend(bool append);
    void fixCursorAfterChange(qsizetype pos);
    /// Back to browse state after a row was stored at \a pos. \a editedInPlace is the position of a
    /// row that was changed without moving (only its membership of the view is checked again), or
    /// -1 when rows were moved or removed (the view is built again when next needed); \a inserted
    /// when a new row was stored at \a pos (the rows after it move down one place).
    void finishRowChange(qsizetype pos, qsizetype editedInPlace = -1, bool inserted = false);
    Cell readCell(const Field &field) const;
    Cell pendingCell(int column) const;
    bool pendingIsNull(int column) const;
    Cell calcCell(const Field &field) const;
    Cell lookupCell(const Field &field) const;
    void writeCell(Field &field, Cell cell);
    void writeUtf8(Field &field, QByteArrayView utf8);
    void checkWritable(const Field &field) const;
    // The fields of a ';'-joined key list, resolved once and kept until the fields are rebuilt:
    // a report or a merge locates on the same key text thousands of times.
    struct KeyFields
    {
        QString text;
        quint64 fieldsVersion = ~quint64(0);
        std::vector<Field *> fields;
        std::vector<int> columns; // storage columns when every field is stored
        bool allData = false;
    };
    const KeyFields &keyFields(const QString &text) const;
    std::vector<Cell> keyCells(const std::vector<Field *> &fields, const QVariant &keyValues) const;
    qsizetype findRow(const KeyFields &key, const std::vector<Cell> &keys, LocateOptions options) const;
    [[noreturn]] void stateError(DataError::Kind kind, const QString &what) const;

    QString m_name;
    FieldDefs m_fieldDefs;
    std::vector<std::unique_ptr<Field>> m_fields;
    QHash<QString, int> m_fieldIndex; // upper-cased name -> position
    QHash<QString, int> m_exactIndex; // name as defined -> position (the common spelling, no case folding)
    quint64 m_fieldsVersion = 0;      // raised whenever field objects are rebuilt
    mutable KeyFields m_keyCache;
    DataSetState m_state = DataSetState::Inactive;
    bool m_modified = false;
    bool m_bof = true;
    bool m_eof = true;
    qsizetype m_cur = 0;            // storage position of the current row
    qsizetype m_insertPos = 0;      // where a pending insert goes
    qsizetype m_curBeforeInsert = 0;
    // The pending row (edit/insert), one cell per stored column. An edit starts without reading the
    // row: a column not written since holds nothing here and is read from the stored row at
    // m_editPos, and post() writes back only the written columns (m_writtenColumns).
    std::vector<Cell> m_buffer;
    std::vector<quint8> m_written;       // edit: 1 for each column written since edit()
    std::vector<int> m_writtenColumns;   // edit: the written columns, in the order first written
    qsizetype m_editPos = -1;            // edit: the stored row being edited
    // insert: text given as UTF-8 (Field::setAsUtf8) waits here for storage instead of in m_buffer.
    std::vector<quint8> m_utf8Set;       // 1 for each column whose text is in m_utf8
    std::vector<std::string> m_utf8;
    bool m_anyUtf8 = false;              // some column of the pending row is in m_utf8
    bool m_filtered = false;
    FilterPredicate m_filter;
    mutable std::vector<qsizetype> m_view; // storage positions of the filtered view
    mutable bool m_viewValid = false;
    mutable bool m_buildingView = false;
    mutable quint64 m_viewBuilds = 0;
    mutable qsizetype m_readPos = -1;     // row read by a filter, a view or a calculation
    mutable qsizetype m_calcPos = -1;     // row whose calculated values are in m_calc
    mutable std::vector<Cell> m_calc;     // calculated values, one per field
    mutable bool m_inCalc = false;
    // One subscription. Shared, so that an event running its subscribers keeps each one alive even
    // when it is removed (or its handler replaced) while it runs.
    struct Subscription
    {
        SubscriptionId id;
        EventStage stage;
        DataSetNotify notify;
        bool removed = false;
    };
    using SubscriptionPtr = std::shared_ptr<Subscription>;
    std::vector<SubscriptionPtr> m_subscribers[kDataSetEventCount]; // per event, in stage order
    SubscriptionId m_handlerIds[kDataSetEventCount] = {};          // the Handler stage's subscription
    SubscriptionId m_lastId = 0;
    int m_disableCount = 0;
    bool m_pendingNotice = false;
    bool m_pendingLayout = false;
    std::vector<DataSetObserver *> m_observers;
};

} // namespace kw::data

Q_DECLARE_OPERATORS_FOR_FLAGS(kw::data::LocateOptions)
