#pragma once

#include "DataSetMonitor.h"
#include "MemTable.h"
#include "Value.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QTimer;
class Tfieldsinit;

namespace kw::rpc {
class ClientModule;
class RecordSet;
}

/// Progress of a table's opening: \a msgtype 1 starts an opening, 2 reports progress; \a propostion
/// runs from 0 to 100.
using TOnmsg = std::function<void(const QString &msg, int msgtype, int propostion)>;

/// Receives the result of a call the table queued instead of waiting for it.
class TRtcResult
{
public:
    /// Called with the value of a queued call; unset, the value is dropped.
    std::function<void(const kw::rpc::Value &)> OnReturn;
};

/// The system's table: an in-memory table whose fields and rows come from the data service by SQL,
/// whose edits are tracked from the moment it is loaded, and which asks before dropping unsaved work.
class TRtcMemDataSetII : public kw::data::MemTable
{
public:
    /// Builds the table with its change tracker, result handler, lists and progress timer; \a AOwner
    /// is the window that creates it (which owns the table).
    explicit TRtcMemDataSetII(QObject *AOwner = nullptr);
    /// Releases what the table owns. An owner closes its tables first, where an error of the save
    /// question reaches the command's error box; a table still open here closes as its last act and
    /// shows an error of that close in the error box, since a destructor cannot pass it on.
    ~TRtcMemDataSetII() override;

    // --- settings ---------------------------------------------------------------------------
    /// The client that carries the calls; none until set.
    kw::rpc::ClientModule *RtcCl() const { return FRtcCl; }
    /// Sets the client.
    void setRtcCl(kw::rpc::ClientModule *client) { FRtcCl = client; }
    /// The handler of queued (asynchronous) results.
    TRtcResult &RtcResult() { return *FRtcResult; }
    /// SQL text of the table.
    const QString &sql() const { return Fsql; }
    /// Sets the SQL text.
    void setSql(const QString &sql) { Fsql = sql; }
    /// Server table behind the rows, target of saving.
    const QString &tbname() const { return Ftbname; }
    /// Sets the server table.
    void setTbname(const QString &name) { Ftbname = name; }
    /// Display name of the table in progress texts.
    const QString &tbcname() const { return Ftbcname; }
    /// Sets the display name.
    void setTbcname(const QString &name) { Ftbcname = name; }
    /// Key fields sent with saving.
    const QString &keyfields() const { return Fkeyfields; }
    /// Sets the key fields.
    void setKeyfields(const QString &fields) { Fkeyfields = fields; }
    /// Whether opening queues its call instead of waiting.
    bool Async() const { return FAsync; }
    /// Sets asynchronous opening.
    void setAsync(bool on) { FAsync = on; }
    /// The remote open state.
    bool RemoteActive() const { return FRemoteActive; }
    /// On opens with Opentb, off closes; setting the current value does nothing.
    void setRemoteActive(bool on);
    /// The progress callback, may be unset.
    const TOnmsg &onmsg() const { return Fonmsg; }
    /// Sets the progress callback.
    void setOnmsg(TOnmsg callback) { Fonmsg = std::move(callback); }
    /// Whether labels show the structure table's titles.
    bool showtitle() const { return Fshowtitle; }
    /// Sets whether labels show titles; the field definitions follow at once.
    void setShowtitle(bool on);
    /// Whether coded values show as their texts.
    bool showtext() const { return Fshowtext; }
    /// Sets whether coded values show as texts; the field definitions follow at once.
    void setShowtext(bool on);
    /// Separator of the structure table's code lists.
    const QString &splitstr() const { return Fsplitstr; }
    /// Sets the code-list separator; it applies from the next initshow.
    void setSplitstr(const QString &split);
    /// The definitions of this table's fields, loaded by initshow.
    Tfieldsinit &fieldsinit() const { return *Ffieldsinit; }
    /// The structure table describing this table's fields (not owned), or none.
    TRtcMemDataSetII *tbstru() const { return Ftbstru; }
    /// Sets the structure table.
    void setTbstru(TRtcMemDataSetII *structure) { Ftbstru = structure; }
    /// Save after this many posted rows; 0 saves only on request or close.
    int autosaveRecordCount() const { return FautosaveRecordCount; }
    /// Sets the autosave count.
    void setAutosaveRecordCount(int count) { FautosaveRecordCount = count; }
    /// Whether a save closes and re-opens the table.
    bool ApplyUpdatedCloseAndOpen() const { return FApplyUpdatedCloseAndOpen; }
    /// Sets close-and-reopen after saving.
    void setApplyUpdatedCloseAndOpen(bool on) { FApplyUpdatedCloseAndOpen = on; }
    /// Whether the data service numbers new rows of the auto-increment field.
    bool useServerAutoInc() const { return FuseServerAutoInc; }
    /// Sets server numbering.
    void setUseServerAutoInc(bool on) { FuseServerAutoInc = on; }

