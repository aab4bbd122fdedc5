#pragma once

#include "PreparedReport.h"

#include <QString>

#include <functional>

class QPrinter;

namespace kw::report {

/// Sends prepared pages to a printer.
///
/// Where CUPS is the printing system, the pages go to the queue as the PDF the export writes (the
/// one drawing of each page), through libcups (CupsJob), and the job is followed until the printer
/// has it: a job the queue stops, aborts or cancels is an error naming the queue and the state, and
/// a scheduler that does not answer is an error, never a file written instead. Elsewhere Qt's print
/// engine paints the pages through ReportPainter.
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
    /// Receives what a print is at ("已打印" once the printer has it), for a status bar.
    using Status = std::function<void(const QString &)>;
    /// As print(), telling \a status what the print is at while the job is followed.
    static Outcome print(const PreparedReport &report, QString *error, const Status &status);
    /// How long a print waits for the printer to take its job, ms.
    static constexpr int kJobWaitMs = 60000;
    /// Applies \a settings to \a printer: printer by name when installed, copies collated, duplex,
    /// page range. False with \a error filled when the page range cannot be read.
    static bool configure(QPrinter &printer, const PrintSettings &settings, int pageCount, QString *error = nullptr);
    /// The names of the installed printers, in the order the printing system lists them.
    static QStringList installedPrinters();
};

} // namespace kw::report
