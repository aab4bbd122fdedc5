#include "uRtcMemDataSetII.h"

#include "BSONObjectIdGenerator.h"
#include "ClientModule.h"
#include "DataSetValues.h"
#include "Prompts.h"
#include "RecordSet.h"
#include "RemoteResult.h"
#include "ufieldsinit.h"

#include <QScopeGuard>
#include <QTimer>

using kw::data::DataError;
using kw::data::DataSetEvent;
using kw::data::DataSetNotify;
using kw::data::Field;
using kw::data::FieldType;
using kw::rpc::Record;
using kw::rpc::Value;

namespace {

const QString kIdField = QStringLiteral("_id");
constexpr int kProgressInterval = 1000; // ms between "fetching" reports while the service works
constexpr int kProgressWaitTop = 50;    // the waiting half of the bar; rows fill the other half

} // namespace

TRtcMemDataSetII::TRtcMemDataSetII(QObject *AOwner)
    : FRtcResult(std::make_unique<TRtcResult>()), Timer1(std::make_unique<QTimer>()),
      Fsplitstr(QStringLiteral("/;/")), Ffieldsinit(std::make_unique<Tfieldsinit>())
{
    // The owner only names who created the table; the table owns its timer itself, so the timer
    // lives exactly as long as the table whichever goes first.
    Q_UNUSED(AOwner);
    Timer1->setInterval(kProgressInterval);
    Timer1->stop();
    QObject::connect(Timer1.get(), &QTimer::timeout, Timer1.get(), [this] { progressTick(); });
}

TRtcMemDataSetII::~TRtcMemDataSetII()
{
    closeOnRelease();
    Ffieldsinit.reset();
    RtcDataM.setDataSet(nullptr);
}

void TRtcMemDataSetII::closeOnRelease() noexcept
{
    if (!active())
        return;
    try {
        close();
    } catch (const kw::Error &e) {
        // A table going away cannot keep its changes: say why they were not saved.
        kw::sys::Prompts::current().error(e.message());
    } catch (const std::exception &e) {
        kw::sys::Prompts::current().error(QString::fromLocal8Bit(e.what()));
    }
}

void TRtcMemDataSetII::setOwnHandler(DataSetEvent event, DataSetNotify TRtcMemDataSetII::*field, DataSetNotify handler)
{
    this->*field = std::move(handler);
    const quint32 bit = quint32(1) << int(event);
    if (!(this->*field) || (FownSubscribed & bit))
        return;
    // Subscribed on first use and kept: a table given no such handler fires nothing extra per row.
    subscribe(event, kw::data::EventStage::Added, [this, field](kw::data::DataSet &ds) {
        // A copy: the handler may give the table another one through the setter while it runs.
        if (const DataSetNotify h = this->*field)
            h(ds);
    });
    FownSubscribed |= bit;
}

void TRtcMemDataSetII::setShowtitle(bool on)
{
    Fshowtitle = on;
    Ffieldsinit->setShowtitle(on);
}

void TRtcMemDataSetII::setShowtext(bool on)
{
    Fshowtext = on;
    Ffieldsinit->setShowtext(on);
}

void TRtcMemDataSetII::setSplitstr(const QString &split)
{
    Fsplitstr = split;
    Ffieldsinit->setSplitchar(split);
}

void TRtcMemDataSetII::requireClient() const
{
    if (!FRtcCl)
        throw kw::Error(QStringLiteral("未配置远程连接属性"));
}

void TRtcMemDataSetII::setRemoteActive(bool on)
{
    if (on == FRemoteActive)
        return;
    FRemoteActive = on;
    if (on)
        Opentb();
    else
        close();
}

// --- opening ------------------------------------------------------------------------------------

void TRtcMemDataSetII::Opentb()
{
    Record params;
    params.insert(QStringLiteral("sql"), Value::text(Fsql));
    openThrough(QStringLiteral("SELECT"), params, [this](const Value &result) { loadRemoteResult(result); });
}

