/*
 * Turns a PreparedReport into a fixed binary layout with QDataStream and reads it back under
 * checks. toBytes writes a magic number and version, the title and print settings, each page with
 * its items (including barcode bars and pictures), then the outline, and readReport walks the same
 * order field by field. Reading checks the stream status, enum ranges, finite numbers and count
 * limits before any value is used, and refuses trailing bytes. write and read wrap this with file
 * handling, and on any failure the caller gets an empty report and a message saying where reading
 * stopped.
 */
#include "PreparedReportFile.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QSaveFile>

#include <cmath>

namespace kw::report {

namespace {

// The stream layout is fixed to Qt 6.0's, so a later Qt reads and writes the same bytes.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

// Highest stored integer accepted for each enum; a value above it, or below zero, is refused
// instead of being cast.
constexpr int kLastObjectKind = int(ObjectKind::QrCode);
constexpr int kLastDuplex = int(Duplex::ShortSide);
constexpr int kLastLineStyle = int(LineStyle::Dot);

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// NaN or infinity from damaged bytes fails here, because std::isfinite rejects both.
bool finite(const QRectF &r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// A colour as QDataStream stores it (a spec byte, then five 16-bit fields), read so that a spec byte
// no QColor has is refused: Qt's own reader would take it into the colour as it stands.
bool readColor(QDataStream &in, QColor *color)
{
    // Eleven bytes: one spec byte and five 16-bit fields. On a short read the stream is marked
    // ReadPastEnd and true is returned, so the caller reports the object as incomplete rather than
    // its colour as unknown.
    QByteArray raw(11, Qt::Uninitialized);
    if (in.readRawData(raw.data(), int(raw.size())) != raw.size()) {
        in.setStatus(QDataStream::ReadPastEnd);
        return true;
    }
    const auto spec = qint8(raw[0]);
    if (spec < qint8(QColor::Invalid) || spec > qint8(QColor::ExtendedRgb))
        return false;
    // A second stream with the same version and byte order decodes only these eleven bytes, after
    // the spec byte passed the range check.
    QDataStream one(raw);
    one.setVersion(in.version());
    one.setByteOrder(in.byteOrder());
    one >> *color;
    return true;
}

// The stream carries no field tags, so this order must match readItem exactly: a presence flag for
// the symbol, then matrix flag, size, bar count, the bars and the data.
void writeItem(QDataStream &out, const PreparedItem &it)
{
    out << qint32(it.kind) << it.rect << it.text;
    out << it.font.family << it.font.size << it.font.bold << it.font.italic << it.font.underline;
    out << it.color << it.fill << qint32(it.alignment.toInt()) << it.wordWrap;
    out << qint32(it.frame.sides) << it.frame.width << it.frame.color << qint32(it.frame.style);
    out << bool(it.symbol);
    if (it.symbol) {
        out << it.symbol->isMatrix() << it.symbol->size() << quint32(it.symbol->bars().size());
        for (const QRectF &bar : it.symbol->bars())
            out << bar;
        out << it.symbol->data();
    }
    out << it.showText << it.image << it.keepAspect;
}

// Reads one object; an empty text, or the reason the bytes are not an object.
QString readItem(QDataStream &in, PreparedItem *it)
{
    qint32 kind = 0;
    qint32 alignment = 0;
    qint32 sides = 0;
    qint32 style = 0;
    bool hasSymbol = false;
    in >> kind >> it->rect >> it->text;
    in >> it->font.family >> it->font.size >> it->font.bold >> it->font.italic >> it->font.underline;
    bool colorsKnown = readColor(in, &it->color) && readColor(in, &it->fill);
    in >> alignment >> it->wordWrap;
    in >> sides >> it->frame.width;
    // readColor comes before && here so the frame colour is always read, whatever the first two
    // colours gave.
    colorsKnown = readColor(in, &it->frame.color) && colorsKnown;
    in >> style;
    in >> hasSymbol;
    // Stream status is checked before the decoded values, so a truncated object is reported as
    // incomplete and not as a bad colour or kind.
    if (in.status() != QDataStream::Ok)
        return QStringLiteral("对象不完整");
    if (!colorsKnown)
        return QStringLiteral("对象的颜色无法识别");
    if (kind < 0 || kind > kLastObjectKind || style < 0 || style > kLastLineStyle)
        return QStringLiteral("对象的种类或线型无法识别");
    if (!finite(it->rect) || !std::isfinite(it->font.size) || !std::isfinite(it->frame.width))
        return QStringLiteral("对象的位置或尺寸不是数值");
    it->kind = ObjectKind(kind);
    it->alignment = Qt::Alignment::fromInt(alignment);
    // Only the bits in FrameAll are kept; any other bits in the stored value are dropped.
    it->frame.sides = sides & FrameAll;
    it->frame.style = LineStyle(style);
    if (hasSymbol) {
        bool matrix = false;
        QSizeF size;
        quint32 count = 0;
        in >> matrix >> size >> count;
        if (in.status() != QDataStream::Ok)
            return QStringLiteral("条码不完整");
        // The count is checked before the loop, so a damaged count cannot drive billions of reads.
        if (count > PreparedReportFile::kMaxBarsPerSymbol)
            return QStringLiteral("条码的线条多于 %1 条").arg(PreparedReportFile::kMaxBarsPerSymbol);
        std::vector<QRectF> bars;
        // The loop stops as soon as the stream fails; the status check after the data string then
        // reports it.
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            QRectF bar;
            in >> bar;
            if (!finite(bar))
                return QStringLiteral("条码的线条不是数值");
            bars.push_back(bar);
        }
        QString data;
        in >> data;
        if (in.status() != QDataStream::Ok)
            return QStringLiteral("条码不完整");
        if (!std::isfinite(size.width()) || !std::isfinite(size.height()))
            return QStringLiteral("条码的尺寸不是数值");
        it->symbol = BarcodeSymbol::fromBars(matrix, size, std::move(bars), data);
    }
    in >> it->showText >> it->image >> it->keepAspect;
    if (in.status() != QDataStream::Ok)
        return QStringLiteral("对象不完整");
    return {};
}

QString readReport(QDataStream &in, PreparedReport *report)
{
    quint32 magic = 0;
    quint16 version = 0;
    in >> magic;
    if (in.status() != QDataStream::Ok || magic != PreparedReportFile::kMagic)
        return QStringLiteral("不是已生成报表的文件");
    in >> version;
    if (in.status() != QDataStream::Ok)
        return QStringLiteral("文件不完整");
    // Version 0 and any version newer than kVersion are refused; for example, a file of version
    // kVersion + 1 gets the message naming both numbers.
    if (version == 0 || version > PreparedReportFile::kVersion)
        return QStringLiteral("文件的版本 %1 无法读取（本程序读取版本 %2 及以前的文件）")
            .arg(version).arg(PreparedReportFile::kVersion);

    qint32 duplex = 0;
    in >> report->title >> report->print.showDialog >> duplex >> report->print.pageRange >> report->print.copies
        >> report->print.printerName;
    if (in.status() != QDataStream::Ok)
        return QStringLiteral("文件不完整");
    if (duplex < 0 || duplex > kLastDuplex)
        return QStringLiteral("双面打印的设置无法识别");
    report->print.duplex = Duplex(duplex);

    quint32 pages = 0;
    in >> pages;
    if (in.status() != QDataStream::Ok)
        return QStringLiteral("文件不完整");
    if (pages > PreparedReportFile::kMaxPages)
        return QStringLiteral("页数多于 %1").arg(PreparedReportFile::kMaxPages);
    for (quint32 p = 0; p < pages; ++p) {
        PreparedPage page;
        quint32 items = 0;
        in >> page.size >> items;
        if (in.status() != QDataStream::Ok)
            return QStringLiteral("第 %1 页不完整").arg(p + 1);
        // Written as !(x > 0) so a NaN size, for which every comparison is false, is refused along
        // with zero and negative sizes.
        if (!(page.size.width() > 0) || !(page.size.height() > 0) || !std::isfinite(page.size.width())
            || !std::isfinite(page.size.height()))
            return QStringLiteral("第 %1 页的纸张尺寸无效").arg(p + 1);
        if (items > PreparedReportFile::kMaxItemsPerPage)
            return QStringLiteral("第 %1 页的对象多于 %2 个").arg(p + 1).arg(PreparedReportFile::kMaxItemsPerPage);
        for (quint32 i = 0; i < items; ++i) {
            PreparedItem item;
            const QString fault = readItem(in, &item);
            if (!fault.isEmpty())
                return QStringLiteral("第 %1 页第 %2 个对象：%3").arg(p + 1).arg(i + 1).arg(fault);
            page.items.push_back(std::move(item));
        }
        report->pages.push_back(std::move(page));
    }

    quint32 entries = 0;
    in >> entries;
    if (in.status() != QDataStream::Ok)
        return QStringLiteral("大纲不完整");
    if (entries > PreparedReportFile::kMaxOutlineEntries)
        return QStringLiteral("大纲的条目多于 %1 条").arg(PreparedReportFile::kMaxOutlineEntries);
    for (quint32 i = 0; i < entries; ++i) {
        OutlineEntry entry;
        qint32 level = 0;
        qint32 page = 0;
        in >> entry.text >> level >> page >> entry.y;
        if (in.status() != QDataStream::Ok)
            return QStringLiteral("大纲不完整");
        // All pages are read before the outline, so pages.size() is the full count; with 3 pages
        // only page 0 to 2 is accepted.
        if (level < 0 || page < 0 || page >= qint32(report->pages.size()) || !std::isfinite(entry.y))
            return QStringLiteral("大纲第 %1 条指向的位置不存在").arg(i + 1);
        entry.level = level;
        entry.page = page;
        report->outline.push_back(std::move(entry));
    }
    // Bytes left after the outline mean the file is not one this layout produced.
    if (!in.atEnd())
        return QStringLiteral("文件末尾有多余的内容");
    return {};
}

} // namespace

// Writes in exactly the order readReport reads, with the stream version pinned so the bytes stay
// the same across Qt versions.
QByteArray PreparedReportFile::toBytes(const PreparedReport &report)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << kMagic << kVersion;
    out << report.title << report.print.showDialog << qint32(report.print.duplex) << report.print.pageRange
        << qint32(report.print.copies) << report.print.printerName;
    out << quint32(report.pages.size());
    for (const PreparedPage &page : report.pages) {
        out << page.size << quint32(page.items.size());
        for (const PreparedItem &item : page.items)
            writeItem(out, item);
    }
    out << quint32(report.outline.size());
    for (const OutlineEntry &entry : report.outline)
        out << entry.text << qint32(entry.level) << qint32(entry.page) << entry.y;
    return bytes;
}

