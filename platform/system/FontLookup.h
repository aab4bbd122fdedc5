#pragma once

#include <QStringList>

namespace kw::sys {

/// The font families Chinese text is drawn in, in the order they are tried: this platform's own
/// family first, then the families a document may have been laid out with elsewhere.
QStringList chineseFontFamilies();
/// The first family of \a families installed on this machine (letter case ignored); empty when none is.
QString firstInstalledFamily(const QStringList &families);

} // namespace kw::sys