void TRtcMemDataSetII::openThrough(const QString &function, const Record &params,
                                   const std::function<void(const Value &)> &load)
{
    if (active())
        close();
    requireClient();
    // Nothing here can throw, so it may run on every way out.
    const auto reset = qScopeGuard([this] {
        postedRecordsCount = 0;
        Timer1->stop();
        Finsertmode = 0;
    });
    if (Fonmsg) {
        progressPostion = 0;
        Timer1->start();
        Fonmsg(QStringLiteral("打开") + Ftbcname + QStringLiteral("[") + Ftbname + QStringLiteral("]..."), 1, 0);
    }
    Finsertmode = 1;
    close();
    RtcDataM.setActive(false);

    if (FAsync) {
        // Queued: the call is made once control returns to the event loop; its value goes to the
        // table's result handler, and the table stays closed.
        QTimer::singleShot(0, Timer1.get(), [client = FRtcCl, function, params, handler = FRtcResult.get()] {
            try {
                const Value result = client->call(function, params);
                if (handler->OnReturn)
                    handler->OnReturn(result);
            } catch (const kw::Error &e) {
                kw::sys::Prompts::current().error(e.message());
            }
        });
        return;
    }
    const Value result = FRtcCl->call(function, params);
    Timer1->stop();
    load(result);
    if (active()) {
        RtcDataM.setDataSet(this);
        RtcDataM.setActive(true);
        initFieldSize();
    }
}

void TRtcMemDataSetII::progressTick()
{
    if (!Fonmsg)
        return;
    if (progressPostion < kProgressWaitTop)
        ++progressPostion;
    Fonmsg(QStringLiteral("从服务器提取数据..."), 2, progressPostion);
}

void TRtcMemDataSetII::addAttachFields()
{
    for (const QString &entry : attachfields) {
        const int eq = entry.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? entry : entry.left(eq);
        const QString code = eq < 0 ? QString() : entry.mid(eq + 1);
        bool ok = false;
        const int type = code.trimmed().toInt(&ok);
        if (!ok)
            throw DataError(DataError::Kind::Conversion,
                            QStringLiteral("'%1' is not a valid integer value").arg(code));
        switch (type) {
        case 0: fieldDefs().add(name, FieldType::String, 200); break;
        case 1: fieldDefs().add(name, FieldType::Integer); break;
        case 2: fieldDefs().add(name, FieldType::Float); break;
        case 3: fieldDefs().add(name, FieldType::DateTime); break;
        default: break;
        }
    }
}

void TRtcMemDataSetII::loadRemoteResult(const Value &result)
{
    if (!remote::checkSelectResult(result))
        return; // boolean true: nothing to load, the table stays closed
    const kw::rpc::RecordSet &rs = result.asRecordSet();
    const bool wereDisabled = controlsDisabled();
    if (!wereDisabled)
        disableControls();
    try {
        progressPostion = kProgressWaitTop;
        if (Fonmsg)
            Fonmsg(QStringLiteral("处理数据..."), 2, kProgressWaitTop);

        MemTable::close();
        clearPersistentFields();
        fieldDefs().clear();
        for (const kw::rpc::Column &c : rs.columns()) {
            const FieldType type = kw::data::fieldTypeFromCode(c.type);
            // A query may name a column twice (the student query lists BZ twice): both carry the same
            // value, so the table keeps one field for the name.
            if (fieldDefs().indexOf(c.name) >= 0)
                continue;
            fieldDefs().add(c.name, type, c.size, c.required);
        }
        addAttachFields();
        createTable();
        open();
        copyRecordSetRows(&rs, this, kProgressWaitTop, Fonmsg);
    } catch (...) {
        // The rows copied so far stay, on view from the first one, with no handler run on the way:
        // a handler failing again here (an AfterScroll handler fails on every move) would replace
        // the load's error, the one the caller needs. A row begun by the load is dropped and the
        // filter its insert switched off comes back, as a cancel would do.
        const bool inserting = state() == kw::data::DataSetState::Insert;
        if (!wereDisabled)
            enableControls();
        resetCursorQuietly();
        if (inserting)
            setFiltered(oldfilter);
        throw;
    }
    if (!wereDisabled)
        enableControls();
    // Onto the first row the ordinary way, so AfterScroll handlers see the loaded table; their error
    // reaches the caller like any other.
    if (active() && state() == kw::data::DataSetState::Browse)
        first();
}

