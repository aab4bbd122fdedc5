// Font lookup on Linux: fontconfig, through Qt's font database; Debian's Noto CJK (fonts-noto-cjk)
// draws Simplified Chinese, the Windows families follow for templates laid out there. A Windows build
// replaces this file (docs/windows.md).
#include "FontLookup.h"

#include <QFontDatabase>

namespace kw::sys {

QStringList chineseFontFamilies()
{
    return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("SimSun"),   QStringLiteral("Microsoft YaHei"),
            QStringLiteral("HanaMinA"),         QStringLiteral("HanaMinB"), QStringLiteral("SimSun-ExtB")};
}

QString firstInstalledFamily(const QStringList &families)
{
    const QStringList installed = QFontDatabase::families();
    for (const QString &family : families)
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    return QString();
}

} // namespace kw::sys
