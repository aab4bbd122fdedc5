#include "ListText.h"

namespace kw::tabletools {

namespace {

bool isBreak(QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); }

} // namespace

QStringList cutListText(const QString &text, const QString &separator)
{
    QString lines = text;
    if (!separator.isEmpty())
        lines.replace(separator, QStringLiteral("\n"));
    QStringList entries;
    qsizetype i = 0;
    const qsizetype n = lines.size();
    // Each entry runs to the next break; the break itself (CR, LF or CR LF) is then skipped, so a
    // break at the very end closes the last entry without opening another.
    while (i < n) {
        const qsizetype start = i;
        while (i < n && !isBreak(lines.at(i)))
            ++i;
        entries.push_back(lines.mid(start, i - start));
        if (i < n && lines.at(i) == QLatin1Char('\r'))
            ++i;
        if (i < n && lines.at(i) == QLatin1Char('\n'))
            ++i;
    }
    return entries;
}

bool onlySeparators(const QString &text, const QString &separator)
{
    QString rest = text;
    if (!separator.isEmpty())
        rest.remove(separator);
    for (QChar c : rest) {
        if (!isBreak(c))
            return false;
    }
    return true;
}

NameValue splitEntry(const QString &entry)
{
    const qsizetype eq = entry.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {};
    return {entry.left(eq), entry.mid(eq + 1)};
}

} // namespace kw::tabletools
