#include "ReportPrinter.h"

#include "Prompts.h"
#include "ReportExport.h"
#include "ReportPainter.h"

#include <QPageRanges>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#ifdef KW_HAVE_CUPS
#include <cups/cups.h>
#endif

namespace kw::report {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// "1-3,5" → page ranges; false for a text that is not a list of pages and page spans.
bool parseRange(const QString &text, int pageCount, QPageRanges *ranges)
{
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList ends = part.trimmed().split(QLatin1Char('-'));
        bool okFrom = false;
        bool okTo = false;
        const int from = ends.value(0).trimmed().toInt(&okFrom);
        const int to = ends.size() == 2 ? ends.value(1).trimmed().toInt(&okTo) : from;
        if (ends.size() > 2 || !okFrom || (ends.size() == 2 && !okTo) || from < 1 || to < from)
            return false;
        if (from <= pageCount)
            ranges->addRange(from, std::min(to, pageCount));
    }
    return true;
}

QPrinter::DuplexMode duplexMode(Duplex d)
{
    switch (d) {
    case Duplex::None: return QPrinter::DuplexNone;
    case Duplex::LongSide: return QPrinter::DuplexLongSide;
    case Duplex::ShortSide: return QPrinter::DuplexShortSide;
    }
    return QPrinter::DuplexNone;
}

#ifdef KW_HAVE_CUPS
// The queue behind a printer name as libcups sees it: "name" or "name/instance".
cups_dest_t *namedQueue(const QString &printerName)
{
    const QByteArray name = printerName.section(QLatin1Char('/'), 0, 0).toUtf8();
    const QByteArray instance = printerName.section(QLatin1Char('/'), 1).toUtf8();
    return cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), instance.isEmpty() ? nullptr : instance.constData());
}

// Why the queue would not take a job now, or an empty text when it would. A queue that refuses jobs
// still looks ready to Qt, and the job it is given vanishes without a word.
QString queueRefusal(const QString &printerName)
{
    cups_dest_t *dest = namedQueue(printerName);
    if (!dest)
        return QStringLiteral("找不到打印机“%1”（%2），无法打印。")
            .arg(printerName, QString::fromUtf8(cupsLastErrorString()));
    const char *accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    const char *state = cupsGetOption("printer-state", dest->num_options, dest->options);
    const bool refuses = accepting && qstrcmp(accepting, "true") != 0;
    const bool stopped = state && QByteArray(state).toInt() == IPP_PSTATE_STOPPED;
    cupsFreeDests(1, dest);
    if (refuses)
        return QStringLiteral("打印机“%1”不接受打印任务，无法打印。").arg(printerName);
    if (stopped)
        return QStringLiteral("打印机“%1”已停止，无法打印。").arg(printerName);
    return {};
}
#endif

} // namespace

QStringList ReportPrinter::installedPrinters()
{
    return QPrinterInfo::availablePrinterNames();
}

bool ReportPrinter::configure(QPrinter &printer, const PrintSettings &settings, int pageCount, QString *error)
{
    if (!settings.printerName.isEmpty() && installedPrinters().contains(settings.printerName))
        printer.setPrinterName(settings.printerName);
    printer.setCopyCount(std::max(1, settings.copies));
    printer.setCollateCopies(true);
    printer.setDuplex(duplexMode(settings.duplex));
    printer.setFullPage(true);
    if (!settings.pageRange.trimmed().isEmpty()) {
        QPageRanges ranges;
        if (!parseRange(settings.pageRange, pageCount, &ranges)) {
            setError(error, QStringLiteral("打印页码范围“%1”无法识别。").arg(settings.pageRange));
            return false;
        }
        printer.setPageRanges(ranges);
        printer.setPrintRange(QPrinter::PageRange);
    }
    return true;
}

