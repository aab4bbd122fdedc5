// Field presentation of the remote table: titles and code lists from the structure table, labels,
// tags and re-opening with the presentation applied again.
#include "uRtcMemDataSetII.h"

#include "ufieldsinit.h"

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

void TRtcMemDataSetII::initshow()
{
    TRtcMemDataSetII *stru = tbstru();
    if (!stru || !stru->active() || !active())
        return;
    Tfieldsinit &defs = fieldsinit();
    defs.setShowtitle(showtitle());
    defs.setShowtext(showtext());
    defs.setSplitchar(splitstr());
    defs.initstru(*stru, *this);
}

kw::data::Field *TRtcMemDataSetII::fieldByLabel(const QString &alabel) const
{
    const QString wanted = upperAscii(alabel);
    for (int i = 0; i < fieldCount(); ++i) {
        kw::data::Field *f = field(i);
        if (upperAscii(f->displayLabel()) == wanted)
            return f;
    }
    return nullptr;
}

void TRtcMemDataSetII::setFieldVisableBytag(int tagvalue, bool aVisible)
{
    for (int i = 0; i < fieldCount(); ++i) {
        if (field(i)->tag() == tagvalue)
            field(i)->setVisible(aVisible);
    }
}

void TRtcMemDataSetII::refresh()
{
    close();
    Opentb();
    initshow();
}
