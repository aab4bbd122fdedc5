// Field presentation of a table: titles and code lists from a structure table, labels and tags.
#include "TablePresentation.h"

#include "ufieldsinit.h"

namespace kw::tabletools {

namespace {

// Labels compare with only the ASCII letters folded: a title in Chinese matches exactly or not at all.
QString upperAscii(const QString &text)
{
    QString upper = text;
    for (QChar &c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return upper;
}

} // namespace

void applyPresentation(Tfieldsinit &defs, const Presentation &settings, kw::data::DataSet *structure,
                       kw::data::DataSet &table)
{
    if (!structure || !structure->active() || !table.active())
        return;
    defs.setShowtitle(settings.showtitle);
    defs.setShowtext(settings.showtext);
    defs.setSplitchar(settings.splitstr);
    defs.initstru(*structure, table);
}

kw::data::Field *fieldByLabel(const kw::data::DataSet &table, const QString &label)
{
    const QString wanted = upperAscii(label);
    for (int i = 0; i < table.fieldCount(); ++i) {
        kw::data::Field *f = table.field(i);
        if (upperAscii(f->displayLabel()) == wanted)
            return f;
    }
    return nullptr;
}

void setFieldVisibleByTag(kw::data::DataSet &table, int tag, bool visible)
{
    for (int i = 0; i < table.fieldCount(); ++i) {
        if (table.field(i)->tag() == tag)
            table.field(i)->setVisible(visible);
    }
}

} // namespace kw::tabletools
