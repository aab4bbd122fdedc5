#include "ufieldsinit.h"

#include "DataSet.h"
#include "ListText.h"

using kw::data::DataChange;
using kw::data::DataSet;
using kw::data::Field;

namespace {

// The hooks a definition installs. They reach the code list through a weak reference, so a hook left
// on a field after its definition went away shows and takes the plain value instead of reaching into
// freed memory. A copy of a table's column carries its own code list instead (detachedTextProducer).
struct CodesTextProducer
{
    std::weak_ptr<const tfieldDefine::Codes> live;
    std::shared_ptr<const tfieldDefine::Codes> own;

    void operator()(Field &field, QString &text, bool /*displayText: both read the same*/) const
    {
        if (own) {
            text = own->textOf(field);
        } else if (const auto codes = live.lock()) {
            text = codes->textOf(field);
        } else {
            text = field.asString();
        }
    }
};

struct CodesTextTaker
{
    std::weak_ptr<const tfieldDefine::Codes> live;

    void operator()(Field &field, const QString &text) const
    {
        if (const auto codes = live.lock())
            codes->takeText(field, text);
        else
            field.setAsString(text);
    }
};

// A code list that holds nothing but spaces and control characters describes no codes.
bool isBlank(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x20)
            return false;
    }
    return true;
}

QString fold(const QString &text) { return text.toCaseFolded(); }

} // namespace

// --- tfieldDefine::Codes -----------------------------------------------------------------------------

int tfieldDefine::Codes::indexOfValue(const QString &code) const { return valueIndex.value(fold(code), -1); }

int tfieldDefine::Codes::indexOfKey(const QString &text) const { return keyIndex.value(fold(text), -1); }

QString tfieldDefine::Codes::textOf(const Field &field) const
{
    if (field.isNull())
        return QString();
    const QString value = field.asString();
    const int i = indexOfValue(value);
    if (i >= 0)
        return keys.at(i);
    // Shown in the cell, not raised: a grid full of old codes must still open.
    return QStringLiteral("错误:") + value + QStringLiteral(" 不在") + valuesstr + QStringLiteral("中");
}

void tfieldDefine::Codes::takeText(Field &field, const QString &text) const
{
    if (text.isEmpty()) {
        field.clear();
        return;
    }
    const int i = indexOfKey(text);
    if (i < 0)
        throw kw::Error(QStringLiteral("错误:") + text + QStringLiteral(" 不在") + keystr + QStringLiteral("中"));
    field.setAsString(values.at(i));
}

// --- tfieldDefine ------------------------------------------------------------------------------------

tfieldDefine::tfieldDefine(Field *fd, const QString &options, const QString &title, const QString &splitchar)
    : m_codes(std::make_shared<Codes>())
{
    bind(fd);
    change(options, title, splitchar);
}

tfieldDefine::~tfieldDefine()
{
    // Only hooks over this definition's own list come off; whatever else the field carries stays.
    if (Field *f = afield()) {
        const auto *producer = f->onGetText().target<CodesTextProducer>();
        if (producer && !producer->own && producer->live.lock() == m_codes) {
            f->setOnGetText({});
            f->setOnSetText({});
        }
    }
    unbind();
}

void tfieldDefine::bind(Field *fd)
{
    unbind();
    if (!fd)
        return;
    m_table = fd->dataSet();
    m_table->addObserver(this);
    m_fieldName = fd->fieldName();
    m_field = fd;
    m_fieldsVersion = m_table->fieldsVersion();
}

void tfieldDefine::unbind()
{
    if (m_table)
        m_table->removeObserver(this);
    m_table = nullptr;
    m_fieldName.clear();
    m_field = nullptr;
}

Field *tfieldDefine::afield() const
{
    if (!m_table)
        return nullptr;
    // The table rebuilt its field objects since the binding was made: the old object is gone, the
    // field of the same name (if any) stands in its place.
    if (m_fieldsVersion != m_table->fieldsVersion()) {
        m_field = m_table->findField(m_fieldName);
        m_fieldsVersion = m_table->fieldsVersion();
    }
    return m_field;
}

void tfieldDefine::dataSetChanged(kw::data::DataSet &dataSet, DataChange change)
{
    if (change == DataChange::Destroyed && &dataSet == m_table)
        unbind();
}

void tfieldDefine::change(const QString &options, const QString &title, const QString &splitchar)
{
    m_title = title;
    if (Field *f = afield())
        f->setDisplayLabel(title);

    Codes &c = *m_codes;
    if (isBlank(options)) {
        // The message texts keep their former content; without texts no hook is installed to use them.
        c.values.clear();
        c.keys.clear();
        c.valueIndex.clear();
        c.keyIndex.clear();
        return;
    }
    const QStringList entries = kw::tabletools::cutListText(options, splitchar);
    c.values.clear();
    c.keys.clear();
    c.valuesstr.clear();
    c.keystr.clear();
    c.valueIndex.clear();
    c.keyIndex.clear();
    for (const QString &entry : entries) {
        const auto [code, text] = kw::tabletools::splitEntry(entry);
        const int i = int(c.values.size());
        c.values.push_back(code);
        c.keys.push_back(text);
        c.valuesstr += code + QLatin1Char(';');
        c.keystr += text + QLatin1Char(';');
        // The first of several equal entries wins.
        c.valueIndex.insert(fold(code), c.valueIndex.value(fold(code), i));
        c.keyIndex.insert(fold(text), c.keyIndex.value(fold(text), i));
    }
}

