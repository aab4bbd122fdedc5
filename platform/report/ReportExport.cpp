/*
 * Exports prepared reports. PDF bytes come from PdfReportWriter once every index is range-checked,
 * and PNG pages are drawn by ReportPainter on an image scaled from millimetres to pixels. File
 * writes go through QSaveFile, so the target is replaced only on a complete commit.
 */
#include "ReportExport.h"

#include "PdfReportWriter.h"
#include "ReportPainter.h"

#include <QPainter>
#include <QSaveFile>

#include <cmath>

namespace kw::report {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QList<int> allPages(const PreparedReport &report)
{
    QList<int> all;
    for (int i = 0; i < int(report.pages.size()); ++i)
        all << i;
    return all;
}

} // namespace

QByteArray ReportExport::pdf(const PreparedReport &report, QString *error)
{
    return pdf(report, allPages(report), error);
}

// The whole sequence is checked before writing, so one bad index gives no bytes; the message
// numbers pages from 1.
QByteArray ReportExport::pdf(const PreparedReport &report, const QList<int> &sequence, QString *error)
{
    for (const int index : sequence)
        if (index < 0 || index >= int(report.pages.size())) {
            setError(error, QStringLiteral("没有第 %1 页").arg(index + 1));
            return {};
        }
    return PdfReportWriter::write(report, sequence);
}

bool ReportExport::writePdf(const PreparedReport &report, const QString &path, QString *error)
{
    return writePdf(report, allPages(report), path, error);
}

bool ReportExport::writePdf(const PreparedReport &report, const QList<int> &sequence, const QString &path, QString *error)
{
    const QByteArray bytes = pdf(report, sequence, error);
    // Empty bytes stop the write before any file is opened.
    if (bytes.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        setError(error, QStringLiteral("无法写入“%1”：%2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

QImage ReportExport::image(const PreparedReport &report, int index, int dpi)
{
    if (index < 0 || index >= int(report.pages.size()) || dpi <= 0 || dpi > kMaxPngDpi)
        return {};
    const QSizeF mm = report.pages[size_t(index)].size;
    // Sizes round up from millimetres; for example, a 210 mm wide page at 300 dpi is 210/25.4*300
    // = 2480.3, so 2481 pixels.
    const QSize px(int(std::ceil(mm.width() / 25.4 * dpi)), int(std::ceil(mm.height() / 25.4 * dpi)));
    QImage img(px, QImage::Format_RGB32);
    img.fill(Qt::white);
    // The resolution is stored in dots per metre; 300 dpi gives 300/0.0254 = 11811.
    const int dpm = int(std::lround(dpi / 0.0254));
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    QPainter painter(&img);
    // The painter then draws in millimetres, matching the page size used above.
    painter.scale(dpi / 25.4, dpi / 25.4);
    ReportPainter(report).paintPage(index, painter);
    painter.end();
    return img;
}

bool ReportExport::writePng(const PreparedReport &report, int index, int dpi, const QString &path, QString *error)
{
    const QImage img = image(report, index, dpi);
    if (img.isNull()) {
        setError(error, QStringLiteral("没有第 %1 页，或分辨率 %2 不在 1 到 %3 之间").arg(index + 1).arg(dpi).arg(kMaxPngDpi));
        return false;
    }
    QSaveFile file(path);
    // A failed save leaves any existing file at path untouched, since nothing is committed.
    if (!file.open(QIODevice::WriteOnly) || !img.save(&file, "PNG") || !file.commit()) {
        setError(error, QStringLiteral("无法写入“%1”：%2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace kw::report
