// Copying and appending rows between data sets held in memory. They work through the generic
// data-set layer, so the other data set can be any table.
#include "TableCopy.h"

#include "Error.h"
#include "ListText.h"
#include "ufieldsinit.h"

using kw::data::DataSet;
using kw::data::Field;
using kw::data::FieldKind;
using kw::data::FieldType;
using kw::data::MemTable;

namespace kw::tabletools {

namespace {

const QString kListSeparator = QStringLiteral(";");
const QString kIdFieldUpper = QStringLiteral("_ID");
constexpr int kConstantFieldSize = 100; // text fields made for constants that the source lacks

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

QStringList copyListEntries(const QString &text)
{
    // A text of nothing but separators names nothing.
    if (onlySeparators(text, kListSeparator))
        return {};
    return cutListText(text, kListSeparator);
}

void appendFromTable(MemTable &dst, DataSet &src, const QString &copyfields, const QString &constFieldsAndValues)
{
    requireOpenSource(src);
    const QStringList copyList = copyListEntries(copyfields);
    std::vector<NameValue> constants;
    for (const QString &entry : copyListEntries(constFieldsAndValues))
        constants.push_back(splitEntry(entry));

    if (dst.fieldCount() == 0 || !dst.active()) {
        dst.copyStructureFrom(src);
        for (const auto &c : constants) {
            // An entry without "=" has an empty name, which the field definitions refuse: the table
            // is then left closed.
            if (dst.fieldDefs().indexOf(c.name) < 0)
                dst.fieldDefs().add(c.name, FieldType::String, kConstantFieldSize, false);
        }
        dst.open();
    }

    // Which field of dst takes which field of the source. Only stored fields take values: a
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
                continue; // new rows get identities of dst's own
            if (const Field *d = dst.findField(s->fieldName()); d && d->kind() == FieldKind::Data)
                pairs.push_back({d->fieldName(), s->fieldName()});
        }
    } else {
        for (const QString &entry : copyList) {
            const auto [dstName, srcName] = splitEntry(entry);
            const Field *d = dst.findField(dstName);
            const Field *s = src.findField(srcName);
            if (d && s && d->kind() == FieldKind::Data)
                pairs.push_back({d->fieldName(), s->fieldName()});
        }
    }

    HeldNotices held(dst);
    src.first();
    while (!src.eof()) {
        dst.append();
        for (const Pair &p : pairs)
            dst.fieldByName(p.dst)->setValue(src.fieldByName(p.src)->value());
        for (const auto &c : constants) {
            if (Field *d = dst.findField(c.name))
                d->setAsString(c.value);
        }
        dst.post();
        src.next();
    }
}

void takeFieldDefinitions(MemTable &dst, const DataSet &src)
{
    dst.fieldDefs().clear();
    for (int i = 0; i < src.fieldCount(); ++i) {
        const Field *f = src.field(i);
        dst.fieldDefs().add(f->fieldName(), f->dataType(), f->size(), false);
    }
}

void copyFromDataset(MemTable &dst, DataSet &tb)
{
    // A closed source has no rows to give: refuse before this table's rows are thrown away.
    requireOpenSource(tb);
    dst.close();
    dst.clearPersistentFields();
    takeFieldDefinitions(dst, tb);
    dst.createTable();
    dst.open();
    for (int i = 0; i < tb.fieldCount(); ++i) {
        const Field *s = tb.field(i);
        dst.fieldByName(s->fieldName())->setDisplayLabel(s->attributes().displayLabel);
    }

    HeldNotices held(dst);
    tb.first();
    while (!tb.eof()) {
        dst.append();
        for (int i = 0; i < tb.fieldCount(); ++i) {
            const Field *s = tb.field(i);
            // The text the source shows for editing: a coded column arrives as its words.
            dst.fieldByName(s->fieldName())->setAsString(s->text());
        }
        dst.post();
        tb.next();
    }
}

void copyColumns(DataSet &src, const QStringList &names, MemTable &copy)
{
    copy.fieldDefs().clear();
    for (const QString &name : names) {
        const Field *f = src.fieldByName(name);
        copy.fieldDefs().add(name, f->dataType(), f->size(), f->required());
    }
    copy.createTable();
    copy.open();
    appendFromTable(copy, src, QString(), QString());
    for (const QString &name : names) {
        const Field *f = src.fieldByName(name);
        Field *c = copy.fieldByName(name);
        c->setDisplayLabel(f->attributes().displayLabel);
        // The copy may outlive this table and its field definitions: it carries a code list of its
        // own, not a hook into definitions that die with this table.
        c->setOnGetText(tfieldDefine::detachedTextProducer(*f));
        c->setTag(f->tag());
    }
}

void removeAll(DataSet &table)
{
    // Each row goes as an ordinary deletion, so a change tracker sends them with the next save.
    HeldNotices held(table);
    table.first();
    while (!(table.bof() && table.eof()))
        table.deleteRecord();
}

} // namespace kw::tabletools
