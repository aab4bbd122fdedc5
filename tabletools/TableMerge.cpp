// Key-matched merge of one table's rows into another: each source row finds the destination row
// with the same key values through the destination's locate (a hash index of the memory table, not
// a scan) and updates it, or a new row is appended.

#include "TableMerge.h"

#include "AnsiCodePage.h"
#include "Error.h"
#include "ListText.h"
#include "MemTable.h"

#include <algorithm>
#include <vector>

using kw::data::DataError;
using kw::data::DataSet;
using kw::data::DataSetState;
using kw::data::Field;
using kw::data::FieldType;

namespace kw::tabletools {

namespace {

const QString kBothModes = QStringLiteral("不能同时进行只新增和只更新模式！");
const QString kCopyProgress = QStringLiteral("复制数据...");
const QString kComma = QStringLiteral(",");

// How source rows find their destination row.
struct KeyPlan
{
    bool matching = false;          // false: every source row is appended
    QString destKeys;               // destination key fields, ';'-joined in entry order
    std::vector<QString> srcKeys;   // source key fields in the same order
};

// Destination field names paired with source field names, in the order they are copied.
struct FieldPair
{
    QString dst;
    QString src;
};

// A constant: the destination field's name and the text it gets in every written row.
struct Constant
{
    QString dst;
    QString value;
};

void requireTables(const DataSet *srctb, const DataSet *desttb)
{
    if (!srctb || !desttb)
        throw DataError(DataError::Kind::InvalidArgument, QStringLiteral("A merge needs a source and a destination table"));
    // A closed table fails here, before any row is written.
    for (const DataSet *t : {srctb, desttb}) {
        if (!t->active())
            throw DataError(DataError::Kind::NotActive,
                            QStringLiteral("Cannot merge: table '%1' is closed").arg(t->name()));
    }
}

// One key entry "dst=src": the destination field dst matched against source field src. Several
// entries: \a bothFromName takes each entry's name part as both the destination and the source field.
KeyPlan planKeys(const QStringList &entries, const DataSet &src, const DataSet &dest, bool bothFromName)
{
    KeyPlan plan;
    if (entries.isEmpty())
        return plan;
    plan.matching = true;
    QStringList destNames;
    for (const QString &entry : entries) {
        const auto nv = splitEntry(entry);
        const QString srcName = (entries.size() > 1 && bothFromName) ? nv.name : nv.value;
        plan.srcKeys.push_back(src.fieldByName(srcName)->fieldName());
        destNames.push_back(nv.name);
    }
    plan.destKeys = destNames.join(QLatin1Char(';'));
    // A missing destination key fails here rather than at the first row's search: nothing is
    // written either way, and an empty source is no excuse for a wrong key.
    dest.fieldList(plan.destKeys);
    return plan;
}

// Entries "dst=src" naming fields on both sides, in entry order (others are skipped); an empty text
// pairs every destination field with the source field of the same name, unless \a autoPair is off.
std::vector<FieldPair> planPairs(const QString &copyfields, const DataSet &src, const DataSet &dest, bool autoPair)
{
    std::vector<FieldPair> pairs;
    if (!copyfields.isEmpty()) {
        for (const QString &entry : cutListText(copyfields, kComma)) {
            const auto nv = splitEntry(entry);
            const Field *d = dest.findField(nv.name);
            const Field *s = src.findField(nv.value);
            if (d && s)
                pairs.push_back({d->fieldName(), s->fieldName()});
        }
        return pairs;
    }
    if (!autoPair)
        return pairs;
    for (int i = 0; i < dest.fieldCount(); ++i) {
        const Field *d = dest.field(i);
        if (const Field *s = src.findField(d->fieldName()))
            pairs.push_back({d->fieldName(), s->fieldName()});
    }
    return pairs;
}

// The search value of the current source row: one value, or one per key field.
QVariant keyValues(const std::vector<Field *> &srcKeys)
{
    if (srcKeys.size() == 1)
        return srcKeys.front()->value();
    QVariantList values;
    values.reserve(qsizetype(srcKeys.size()));
    for (const Field *f : srcKeys)
        values.push_back(f->value());
    return values;
}

// Field objects of a table resolved by name once, and again only when the table rebuilds its fields
// (a handler run by a post may re-open it).
class FieldCache
{
public:
    FieldCache(const DataSet &table, std::vector<QString> names) : m_table(table), m_names(std::move(names)) {}
    const std::vector<Field *> &fields()
    {
        if (m_version != m_table.fieldsVersion()) {
            m_fields.clear();
            for (const QString &n : m_names)
                m_fields.push_back(m_table.fieldByName(n));
            m_version = m_table.fieldsVersion();
        }
        return m_fields;
    }

private:
    const DataSet &m_table;
    std::vector<QString> m_names;
    std::vector<Field *> m_fields;
    quint64 m_version = ~quint64(0);
};

std::vector<QString> pairNames(const std::vector<FieldPair> &pairs, bool destination)
{
    std::vector<QString> names;
    for (const FieldPair &p : pairs)
        names.push_back(destination ? p.dst : p.src);
    return names;
}

std::vector<QString> constantNames(const std::vector<Constant> &constants)
{
    std::vector<QString> names;
    for (const Constant &c : constants)
        names.push_back(c.dst);
    return names;
}

// A pending destination row is dropped when its row fails, so an error never leaves a half-written
// row behind for the next edit to post.
void dropPending(DataSet &desttb)
{
    if (desttb.state() == DataSetState::Edit || desttb.state() == DataSetState::Insert)
        desttb.cancel();
}

// Runs \a work with the display updates of \a a and \a b held back, resuming them also when the work
// ends with an error.
template <typename Work>
void withControlsDisabled(DataSet &a, DataSet &b, Work work)
{
    a.disableControls();
    b.disableControls();
    try {
        work();
    } catch (...) {
        b.enableControls();
        a.enableControls();
        throw;
    }
    b.enableControls();
    a.enableControls();
}

// Runs \a work with the kept order of a memory table \a desttb held: rows written into a destination
// sorted on a written field stay where they are until the merge ends and then take their places in
// one go, instead of each moving on its post and a search after it renumbering the rows.
template <typename Work>
void withOrderHeld(DataSet &desttb, Work work)
{
    auto *memory = dynamic_cast<kw::data::MemTable *>(&desttb);
    if (!memory) {
        work();
        return;
    }
    memory->holdOrder();
    try {
        work();
    } catch (...) {
        memory->releaseOrder();
        throw;
    }
    memory->releaseOrder();
}

// copyData2's assignment of one source field to one destination field, by the destination's type.
void assignByType(Field &dst, const Field &src)
{
    if (src.isNull()) {
        dst.clear();
        return;
    }
    switch (dst.dataType()) {
    case FieldType::Currency:
        dst.setAsCurrency(src.asCurrency());
        break;
    case FieldType::DateTime:
        dst.setAsDateTime(src.asDateTime());
        break;
    case FieldType::String:
        dst.setAsString(kw::sys::throughAnsiCodePage(src.asString()));
        break;
    case FieldType::Memo:
    case FieldType::FmtMemo:
    case FieldType::WideString:
        dst.setAsString(src.asString());
        break;
    default:
        dst.setValue(src.value());
        break;
    }
}

} // namespace

void mergeByKey(const QString &keyfields, const QString &copyfields, const QString &constvales, DataSet *srctb,
                DataSet *desttb, bool onlyinsertmode, bool onlyupdate)
{
    if (onlyinsertmode && onlyupdate)
        throw kw::Error(kBothModes);
    requireTables(srctb, desttb);

    const QStringList keyEntries = cutListText(keyfields, kComma);
    const KeyPlan keys = planKeys(keyEntries, *srctb, *desttb, true);
    // Without keys there is nothing to match on: every source row is appended.
    const bool appendOnly = onlyinsertmode || !keys.matching;
    const std::vector<FieldPair> pairs = planPairs(copyfields, *srctb, *desttb, true);
    std::vector<Constant> constants;
    for (const QString &entry : cutListText(constvales, kComma)) {
        const auto nv = splitEntry(entry);
        constants.push_back({desttb->fieldByName(nv.name)->fieldName(), nv.value});
    }

    FieldCache srcKeyFields(*srctb, keys.srcKeys);
    FieldCache srcFields(*srctb, pairNames(pairs, false));
    FieldCache dstFields(*desttb, pairNames(pairs, true));
    FieldCache constFields(*desttb, constantNames(constants));

    withOrderHeld(*desttb, [&] {
        srctb->first();
        while (!srctb->eof()) {
            if (appendOnly) {
                desttb->append();
            } else if (desttb->locate(keys.destKeys, keyValues(srcKeyFields.fields()))) {
                desttb->edit();
            } else if (onlyupdate) {
                srctb->next();
                continue;
            } else {
                desttb->append();
            }
            try {
                const auto &from = srcFields.fields();
                const auto &to = dstFields.fields();
                for (size_t i = 0; i < from.size(); ++i) {
                    try {
                        to[i]->setValue(from[i]->value());
                    } catch (const DataError &) {
                        // A value this field cannot take leaves it as it was; the other fields still copy.
                    }
                }
                const auto &consts = constFields.fields();
                for (size_t i = 0; i < consts.size(); ++i)
                    consts[i]->setAsString(constants[i].value);
                desttb->post();
            } catch (...) {
                dropPending(*desttb);
                throw;
            }
            srctb->next();
        }
    });
}

void mergeByKeyTyped(const QString &keyfields, const QString &copyfields, const QString &constvales,
                     const QString &mchose, DataSet *srctb, DataSet *desttb, bool Doinsert, bool DOupdate,
                     const ProgressReport &Foncpmsg)
{
    requireTables(srctb, desttb);

    const KeyPlan keys = planKeys(cutListText(keyfields, kComma), *srctb, *desttb, false);
    const std::vector<FieldPair> pairs = planPairs(copyfields, *srctb, *desttb, mchose.isEmpty());
    std::vector<Constant> constants;
    for (const QString &entry : cutListText(constvales, kComma)) {
        const auto nv = splitEntry(entry);
        if (const Field *f = desttb->findField(nv.name))
            constants.push_back({f->fieldName(), nv.value});
    }

    FieldCache srcKeyFields(*srctb, keys.srcKeys);
    FieldCache srcFields(*srctb, pairNames(pairs, false));
    FieldCache dstFields(*desttb, pairNames(pairs, true));
    FieldCache constFields(*desttb, constantNames(constants));

    withControlsDisabled(*srctb, *desttb, [&] {
        withOrderHeld(*desttb, [&] {
            const int step = std::max(1, srctb->recordCount() / 100);
            int counter = 0;
            int reported = 0;
            srctb->first();
            while (!srctb->eof()) {
                // A row written before is completed here: the locate, append or edit posts it when it holds
                // changes and drops it when it holds none.
                if (!keys.matching) {
                    desttb->append();
                } else if (desttb->locate(keys.destKeys, keyValues(srcKeyFields.fields()))) {
                    if (!DOupdate)
                        break;
                    desttb->edit();
                } else {
                    if (!Doinsert)
                        break;
                    desttb->append();
                }
                try {
                    const auto &from = srcFields.fields();
                    const auto &to = dstFields.fields();
                    for (size_t i = 0; i < from.size(); ++i) {
                        try {
                            assignByType(*to[i], *from[i]);
                        } catch (const DataError &) {
                            try {
                                to[i]->setAsString(from[i]->asString());
                            } catch (const DataError &) {
                                // Neither the value nor its text fits: the field keeps what it had.
                            }
                        }
                    }
                    const auto &consts = constFields.fields();
                    for (size_t i = 0; i < consts.size(); ++i)
                        consts[i]->setAsString(constants[i].value);
                } catch (...) {
                    dropPending(*desttb);
                    throw;
                }
                if (++counter == step && Foncpmsg) {
                    counter = 0;
                    ++reported;
                    Foncpmsg(kCopyProgress, 2, reported);
                }
                srctb->next();
            }
            if (Foncpmsg)
                Foncpmsg(kCopyProgress, 2, 100);
        });
    });
}

} // namespace kw::tabletools