bool PreparedReportFile::write(const PreparedReport &report, const QString &path, QString *error)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("无法写入文件“%1”：%2").arg(path, file.errorString()));
        return false;
    }
    file.write(toBytes(report));
    // A write error earlier on makes commit fail too, so checking commit is enough to report it.
    if (!file.commit()) {
        setError(error, QStringLiteral("无法写入文件“%1”：%2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

// The report is cleared before reading and again on failure, so the caller never sees a partly
// read report.
PreparedReportFile::Status PreparedReportFile::fromBytes(const QByteArray &bytes, PreparedReport *report)
{
    *report = PreparedReport();
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    Status status;
    status.error = readReport(in, report);
    if (!status.ok())
        *report = PreparedReport();
    return status;
}

PreparedReportFile::Status PreparedReportFile::read(const QString &path, PreparedReport *report)
{
    *report = PreparedReport();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("无法打开文件“%1”：%2").arg(path, file.errorString())};
    // Size is checked before readAll so an oversized file is never loaded; the limit is shown in
    // whole MiB by integer division.
    if (file.size() > kMaxFileBytes)
        return {QStringLiteral("文件“%1”大于 %2 MiB").arg(path).arg(kMaxFileBytes / (1024 * 1024))};
    Status status = fromBytes(file.readAll(), report);
    // The reader's message is kept and prefixed with the path, as in the file “…” could not be
    // read: followed by the page and object where it stopped.
    if (!status.ok())
        status.error = QStringLiteral("文件“%1”无法读取：%2").arg(path, status.error);
    return status;
}

} // namespace kw::report