    // Handlers given through the table's own setters. Each is one more subscriber of the event, in the
    // Added stage (kw::data::EventStage): after the tracker's reading and the handler set with
    // setHandler(), never in their place. Reading returns the handler set with setHandler().
    /// The table's BeforeInsert handler.
    const kw::data::DataSetNotify &BeforeInsert() const { return handler(kw::data::DataSetEvent::BeforeInsert); }
    /// Stores an extra BeforeInsert handler.
    void setBeforeInsert(kw::data::DataSetNotify h) { setOwnHandler(kw::data::DataSetEvent::BeforeInsert, &TRtcMemDataSetII::FBeforeInsert, std::move(h)); }
    /// The table's BeforeEdit handler.
    const kw::data::DataSetNotify &BeforeEdit() const { return handler(kw::data::DataSetEvent::BeforeEdit); }
    /// Stores an extra BeforeEdit handler.
    void setBeforeEdit(kw::data::DataSetNotify h) { setOwnHandler(kw::data::DataSetEvent::BeforeEdit, &TRtcMemDataSetII::FBeforeEdit, std::move(h)); }
    /// The table's AfterPost handler.
    const kw::data::DataSetNotify &AfterPost() const { return handler(kw::data::DataSetEvent::AfterPost); }
    /// Stores an extra AfterPost handler.
    void setAfterPost(kw::data::DataSetNotify h) { setOwnHandler(kw::data::DataSetEvent::AfterPost, &TRtcMemDataSetII::FAfterPost, std::move(h)); }
    /// The table's AfterCancel handler.
    const kw::data::DataSetNotify &AfterCancel() const { return handler(kw::data::DataSetEvent::AfterCancel); }
    /// Stores an extra AfterCancel handler.
    void setAfterCancel(kw::data::DataSetNotify h) { setOwnHandler(kw::data::DataSetEvent::AfterCancel, &TRtcMemDataSetII::FAfterCancel, std::move(h)); }
    /// The table's BeforeDelete handler.
    const kw::data::DataSetNotify &BeforeDelete() const { return handler(kw::data::DataSetEvent::BeforeDelete); }
    /// Stores an extra BeforeDelete handler.
    void setBeforeDelete(kw::data::DataSetNotify h) { setOwnHandler(kw::data::DataSetEvent::BeforeDelete, &TRtcMemDataSetII::FBeforeDelete, std::move(h)); }
    /// The table's AfterDelete handler.
    const kw::data::DataSetNotify &AfterDelete() const { return handler(kw::data::DataSetEvent::AfterDelete); }
    /// Stores an extra AfterDelete handler.
    void setAfterDelete(kw::data::DataSetNotify h) { setOwnHandler(kw::data::DataSetEvent::AfterDelete, &TRtcMemDataSetII::FAfterDelete, std::move(h)); }

    // --- operations -------------------------------------------------------------------------
    /// (Re)opens the table from sql through "SELECT", with progress through onmsg.
    void Opentb();
    /// Closes the table, first asking whether to save tracked changes.
    void close() override;
    /// Sends all tracked changes (and, if the user agrees, a held failed record first).
    void applyUpdate();
    /// Closes the table and discards tracked changes without asking.
    void closeUnSave();
    /// Runs one SQL statement on the service ("RUNSQL").
    void runRemoteSql(const QString &sql);
    /// Gives every field a display width of its label's length in characters plus 5.
    void initFieldSize();