void TRtcMemDataSetII::copyRecordSetRows(const kw::rpc::RecordSet *recordSet, TRtcMemDataSetII *table,
                                         int start, const TOnmsg &callback)
{
    if (!recordSet || !table)
        throw kw::Error(QStringLiteral("未打开相应的数据库！"));
    const qsizetype rows = recordSet->rowCount();
    const qsizetype step = qMax<qsizetype>(1, rows / 50);
    table->open();
    table->first();

    // Each column goes to the field of its name; a column without one (or a repeated name) is skipped.
    struct Pair
    {
        int column;
        QString field;
    };
    std::vector<Pair> pairs;
    QSet<QString> taken;
    for (int c = 0; c < recordSet->columnCount(); ++c) {
        const QString &name = recordSet->columns().at(c).name;
        Field *f = table->findField(name);
        if (f && !taken.contains(f->fieldName())) {
            taken.insert(f->fieldName());
            pairs.push_back({c, f->fieldName()});
        }
    }

    int position = start;
    qsizetype count = 0;
    std::vector<Field *> fields(pairs.size());
    quint64 resolved = ~quint64(0);
    for (qsizetype r = 0; r < rows; ++r) {
        table->append();
        // A handler run by an append or post could rebuild the table's fields: resolve them again then.
        if (resolved != table->fieldsVersion()) {
            for (size_t i = 0; i < pairs.size(); ++i)
                fields[i] = table->fieldByName(pairs[i].field);
            resolved = table->fieldsVersion();
        }
        for (size_t i = 0; i < pairs.size(); ++i) {
            const int column = pairs[i].column;
            switch (recordSet->kind(r, column)) {
            case Value::Kind::Null:
                break;
            case Value::Kind::Text:
                // The record set holds text as UTF-8, as the table stores it: no QString on the way.
                fields[i]->setAsUtf8(recordSet->bytesAt(r, column));
                break;
            default:
                kw::rpc::assignFieldValue(*fields[i], recordSet->value(r, column));
                break;
            }
        }
        table->post();
        if (++count == step) {
            count = 0;
            ++position;
            if (callback)
                callback(QStringLiteral("处理数据..."), 2, position);
        }
    }
    if (callback)
        callback(QStringLiteral("处理数据..."), 2, 100);
}

void TRtcMemDataSetII::initFieldSize()
{
    for (int i = 0; i < fieldCount(); ++i) {
        Field *f = field(i);
        // Characters, not bytes or UTF-16 units: a two-character Chinese title gives 7.
        f->setDisplayWidth(int(f->displayLabel().toUcs4().size()) + 5);
    }
}

// --- closing and saving -----------------------------------------------------------------------------

void TRtcMemDataSetII::close()
{
    if (!active())
        return;
    checkBrowseMode();
    const Value changes = RtcDataM.ExtractChanges();
    if (RtcDataM.active() && !changes.isNull()) {
        if (kw::sys::Prompts::current().question(QStringLiteral("保存数据"), QStringLiteral("数据未保存，保存吗？"))
            == kw::sys::Answer::Yes)
            submitChanges(changes);
    }
    RtcDataM.setActive(false);
    MemTable::close();
}

void TRtcMemDataSetII::closeUnSave()
{
    if (!active())
        return;
    checkBrowseMode();
    RtcDataM.ExtractChanges();
    RtcDataM.setActive(false);
    MemTable::close();
}

void TRtcMemDataSetII::submitChanges(const Value &changes)
{
    if (changes.isNull())
        return;
    ChangeData = changes;
    requireClient();
    Record params;
    params.insert(QStringLiteral("TBNAME"), Value::text(Ftbname));
    params.insert(QStringLiteral("KEYFIELDS"), Value::text(Fkeyfields));
    params.insert(QStringLiteral("Delta"), changes);
    remote::checkSubmitResult(FRtcCl->call(QStringLiteral("SUBMIT"), params));
    ChangeData = Value();
}

