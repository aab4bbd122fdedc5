// The installed printers on Linux: the CUPS queues, as Qt's CUPS print support lists them. A Windows
// build replaces this file (docs/windows.md).
#include "InstalledPrinters.h"

#include <QPrinterInfo>

namespace kw::sys {

QStringList installedPrinterNames()
{
    return QPrinterInfo::availablePrinterNames();
}

} // namespace kw::sys
