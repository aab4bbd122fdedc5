#pragma once

#include <QStringList>

namespace kw::sys {

/// The names of the printers installed on this machine, as the print system lists them.
QStringList installedPrinterNames();

} // namespace kw::sys