    // --- server-side table operations (remote/RemoteTableOperations.cpp) -------------------------
    /// Has the service run \a asql into the new server table \a atbname, with the text columns of
    /// \a aconstvalue ("name=value" entries separated by "," or line breaks); the table is not touched.
    void ExcuteSqlToNewTb(const QString &asql, const QString &atbname, const QString &aconstvalue);
    /// Saves the table's data fields and rows as the new server table \a atbname; the data is not
    /// changed, the cursor ends past the last row.
    void saveTonewtb(const QString &atbname);
    /// Has the service write the \a writefield columns of the rows of \a rsql's table that match a row
    /// of \a lsql on \a keyfields ("target=source" or "name", separated by "," or line breaks).
    void MertTb(const QString &lsql, const QString &rsql, const QString &keyfields, const QString &writefield);
    /// (Re)opens the table from sql's rows grouped by \a groupfds, with \a valuefd spread into one column
    /// per distinct value of the query's remaining column ("RESHAPE"), with progress through onmsg.
    void ReShape(const QString &groupfds, const QString &valuefd);
    /// Titles of the columns the last ReShape spread out, one a line; empty before one.
    const QString &tbtitles() const;

    // --- column statistics (remote/RtcMemDataSetIIToolkit.cpp: calls into tabletools/) ---------
    /// Writes into \a dstfield each view row's percentile rank of \a srcfield among the view's rows:
    /// an integer 1 … 100, or 0.1 … 100.0 in tenths from 2,000 rows on. Null counts as 0.
    void Cacu100(const QString &srcfield, const QString &dstfield);
    /// Writes into \a dstfield each view row's band 1 … 9 on the nine-band standard scale; nothing
    /// when the view has fewer than 5 rows or the column does not vary.
    void Cacu9(const QString &srcfield, const QString &dstfield);
    /// Writes into \a dstfield each view row's standard score (value − mean) / sample deviation, mean
    /// and deviation over every row; nothing when the view has fewer than 5 rows or the column does
    /// not vary.
    void CacuZ(const QString &srcfield, const QString &dstfield);
    /// Appends a calculation text to caculateFields (order and duplicates kept).
    void addCaculateFunction(const QString &functionsql);
    /// Evaluates nothing: the registered calculation texts have no meaning yet.
    void DoFunction();
    /// Evaluates nothing: the registered calculation texts have no meaning yet.
    void DoRecFunction();

    // --- key-matched merge (the same, over tabletools/TableMerge) -------------------------------
    /// Merges every row of \a srctb into \a desttb: locates the destination row with the same key
    /// values and updates it, or appends one; copies the paired fields and sets the constants, posting
    /// each destination row. \a keyfields "dst=src" entries, \a copyfields "dst=src", \a constvales
    /// "name=value", separated by "," or line breaks; \a mchose is not used.
    static void copyData(const QString &keyfields, const QString &copyfields, const QString &constvales,
                         const QString &mchose, kw::data::DataSet *srctb, kw::data::DataSet *desttb,
                         bool onlyinsertmode, bool onlyupdate);
    /// Merges \a srctb into \a desttb by key like copyData, copying by the destination field's type;
    /// stops at the first row that would need an append \a Doinsert forbids or an update \a DOupdate
    /// forbids. Reports progress through \a Foncpmsg; the last destination row is left pending.
    static void copyData2(const QString &keyfields, const QString &copyfields, const QString &constvales,
                          const QString &mchose, TRtcMemDataSetII *srctb, TRtcMemDataSetII *desttb,
                          bool Doinsert, bool DOupdate, const TOnmsg &Foncpmsg);

    // --- field presentation (the same, over tabletools/TablePresentation) ----------------------
    /// Applies the structure table tbstru to this table's fields (titles, code lists, switches); does
    /// nothing unless tbstru is set and both tables are open.
    void initshow();
    /// The first field whose display label equals \a alabel, ASCII letters compared without regard to
    /// case; null when none.
    kw::data::Field *fieldByLabel(const QString &alabel) const;
    /// Shows or hides every field whose tag is \a tagvalue; the others stay as they are.
    void setFieldVisableBytag(int tagvalue, bool aVisible);
    /// Closes the table, opens it again from its SQL and applies its presentation.
    void refresh();

