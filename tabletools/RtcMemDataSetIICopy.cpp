// Copying and appending rows between data sets held in memory: members of TRtcMemDataSetII that never
// call the data service. They work through the generic data-set layer, so the other data set can be
// any table.
#include "uRtcMemDataSetII.h"

#include "ListText.h"
#include "ufieldsinit.h"

using kw::data::DataSet;
using kw::data::Field;
using kw::data::FieldKind;
using kw::data::FieldType;

namespace {

const QString kListSeparator = QStringLiteral(";");
const QString kIdFieldUpper = QStringLiteral("_ID");
constexpr int kConstantFieldSize = 100; // text fields made for constants that the source lacks

// The entries of a field list text; a text of nothing but separators names nothing.
QStringList listEntries(const QString &text)
{
    if (kw::tabletools::onlySeparators(text, kListSeparator))
        return {};
    return kw::tabletools::cutListText(text, kListSeparator);
}

// Holds back the views' notices while rows are moved in bulk; they hear of it once at the end.
class HeldNotices
{
public:
    explicit HeldNotices(DataSet &table) : m_table(table) { m_table.disableControls(); }
    ~HeldNotices() { m_table.enableControls(); }
    HeldNotices(const HeldNotices &) = delete;
    HeldNotices &operator=(const HeldNotices &) = delete;

private:
    DataSet &m_table;
};

void requireOpenSource(const DataSet &src)
{
    if (!src.active())
        throw kw::Error(QStringLiteral("要复制的源表未打开"));
}

} // namespace

void TRtcMemDataSetII::appenFromTable(DataSet &src, const QString &copyfields, const QString &constFieldsAndValues)
{
    requireOpenSource(src);
    const QStringList copyList = listEntries(copyfields);
    std::vector<kw::tabletools::NameValue> constants;
    for (const QString &entry : listEntries(constFieldsAndValues))
        constants.push_back(kw::tabletools::splitEntry(entry));

    if (fieldCount() == 0 || !active()) {
        copyStructureFrom(src);
        for (const auto &c : constants) {
            // An entry without "=" has an empty name, which the field definitions refuse: the table
            // is then left closed.
            if (fieldDefs().indexOf(c.name) < 0)
                fieldDefs().add(c.name, FieldType::String, kConstantFieldSize, false);
        }
        open();
    }

    // Which field of this table takes which field of the source. Only stored fields take values: a
    // lookup field follows its key fields (copied like any other) and a calculated one its handler.
    struct Pair
    {
        QString dst;
        QString src;
    };
    std::vector<Pair> pairs;
    if (copyList.isEmpty()) {
        for (int i = 0; i < src.fieldCount(); ++i) {
            const Field *s = src.field(i);
            if (s->fieldName().toUpper() == kIdFieldUpper)
                continue; // new rows get identities of this table's own
            if (const Field *d = findField(s->fieldName()); d && d->kind() == FieldKind::Data)
                pairs.push_back({d->fieldName(), s->fieldName()});
        }
    } else {
        for (const QString &entry : copyList) {
            const auto [dstName, srcName] = kw::tabletools::splitEntry(entry);
            const Field *d = findField(dstName);
            const Field *s = src.findField(srcName);
            if (d && s && d->kind() == FieldKind::Data)
                pairs.push_back({d->fieldName(), s->fieldName()});
        }
    }

    HeldNotices held(*this);
    src.first();
    while (!src.eof()) {
        append();
        for (const Pair &p : pairs)
            fieldByName(p.dst)->setValue(src.fieldByName(p.src)->value());
        for (const auto &c : constants) {
            if (Field *d = findField(c.name))
                d->setAsString(c.value);
        }
        post();
        src.next();
    }
}

void TRtcMemDataSetII::appenFromTableFields(const DataSet &src)
{
    fieldDefs().clear();
    for (int i = 0; i < src.fieldCount(); ++i) {
        const Field *f = src.field(i);
        fieldDefs().add(f->fieldName(), f->dataType(), f->size(), false);
    }
}

void TRtcMemDataSetII::CopyFromDataset(DataSet &tb)
{
    // A closed source has no rows to give: refuse before this table's rows are thrown away.
    requireOpenSource(tb);
    close();
    clearPersistentFields();
    appenFromTableFields(tb);
    createTable();
    open();
    for (int i = 0; i < tb.fieldCount(); ++i) {
        const Field *s = tb.field(i);
        fieldByName(s->fieldName())->setDisplayLabel(s->attributes().displayLabel);
    }

    HeldNotices held(*this);
    tb.first();
    while (!tb.eof()) {
        append();
        for (int i = 0; i < tb.fieldCount(); ++i) {
            const Field *s = tb.field(i);
            // The text the source shows for editing: a coded column arrives as its words.
            fieldByName(s->fieldName())->setAsString(s->text());
        }
        post();
        tb.next();
    }
}

void TRtcMemDataSetII::copyStruFromDataset(DataSet &tb)
{
    // Part of the table's surface that callers may name; taking a structure is appenFromTable's and
    // CopyFromDataset's work.
    Q_UNUSED(tb);
}

std::unique_ptr<TRtcMemDataSetII> TRtcMemDataSetII::copyTb(const QString &afields)
{
    const QStringList names = listEntries(afields);
    if (names.isEmpty())
        return nullptr;
    auto copy = std::make_unique<TRtcMemDataSetII>();
    copy->fieldDefs().clear();
    for (const QString &name : names) {
        const Field *f = fieldByName(name);
        copy->fieldDefs().add(name, f->dataType(), f->size(), f->required());
    }
    copy->createTable();
    copy->open();
    copy->appenFromTable(*this, QString(), QString());
    for (const QString &name : names) {
        const Field *f = fieldByName(name);
        Field *c = copy->fieldByName(name);
        c->setDisplayLabel(f->attributes().displayLabel);
        // The copy may outlive this table and its field definitions: it carries a code list of its
        // own, not a hook into definitions that die with this table.
        c->setOnGetText(tfieldDefine::detachedTextProducer(*f));
        c->setTag(f->tag());
    }
    return copy;
}

void TRtcMemDataSetII::removeall()
{
    // Each row goes as an ordinary deletion, so the change tracker sends them with the next save.
    HeldNotices held(*this);
    first();
    while (!(bof() && eof()))
        deleteRecord();
}
