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
#include "CupsJob.h"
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
Duplex duplexOf(QPrinter::DuplexMode mode)
{
    switch (mode) {
    case QPrinter::DuplexLongSide: return Duplex::LongSide;
    case QPrinter::DuplexShortSide: return Duplex::ShortSide;
    case QPrinter::DuplexNone:
    case QPrinter::DuplexAuto: break;
    }
    return Duplex::None;
}

// The pages of \a order as an IPP page range: "1-3,5".
QString rangeText(const QList<int> &order)
{
    QStringList parts;
    for (qsizetype i = 0; i < order.size();) {
        qsizetype j = i;
        while (j + 1 < order.size() && order[j + 1] == order[j] + 1)
            ++j;
        parts << (i == j ? QString::number(order[i] + 1) : QStringLiteral("%1-%2").arg(order[i] + 1).arg(order[j] + 1));
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

// The paper of \a size mm as a queue names it: a standard size by its name, else a custom size.
QString mediaOf(const QSizeF &size)
{
    const QPageSize page(size, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    if (page.id() != QPageSize::Custom)
        return page.key();
    return QStringLiteral("Custom.%1x%2mm").arg(size.width()).arg(size.height());
}

// Hands the whole document to the queue with the pages, copies and sides as the job's attributes,
// and waits for the printer to have it.
ReportPrinter::Outcome printThroughCups(const PreparedReport &report, const QPrinter &printer, const QList<int> &order,
                                        QString *error, const ReportPrinter::Status &status)
{
    CupsJob::Request request;
    request.queue = printer.printerName();
    request.title = report.title;
    request.copies = std::max(1, printer.copyCount());
    request.collate = printer.collateCopies();
    request.duplex = duplexOf(printer.duplex());
    // The paper the pages were laid out on, as Qt's print engine would ask for it.
    request.media = mediaOf(report.pages.front().size);
    if (order.size() < qsizetype(report.pages.size()))
        request.pageRanges = rangeText(order);
    request.pdf = ReportExport::pdf(report, error);
    if (request.pdf.isEmpty())
        return ReportPrinter::Outcome::Failed;
    if (status)
        status(QStringLiteral("正在把 %1 页交给打印机“%2”…").arg(order.size()).arg(request.queue));
    const int id = CupsJob::submit(request, error);
    if (id == 0)
        return ReportPrinter::Outcome::Failed;
    QString waited;
    switch (CupsJob::follow(request.queue, id, ReportPrinter::kJobWaitMs, status, &waited)) {
    case CupsJob::End::Completed:
        return ReportPrinter::Outcome::Printed;
    case CupsJob::End::StillQueued:
        // Handed over and not refused: it may still print, so it is not reported as failed (a
        // second print would give the papers twice), but the wait's outcome is said.
        if (status)
            status(waited);
        return ReportPrinter::Outcome::Printed;
    case CupsJob::End::Failed:
        break;
    }
    setError(error, waited);
    return ReportPrinter::Outcome::Failed;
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
    return print(report, error, {});
}

ReportPrinter::Outcome ReportPrinter::print(const PreparedReport &report, QString *error, const Status &status)
{
    const ReportPainter pages(report);
    if (pages.pageCount() == 0) {
        setError(error, QStringLiteral("报表没有页面，无法打印。"));
        return Outcome::Failed;
    }
#ifdef KW_HAVE_CUPS
    // Without a scheduler QPrinter offers only a file, and would write one instead of printing.
    if (!CupsJob::schedulerAnswers(error))
        return Outcome::Failed;
#endif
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
#ifndef KW_HAVE_CUPS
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
#ifdef KW_HAVE_CUPS
    if (spooled)
        return printThroughCups(report, printer, order, error, status);
#endif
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
    if (status)
        status(QStringLiteral("已打印"));
    return Outcome::Printed;
}

} // namespace kw::report
