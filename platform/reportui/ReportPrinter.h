#pragma once

#include "PreparedReport.h"

#include <QString>

class QPrinter;

namespace kw::report {

/// Sends prepared pages to a printer through the one paint path of ReportPainter.
///
/// The printer is chosen by name among the installed printers; a name that is empty or not installed
/// leaves the system's default printer selected (QPrinter alone would fall back silently, or print to
/// nowhere when no printer is installed, so the name is checked first and the outcome after).
class ReportPrinter
{
public:
    /// How a print ended.
    enum class Outcome { Printed, Cancelled, Failed };

    /// Prints \a report with its print settings (printer name, copies, duplex, page range, print
    /// dialog). The print dialog, when the settings ask for it, goes through the prompts in use.
    /// Failed fills \a error with the reason; nothing is reported as printed that did not start.
    static Outcome print(const PreparedReport &report, QString *error = nullptr);
    /// Applies \a settings to \a printer: printer by name when installed, copies collated, duplex,
    /// page range. False with \a error filled when the page range cannot be read.
    static bool configure(QPrinter &printer, const PrintSettings &settings, int pageCount, QString *error = nullptr);
    /// The names of the installed printers, in the order the printing system lists them.
    static QStringList installedPrinters();
};

} // namespace kw::report
