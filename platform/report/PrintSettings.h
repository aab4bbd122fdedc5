#pragma once

#include <QString>

namespace kw::report {

/// Two-sided printing.
enum class Duplex { None, LongSide, ShortSide };

/// The print settings a template file carries. The print commands overwrite printerName and copies
/// after loading; the others reach the printer as the file sets them.
struct PrintSettings
{
    bool showDialog = true;       ///< ask with the print dialog before printing
    Duplex duplex = Duplex::None;
    QString pageRange;            ///< "1-3,5"; empty prints every page
    int copies = 1;
    QString printerName;          ///< empty means the default printer

    bool operator==(const PrintSettings &) const = default;
};

} // namespace kw::report
