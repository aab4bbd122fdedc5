#include "UiFont.h"

namespace kw::ui {

QFont uiFont(int pixels, bool bold)
{
    QFont f;
    // HanaMin A/B draw the rare characters (extensions A and B) that some names carry and the
    // Simplified Chinese faces lack, so a name never shows a box.
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("SimSun"),
                   QStringLiteral("Microsoft YaHei"), QStringLiteral("HanaMinA"), QStringLiteral("HanaMinB"),
                   QStringLiteral("SimSun-ExtB")});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

} // namespace kw::ui
