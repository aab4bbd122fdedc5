#include "ReportExport.h"

#include "PdfTextLayer.h"
#include "PdfTextLayer.h"
#include "ReportPainter.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <cmath>

namespace kw::report {

namespace {

// Replaces the value of /CreationDate with a fixed date of the same length, so the cross-reference
// offsets stay right and equal input gives equal bytes.
void fixCreationDate(QByteArray &pdf)
{
    const QByteArray key = "/CreationDate (D:";
    const qsizetype at = pdf.indexOf(key);
    if (at < 0)
        return;
    const qsizetype start = at + key.size();
    const qsizetype end = pdf.indexOf(')', start);
    if (end < 0)
        return;
    const QByteArray fixed = "20000101000000";
    QByteArray value = pdf.mid(start, end - start);
    if (value.size() < fixed.size())
        return;
    value.replace(0, fixed.size(), fixed);
    for (qsizetype i = fixed.size(); i < value.size(); ++i)
        value[i] = value[i] >= '0' && value[i] <= '9' ? '0' : value[i];
    pdf.replace(start, value.size(), value);
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

namespace {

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

QByteArray ReportExport::pdf(const PreparedReport &report, const QList<int> &sequence, QString *error)
{
    for (const int index : sequence)
        if (index < 0 || index >= int(report.pages.size())) {
            setError(error, QStringLiteral("没有第 %1 页").arg(index + 1));
            return {};
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QList<QStringList> drawnTexts;
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(kPdfResolution);
        writer.setCreator(QStringLiteral("kwprint"));
        writer.setTitle(report.title);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        ReportPainter pages(report);
        const QSizeF first = sequence.isEmpty() ? QSizeF(210, 297) : pages.pageSize(sequence.front());
        writer.setPageSize(QPageSize(first, QPageSize::Millimeter));
        // The painter paints on the writer through a recorder, which keeps the text of what is drawn:
        // the PDF's text layer is then corrected to it (see PdfTextLayer).
        PdfTextLayer::TextRecorder recorder(writer);
        QPainter painter;
        if (!painter.begin(&recorder)) {
            setError(error, QStringLiteral("无法生成 PDF"));
            return {};
        }
        for (qsizetype n = 0; n < sequence.size(); ++n) {
            const int i = sequence[n];
            if (n > 0) {
                writer.setPageSize(QPageSize(pages.pageSize(i), QPageSize::Millimeter));
                recorder.newPage();
            }
            painter.save();
            ReportPainter::scaleToMillimetres(painter);
            pages.paintPage(i, painter);
            painter.restore();
        }
        painter.end();
        drawnTexts = recorder.pages();
    }
    fixCreationDate(bytes);
    QString why;
    const QByteArray withText = PdfTextLayer::apply(bytes, drawnTexts, &why);
    // The pages are right either way; a text layer that could not be corrected keeps the writer's own.
    if (!why.isEmpty())
        qWarning("kwprint: the PDF keeps the text layer of Qt's writer: %s", qPrintable(why));
    return withText;
}

bool ReportExport::writePdf(const PreparedReport &report, const QString &path, QString *error)
{
    return writePdf(report, allPages(report), path, error);
}

bool ReportExport::writePdf(const PreparedReport &report, const QList<int> &sequence, const QString &path, QString *error)
{
    const QByteArray bytes = pdf(report, sequence, error);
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
    const QSize px(int(std::ceil(mm.width() / 25.4 * dpi)), int(std::ceil(mm.height() / 25.4 * dpi)));
    QImage img(px, QImage::Format_RGB32);
    img.fill(Qt::white);
    const int dpm = int(std::lround(dpi / 0.0254));
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    QPainter painter(&img);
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
    if (!file.open(QIODevice::WriteOnly) || !img.save(&file, "PNG") || !file.commit()) {
        setError(error, QStringLiteral("无法写入“%1”：%2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace kw::report
