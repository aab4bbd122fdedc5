#pragma once

#include "DataSetObserver.h"
#include "Field.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kw::data {
class DataSet;
}

/// The definition of one described field: its title and its code list (code=text entries), bound to a
/// field of the data table. It gives the field its title as display label (switch showtitle) and makes
/// the field show the text of a code and take typed text back as the code (switch showtext).
///
/// The binding is kept as table, field name and the table's field version: once the table rebuilds its
/// field objects (every opening does), the definition binds again by name before it touches a field, so
/// it never acts on a field object that is gone. The hooks it installs reach the code list through a
/// weak reference: a hook that outlives its definition shows and takes the plain value.
class tfieldDefine : public kw::data::DataSetObserver
{
public:
    /// Codes and texts of one code list, in entry order.
    struct Codes
    {
        QStringList values;     ///< the codes
        QStringList keys;       ///< the texts; entry i is the text of code i
        QString valuesstr;      ///< every code followed by ";" (for messages)
        QString keystr;         ///< every text followed by ";" (for messages)
        QHash<QString, int> valueIndex; ///< case-folded code -> first entry
        QHash<QString, int> keyIndex;   ///< case-folded text -> first entry

        /// Entry of the first code equal to \a code without regard to case, or -1.
        int indexOfValue(const QString &code) const;
        /// Entry of the first text equal to \a text without regard to case, or -1.
        int indexOfKey(const QString &text) const;
        /// The text shown for the value of \a field.
        QString textOf(const kw::data::Field &field) const;
        /// Stores the code of \a text in \a field; raises the "not in the list" error and leaves the
        /// field alone for a text that is not in the list.
        void takeText(kw::data::Field &field, const QString &text) const;
    };

    /// Binds to \a fd (may be null) and builds the definition from \a options and \a title, cutting
    /// the code list at \a splitchar. Both switches start off.
    tfieldDefine(kw::data::Field *fd, const QString &options, const QString &title, const QString &splitchar);
    /// Takes its hooks off the bound field.
    ~tfieldDefine() override;
    tfieldDefine(const tfieldDefine &) = delete;
    tfieldDefine &operator=(const tfieldDefine &) = delete;

    /// Rebuilds the title and code list; the bound field's label becomes \a title at once.
    void change(const QString &options, const QString &title, const QString &splitchar);
    /// Binds to \a fd (may be null); hooks and label already given to the former field stay with it.
    void bind(kw::data::Field *fd);

    /// Whether the bound field's label shows the title.
    bool showtitle() const { return Fshowtitle; }
    /// Without a bound field nothing happens; else stores \a on and sets the label to the title or name.
    void setShowtitle(bool on);
    /// Whether codes are shown and entered as texts.
    bool showtext() const { return Fshowtext; }
    /// Stores \a on; on a bound field installs the two hooks (on, with texts) or removes them.
    void setShowtext(bool on);

    /// The text producer: the text of the field's code, or the "not in the list" text.
    void fieldGetText(kw::data::Field &field, QString &text, bool displayText) const;
    /// The text taker: the code of the typed text; null for an empty text.
    void fieldSetText(kw::data::Field &field, const QString &text);

    /// The bound field as the table holds it now, or null (none bound, table closed or gone, or the
    /// field no longer there).
    kw::data::Field *afield() const;
    /// The codes, in entry order.
    const QStringList &values() const { return m_codes->values; }
    /// The texts, in entry order.
    const QStringList &keys() const { return m_codes->keys; }
    /// Every code followed by ";".
    const QString &valuesstr() const { return m_codes->valuesstr; }
    /// Every text followed by ";".
    const QString &keystr() const { return m_codes->keystr; }
    /// The title.
    const QString &ftitle() const { return m_title; }

    /// The text producer a copy of \a field should carry: for a producer installed by a definition,
    /// one over a copy of its code list as it is now, which lives as long as the copy does; any
    /// other producer unchanged.
    static kw::data::Field::GetTextHook detachedTextProducer(const kw::data::Field &field);

    void dataSetChanged(kw::data::DataSet &dataSet, kw::data::DataChange change) override;

private:
    void unbind();

    std::shared_ptr<Codes> m_codes;
    QString m_title;
    bool Fshowtitle = false;
    bool Fshowtext = false;
    // The binding. m_table is watched: it is cleared when the table goes away.
    kw::data::DataSet *m_table = nullptr;
    QString m_fieldName;
    mutable kw::data::Field *m_field = nullptr;
    mutable quint64 m_fieldsVersion = 0;
};

/// The field definitions of one data table, loaded from a structure table with the columns "fdname",
/// "fdcname" and "options" (read as text). Definitions are keyed by the upper-cased field name, added
/// on first load and rebuilt in place by later loads; they live until the list is destroyed.
class Tfieldsinit : public kw::data::DataSetObserver
{
public:
    /// An empty list, switches off, empty split string.
    Tfieldsinit();
    /// Destroys every definition, then the list.
    ~Tfieldsinit() override;
    Tfieldsinit(const Tfieldsinit &) = delete;
    Tfieldsinit &operator=(const Tfieldsinit &) = delete;

    /// Loads every row of \a tbstru (from its first) as a definition bound to the fields of \a tb.
    /// A structure table without one of the three columns fails with the field-not-found error.
    void initstru(kw::data::DataSet &tbstru, kw::data::DataSet &tb);

    /// The split string used when definitions are built or rebuilt.
    const QString &splitchar() const { return Fsplitchar; }
    /// Stores the split string; definitions keep their lists until their next load.
    void setSplitchar(const QString &split) { Fsplitchar = split; }
    /// Switch handed to every definition.
    bool showtitle() const { return Fshowtitle; }
    /// Stores the switch and writes it to every definition in list order.
    void setShowtitle(bool on);
    /// Switch handed to every definition.
    bool showtext() const { return Fshowtext; }
    /// Stores the switch and writes it to every definition in list order.
    void setShowtext(bool on);

    /// Number of definitions.
    int count() const { return int(afields.size()); }
    /// The definition at \a index in list order.
    tfieldDefine *definition(int index) const { return afields.at(size_t(index)).second.get(); }
    /// The definition of field \a fdname (case ignored), or null.
    tfieldDefine *find(const QString &fdname) const;
    /// The structure table of the last load, or null (also once it is gone).
    kw::data::DataSet *ftbstru() const { return m_tbstru; }
    /// The data table of the last load, or null (also once it is gone).
    kw::data::DataSet *ftb() const { return m_tb; }

    void dataSetChanged(kw::data::DataSet &dataSet, kw::data::DataChange change) override;

    /// Checks the list's invariants; returns an empty text, or the first broken invariant.
    QString checkSanity() const;

private:
    void initfield();
    void watch(kw::data::DataSet *&slot, kw::data::DataSet *table);

    std::vector<std::pair<QString, std::unique_ptr<tfieldDefine>>> afields;
    QHash<QString, int> m_index; // case-folded key -> position in afields
    QString Fsplitchar;
    bool Fshowtitle = false;
    bool Fshowtext = false;
    kw::data::DataSet *m_tbstru = nullptr;
    kw::data::DataSet *m_tb = nullptr;
};
