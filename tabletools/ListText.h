#pragma once

#include <QString>
#include <QStringList>

namespace kw::tabletools {

/// The entries of a merge list text (key fields, copied fields, constants): every "," counts as a
/// line break, and the text is cut at each CR, LF or CR LF. A break at the very end adds no entry, two
/// breaks in a row give an empty entry, an empty text gives none. Nothing is trimmed.
QStringList cutListText(const QString &text);

/// One "name=value" entry, cut at its first "="; an entry without "=" has an empty name and value.
struct NameValue
{
    QString name;
    QString value;
};

/// Cuts \a entry into its name and value.
NameValue splitNameValue(const QString &entry);

} // namespace kw::tabletools
