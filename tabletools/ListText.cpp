#include "ListText.h"

namespace kw::tabletools {

QStringList cutListText(const QString &text)
{
    QStringList entries;
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    auto isBreak = [](QChar c) { return c == QLatin1Char(',') || c == QLatin1Char('\r') || c == QLatin1Char('\n'); };
    while (i < n) {
        while (i < n && !isBreak(text.at(i)))
            ++i;
        entries.push_back(text.mid(start, i - start));
        if (i < n) {
            // CR LF is one break; a "," is one break of its own.
            if (text.at(i) == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            ++i;
        }
        start = i;
    }
    return entries;
}

NameValue splitNameValue(const QString &entry)
{
    const qsizetype eq = entry.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {};
    return {entry.left(eq), entry.mid(eq + 1)};
}

} // namespace kw::tabletools
