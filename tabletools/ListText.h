#pragma once

#include <QString>
#include <QStringList>

namespace kw::tabletools {

/// Cuts a list text into its entries. Every occurrence of \a separator (exact, case significant) becomes
/// a line break, then the text is cut at every CR, LF or CR LF. A line break at the very end adds no
/// entry, two breaks in a row give an empty entry, an empty text gives none, and an empty separator
/// leaves line breaks as the only separators. Nothing is trimmed.
QStringList cutListText(const QString &text, const QString &separator);

/// True when \a text holds nothing but \a separator and line breaks (or nothing at all): a list
/// written like that names nothing, however many empty entries cutting it gives.
bool onlySeparators(const QString &text, const QString &separator);

/// One "name=value" entry of a list text.
struct NameValue
{
    QString name;  ///< the part before the first "="
    QString value; ///< the part after it
};

/// Cuts \a entry at its first "=". Without "=" both parts are empty. Nothing is trimmed.
NameValue splitEntry(const QString &entry);

} // namespace kw::tabletools