void tfieldDefine::setShowtitle(bool on)
{
    Field *f = afield();
    if (!f)
        return;
    Fshowtitle = on;
    f->setDisplayLabel(on ? m_title : f->fieldName());
}

void tfieldDefine::setShowtext(bool on)
{
    Fshowtext = on;
    Field *f = afield();
    if (!f)
        return;
    if (on && !m_codes->keys.isEmpty()) {
        f->setOnGetText(CodesTextProducer{m_codes, nullptr});
        f->setOnSetText(CodesTextTaker{m_codes});
    } else {
        f->setOnGetText({});
        f->setOnSetText({});
    }
}

void tfieldDefine::fieldGetText(Field &field, QString &text, bool) const { text = m_codes->textOf(field); }

void tfieldDefine::fieldSetText(Field &field, const QString &text) { m_codes->takeText(field, text); }

Field::GetTextHook tfieldDefine::detachedTextProducer(const Field &field)
{
    const Field::GetTextHook &hook = field.onGetText();
    if (const auto *producer = hook.target<CodesTextProducer>()) {
        if (producer->own)
            return *producer; // already a copy's own list, which never changes: share it
        if (const auto codes = producer->live.lock())
            return CodesTextProducer{{}, std::make_shared<const Codes>(*codes)};
        return {};
    }
    return hook;
}

// --- Tfieldsinit -------------------------------------------------------------------------------------

Tfieldsinit::Tfieldsinit() = default;

Tfieldsinit::~Tfieldsinit()
{
    afields.clear();
    watch(m_tbstru, nullptr);
    watch(m_tb, nullptr);
}

void Tfieldsinit::watch(DataSet *&slot, DataSet *table)
{
    if (slot == table)
        return;
    DataSet *old = slot;
    slot = table;
    // The same table may be both the structure and the data table: stop watching only when neither
    // slot refers to it any more.
    if (old && old != m_tbstru && old != m_tb)
        old->removeObserver(this);
    if (table)
        table->addObserver(this);
}

void Tfieldsinit::dataSetChanged(DataSet &dataSet, DataChange change)
{
    if (change != DataChange::Destroyed)
        return;
    if (m_tbstru == &dataSet)
        m_tbstru = nullptr;
    if (m_tb == &dataSet)
        m_tb = nullptr;
    dataSet.removeObserver(this);
}

tfieldDefine *Tfieldsinit::find(const QString &fdname) const
{
    const int i = m_index.value(fold(fdname), -1);
    return i < 0 ? nullptr : afields.at(size_t(i)).second.get();
}

void Tfieldsinit::setShowtitle(bool on)
{
    Fshowtitle = on;
    for (auto &entry : afields)
        entry.second->setShowtitle(on);
}

void Tfieldsinit::setShowtext(bool on)
{
    Fshowtext = on;
    for (auto &entry : afields)
        entry.second->setShowtext(on);
}

void Tfieldsinit::initstru(DataSet &tbstru, DataSet &tb)
{
    watch(m_tbstru, &tbstru);
    watch(m_tb, &tb);
    tbstru.first();
    while (!tbstru.eof()) {
        initfield();
        tbstru.next();
    }
}

void Tfieldsinit::initfield()
{
    DataSet &stru = *m_tbstru;
    // All three columns are read before anything changes, so a structure table without one of them
    // stops at its first row without having touched a definition.
    const QString fdname = stru.fieldByName(QStringLiteral("fdname"))->asString();
    const QString title = stru.fieldByName(QStringLiteral("fdcname"))->asString();
    const QString options = stru.fieldByName(QStringLiteral("options"))->asString();
    Field *fd = m_tb->findField(fdname);

    tfieldDefine *def = find(fdname);
    if (!def) {
        auto created = std::make_unique<tfieldDefine>(fd, options, title, Fsplitchar);
        def = created.get();
        m_index.insert(fold(fdname), int(afields.size()));
        afields.emplace_back(fdname.toUpper(), std::move(created));
    } else {
        def->bind(fd);
        def->change(options, title, Fsplitchar);
    }
    def->setShowtitle(Fshowtitle);
    def->setShowtext(Fshowtext);
}

QString Tfieldsinit::checkSanity() const
{
    if (m_index.size() != qsizetype(afields.size()))
        return QStringLiteral("field definitions: %1 keys for %2 definitions").arg(m_index.size()).arg(afields.size());
    for (size_t i = 0; i < afields.size(); ++i) {
        const auto &[key, def] = afields[i];
        if (key != key.toUpper())
            return QStringLiteral("field definitions: key '%1' is not upper-cased").arg(key);
        if (m_index.value(fold(key), -1) != int(i))
            return QStringLiteral("field definitions: key '%1' is not indexed at its place").arg(key);
        if (def->values().size() != def->keys().size())
            return QStringLiteral("field definition '%1': %2 codes for %3 texts")
                .arg(key).arg(def->values().size()).arg(def->keys().size());
        if (const Field *f = def->afield(); f && f->fieldName().toUpper() != key)
            return QStringLiteral("field definition '%1' is bound to field '%2'").arg(key, f->fieldName());
    }
    return QString();
}