    // --- copy and append (the same, over tabletools/TableCopy) ---------------------------------
    /// Appends every row of the open table \a src, taking its structure first when this table has no
    /// fields or is closed. \a copyfields lists "dst=src" pairs (empty: every same-named field but the
    /// identity "_id"); \a constFieldsAndValues lists "name=value" texts set in every appended row.
    /// Entries are separated by ";" or line breaks.
    void appenFromTable(kw::data::DataSet &src, const QString &copyfields, const QString &constFieldsAndValues);
    /// Replaces the field definitions by one per field of \a src (name, type, size, not required);
    /// the table is neither created nor opened.
    void appenFromTableFields(const kw::data::DataSet &src);
    /// Rebuilds this table with the fields of the open table \a tb and fills it with \a tb's rows as
    /// the texts its fields show for editing; labels come along.
    void CopyFromDataset(kw::data::DataSet &tb);
    /// Takes nothing: a table's structure comes with appenFromTable or CopyFromDataset.
    void copyStruFromDataset(kw::data::DataSet &tb);
    /// A new table with the listed columns (";" or line breaks) and every row of this table's view,
    /// with labels, tags and the texts shown for coded columns; null for an empty list. The caller
    /// owns it.
    std::unique_ptr<TRtcMemDataSetII> copyTb(const QString &afields);
    /// Deletes every row of the view, each as an ordinary deletion; the table stays open and empty.
    void removeall();

    /// Extra fields added to every load, one "name=typecode" entry each (0 text of 200, 1 integer,
    /// 2 float, 3 date-time).
    QStringList attachfields;
    /// Statistics requests.
    QStringList caculateFields;
    /// Tracks edits of the table.
    kw::rpc::DataSetMonitor RtcDataM;
    /// Copy of the last change record whose saving failed (null when none).
    kw::rpc::Value ChangeData;

    /// Copies the rows of \a recordSet into \a table, reporting progress from \a start through \a callback.
    static void copyRecordSetRows(const kw::rpc::RecordSet *recordSet, TRtcMemDataSetII *table, int start,
                                  const TOnmsg &callback);

    QString checkSanity() const override;

protected:
    void doBeforeInsert() override;
    void doAfterInsert() override;
    void doBeforePost() override;
    void doAfterPost() override;
    void doAfterCancel() override;
    void doAfterOpen() override;

    /// The auto-increment field the server numbers (a derived table designates it).
    kw::data::Field *FAutoIncField = nullptr;

private:
    void loadRemoteResult(const kw::rpc::Value &result);
    /// The opening sequence Opentb and ReShape share: the save question, progress, the call of
    /// \a function with \a params (queued when asynchronous), then \a load with the answer.
    void openThrough(const QString &function, const kw::rpc::Record &params,
                     const std::function<void(const kw::rpc::Value &)> &load);
    void submitChanges(const kw::rpc::Value &changes);
    void progressTick();
    void addAttachFields();
    void requireClient() const;
    void tableToRecordSet(kw::rpc::RecordSet &recordSet, bool clearDefinitions, bool onlyDataFields);
    void closeOnRelease() noexcept;
    void setOwnHandler(kw::data::DataSetEvent event, kw::data::DataSetNotify TRtcMemDataSetII::*field,
                       kw::data::DataSetNotify handler);

    kw::rpc::ClientModule *FRtcCl = nullptr;
    QString Fsql;
    QString Ftbname;
    QString Ftbcname;
    QString Fkeyfields;
    bool FAsync = false;
    bool FRemoteActive = false;
    std::unique_ptr<TRtcResult> FRtcResult;
    TOnmsg Fonmsg;
    std::unique_ptr<QTimer> Timer1;
    int progressPostion = 0;
    int Finsertmode = 0;
    int postedRecordsCount = 0;
    int FautosaveRecordCount = 0;
    bool FApplyUpdatedCloseAndOpen = false;
    bool FuseServerAutoInc = true;
    bool oldfilter = false;
    bool FhaveId = false;
    QString FoldIDfield;
    QString Ftbtitles;
    bool Fshowtitle = false;
    bool Fshowtext = false;
    QString Fsplitstr;
    std::unique_ptr<Tfieldsinit> Ffieldsinit;
    TRtcMemDataSetII *Ftbstru = nullptr;
    kw::data::DataSetNotify FBeforeEdit;
    kw::data::DataSetNotify FBeforeDelete;
    kw::data::DataSetNotify FAfterCancel;
    kw::data::DataSetNotify FBeforeInsert;
    kw::data::DataSetNotify FAfterPost;
    kw::data::DataSetNotify FAfterDelete;
    quint32 FownSubscribed = 0; // one bit per event whose own-setter subscriber is in place
};
