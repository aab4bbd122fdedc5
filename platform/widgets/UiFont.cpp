#include "UiFont.h"

namespace kw::ui {

QFont uiFont(int pixels, bool bold)
{
    QFont f;
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("SimSun"),
                   QStringLiteral("Microsoft YaHei")});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

} // namespace kw::ui