ReportPrinter::Outcome ReportPrinter::print(const PreparedReport &report, QString *error)
{
    const ReportPainter pages(report);
    if (pages.pageCount() == 0) {
        setError(error, QStringLiteral("报表没有页面，无法打印。"));
        return Outcome::Failed;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(report.title);
    // Choosing the printer resets the page layout to the printer's own, so the paper comes after.
    if (!configure(printer, report.print, pages.pageCount(), error))
        return Outcome::Failed;
    printer.setPageSize(QPageSize(pages.pageSize(0), QPageSize::Millimeter));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);

    if (report.print.showDialog) {
        QPrintDialog dialog(&printer);
        dialog.setObjectName(QStringLiteral("printDialog"));
        dialog.setMinMax(1, pages.pageCount());
        if (kw::sys::Prompts::current().exec(dialog) != QDialog::Accepted)
            return Outcome::Cancelled;
    }

    // Without an installed printer QPrinter falls back to a PDF file with no name, which prints
    // nothing; the print dialog is where the user could have named a file instead.
    if (printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty()) {
        setError(error, QStringLiteral("没有安装打印机，无法打印。"));
        return Outcome::Failed;
    }
    const bool spooled = printer.outputFormat() == QPrinter::NativeFormat;
#ifdef KW_HAVE_CUPS
    if (spooled) {
        const QString refusal = queueRefusal(printer.printerName());
        if (!refusal.isEmpty()) {
            setError(error, refusal);
            return Outcome::Failed;
        }
    }
#else
    if (spooled && QPrinterInfo::printerInfo(printer.printerName()).state() == QPrinter::Error) {
        setError(error, QStringLiteral("打印机“%1”已停止，无法打印。").arg(printer.printerName()));
        return Outcome::Failed;
    }
#endif

    QList<int> order;
    const QPageRanges ranges = printer.printRange() == QPrinter::PageRange ? printer.pageRanges() : QPageRanges();
    for (int i = 0; i < pages.pageCount(); ++i)
        if (ranges.isEmpty() || ranges.contains(i + 1))
            order << i;
    if (order.isEmpty()) {
        setError(error, QStringLiteral("打印页码范围内没有页面。"));
        return Outcome::Failed;
    }
    // A spooler makes the copies itself (they reach the queue as the job's copies and collation);
    // a file output gets them painted one after another.
    const int passes = printer.supportsMultipleCopies() ? 1 : printer.copyCount();
    QList<int> sequence;
    if (printer.collateCopies()) {
        for (int c = 0; c < passes; ++c)
            sequence << order;
    } else {
        for (int i : order)
            for (int c = 0; c < passes; ++c)
                sequence << i;
    }

    // A printer that writes a PDF file (the print dialog's file output) gets the pages as the export
    // writes them: Qt's writer would name some characters of the text layer wrongly or not at all.
    if (printer.outputFormat() == QPrinter::PdfFormat)
        return ReportExport::writePdf(report, sequence, printer.outputFileName(), error) ? Outcome::Printed : Outcome::Failed;

    QPainter painter;
    if (!painter.begin(&printer)) {
        setError(error, QStringLiteral("无法在打印机“%1”上开始打印。").arg(printer.printerName()));
        return Outcome::Failed;
    }
    for (qsizetype n = 0; n < sequence.size(); ++n) {
        const int index = sequence[n];
        if (n > 0) {
            printer.setPageSize(QPageSize(pages.pageSize(index), QPageSize::Millimeter));
            if (!printer.newPage()) {
                painter.end();
                setError(error, QStringLiteral("打印机“%1”在第 %2 页中止了打印。").arg(printer.printerName()).arg(n + 1));
                return Outcome::Failed;
            }
        }
        painter.save();
        ReportPainter::scaleToMillimetres(painter);
        pages.paintPage(index, painter);
        painter.restore();
    }
    if (!painter.end() || printer.printerState() == QPrinter::Error) {
        setError(error, QStringLiteral("打印机“%1”未能完成打印。").arg(printer.printerName()));
        return Outcome::Failed;
    }
#ifdef KW_HAVE_CUPS
    // Ending the painter hands the spooled file to libcups in this thread and ignores the answer; the
    // queue may have started refusing since the check above. The answer is still libcups' last error.
    if (spooled && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        setError(error, QStringLiteral("打印机“%1”没有接受打印任务：%2")
                            .arg(printer.printerName(), QString::fromUtf8(cupsLastErrorString())));
        return Outcome::Failed;
    }
#endif
    return Outcome::Printed;
}

} // namespace kw::report