void TRtcMemDataSetII::applyUpdate()
{
    if (state() == kw::data::DataSetState::Edit || state() == kw::data::DataSetState::Insert)
        post();
    if (Ftbname.isEmpty())
        throw kw::Error(QStringLiteral("没有设置要保存的表，请设置后再保存！"));
    if (!ChangeData.isNull()) {
        if (kw::sys::Prompts::current().question(QStringLiteral("保存"), QStringLiteral("检测到上次保存失败的数据，要先保存吗？"))
            == kw::sys::Answer::Yes)
            submitChanges(ChangeData);
        else
            ChangeData = Value();
    }
    submitChanges(RtcDataM.ExtractChanges());
    postedRecordsCount = 0;
    if (FApplyUpdatedCloseAndOpen) {
        close();
        MemTable::open();
        RtcDataM.setDataSet(this);
        RtcDataM.setActive(true);
    }
}

void TRtcMemDataSetII::runRemoteSql(const QString &sql)
{
    requireClient();
    Record params;
    params.insert(QStringLiteral("sql"), Value::text(sql));
    remote::checkRunSqlResult(FRtcCl->call(QStringLiteral("RUNSQL"), params));
}

// --- record steps -------------------------------------------------------------------------------

void TRtcMemDataSetII::doAfterOpen()
{
    // Learnt again whenever the fields are rebuilt, so a later query without "_id" does not reach
    // for a field that is gone.
    FhaveId = findField(kIdField) != nullptr;
    MemTable::doAfterOpen();
}

void TRtcMemDataSetII::doBeforeInsert()
{
    // An insert works on the whole table; the filter comes back when the row is posted or dropped.
    oldfilter = filtered();
    setFiltered(false);
    MemTable::doBeforeInsert();
}

void TRtcMemDataSetII::doAfterInsert()
{
    if (Finsertmode != 0)
        return;
    if (FhaveId)
        fieldByName(kIdField)->setAsString(TBSONObjectIdGenerator::GenId());
    MemTable::doAfterInsert();
}

void TRtcMemDataSetII::doBeforePost()
{
    MemTable::doBeforePost();
    FoldIDfield.clear();
    if (FhaveId)
        FoldIDfield = fieldByName(kIdField)->asString();
    if (FuseServerAutoInc && FAutoIncField && !FAutoIncField->isNull() && FAutoIncField->asInteger() == 0)
        FAutoIncField->clear();
}

void TRtcMemDataSetII::doAfterPost()
{
    if (FhaveId)
        locate(kIdField, FoldIDfield);
    MemTable::doAfterPost();
    // Rows appended by a load are not the user's work: they never trigger a save.
    if (FautosaveRecordCount > 0 && Finsertmode == 0) {
        ++postedRecordsCount;
        if (postedRecordsCount == FautosaveRecordCount)
            applyUpdate();
    }
    setFiltered(oldfilter);
}

void TRtcMemDataSetII::doAfterCancel()
{
    MemTable::doAfterCancel();
    setFiltered(oldfilter);
}

QString TRtcMemDataSetII::checkSanity() const
{
    const QString base = MemTable::checkSanity();
    if (!base.isEmpty())
        return base;
    if (Finsertmode != 0)
        return QStringLiteral("table '%1' is still marked as loading").arg(name());
    if (RtcDataM.active() && !active())
        return QStringLiteral("table '%1' tracks changes while closed").arg(name());
    if (RtcDataM.active() && RtcDataM.dataSet() != this)
        return QStringLiteral("table '%1' tracks another table").arg(name());
    if (FhaveId != (active() && findField(kIdField) != nullptr) && active())
        return QStringLiteral("table '%1' is wrong about having an _id field").arg(name());
    if (const QString definitions = Ffieldsinit->checkSanity(); !definitions.isEmpty())
        return QStringLiteral("table '%1': %2").arg(name(), definitions);
    const QString tracker = RtcDataM.checkSanity();
    return tracker.isEmpty() ? QString() : QStringLiteral("table '%1' tracker: %2").arg(name(), tracker);
}
