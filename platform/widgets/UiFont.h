#pragma once

#include <QFont>
#include <QStringList>

namespace kw::ui {

/// The client's font: Tahoma for Latin text, then Simplified Chinese faces by name, so Chinese never
/// falls back to Japanese glyph forms; \a pixels high.
QFont uiFont(int pixels, bool bold = false);

} // namespace kw::ui
