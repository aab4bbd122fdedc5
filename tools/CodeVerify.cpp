/*
 * Draws each page of a prepared report that holds barcode or QR code items, decodes every symbol
 * on the image with zbar, and checks each code item against the symbols whose location points fall
 * inside its rectangle, scaled from millimetres to pixels. run produces a Finding for each code
 * item left unmatched, and Finding::text words that finding for output.
 */
#include "CodeVerify.h"

#include "ReportExport.h"

#include <zbar.h>

#include <QImage>

#include <memory>

namespace kw::reporttool {

namespace {

struct Decoded
{
    QString data;
    std::vector<QPointF> points; // pixels; a 1-D code has one per scan line that crossed it
};

std::vector<Decoded> decode(const QImage &page)
{
    // One byte per pixel, so the buffer below fits zbar's Y800 format.
    const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    const int w = grey.width(), h = grey.height();
    // zbar wants the rows packed without the image's line padding.
    QByteArray raw(qsizetype(w) * h, Qt::Uninitialized);
    for (int y = 0; y < h; ++y)
        memcpy(raw.data() + qsizetype(y) * w, grey.constScanLine(y), size_t(w));

    std::unique_ptr<zbar::zbar_image_scanner_t, void (*)(zbar::zbar_image_scanner_t *)> scanner(
        zbar::zbar_image_scanner_create(), zbar::zbar_image_scanner_destroy);
    // zbar's defaults are a door scanner's: every symbology a ticket can carry, but not the EAN-2 and
    // EAN-5 add-ons, which nothing reads on their own.
    std::unique_ptr<zbar::zbar_image_t, void (*)(zbar::zbar_image_t *)> image(zbar::zbar_image_create(),
                                                                             zbar::zbar_image_destroy);
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), unsigned(w), unsigned(h));
    // With no cleanup handler the bytes stay owned by raw, which is declared before image and
    // therefore outlives it.
    zbar::zbar_image_set_data(image.get(), raw.constData(), unsigned(raw.size()), nullptr);

    std::vector<Decoded> out;
    // zbar_scan_image returns the number of symbols found, or a negative value on error; both none
    // and an error give an empty list.
    if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0)
        return out;
    for (const zbar::zbar_symbol_t *s = zbar::zbar_image_first_symbol(image.get()); s; s = zbar::zbar_symbol_next(s)) {
        Decoded d;
        d.data = QString::fromUtf8(zbar::zbar_symbol_get_data(s), int(zbar::zbar_symbol_get_data_length(s)));
        const unsigned n = zbar::zbar_symbol_get_loc_size(s);
        for (unsigned i = 0; i < n; ++i)
            d.points.emplace_back(zbar::zbar_symbol_get_loc_x(s, i), zbar::zbar_symbol_get_loc_y(s, i));
        out.push_back(std::move(d));
    }
    return out;
}

// EAN and UPC symbols carry a check digit the data may leave to the encoder.
bool sameValue(const QString &expected, const QString &read)
{
    if (read == expected)
        return true;
    // Otherwise read must be expected plus exactly one character, with every character a digit:
    // "12345" matches a read of "123458", while "AB" does not match "AB1".
    if (read.size() != expected.size() + 1 || !read.startsWith(expected))
        return false;
    for (QChar c : read)
        if (!c.isDigit())
            return false;
    return true;
}

} // namespace

QString CodeVerify::Finding::text() const
{
    // Both are empty when the item had no symbol and nothing was read in its area.
    if (expected.isEmpty() && read.isEmpty())
        return QStringLiteral("page %1: a code could not be drawn").arg(page);
    if (read.isEmpty())
        return QStringLiteral("page %1: code \"%2\" does not scan").arg(page).arg(expected);
    return QStringLiteral("page %1: code \"%2\" scans as \"%3\"").arg(page).arg(expected, read);
}

CodeVerify::Result CodeVerify::run(const kw::report::PreparedReport &report, int dpi)
{
    using kw::report::ObjectKind;
    Result result;
    // At 300 dpi this is about 11.81 pixels per millimetre, so an item at x = 10 mm starts near
    // pixel 118.
    const double pxPerMm = dpi / 25.4;
    for (int p = 0; p < int(report.pages.size()); ++p) {
        const auto &items = report.pages[size_t(p)].items;
        bool any = false;
        for (const auto &it : items)
            any = any || it.kind == ObjectKind::Barcode || it.kind == ObjectKind::QrCode;
        // Pages without code items are neither rendered nor scanned.
        if (!any)
            continue;
        const std::vector<Decoded> decoded = decode(kw::report::ReportExport::image(report, p, dpi));
        for (const auto &it : items) {
            if (it.kind != ObjectKind::Barcode && it.kind != ObjectKind::QrCode)
                continue;
            ++result.codes;
            // A code the engine refused is missing from the page; its reason is in the report's errors.
            const QString expected = it.symbol ? it.symbol->data() : QString();
            const QRectF box(it.rect.x() * pxPerMm, it.rect.y() * pxPerMm, it.rect.width() * pxPerMm,
                             it.rect.height() * pxPerMm);
            // Widened by 2 pixels on each side so that points on the code's edge still count; one
            // point inside is enough.
            const QRectF area = box.adjusted(-2, -2, 2, 2);
            QString readThere;
            bool matched = false;
            // The first symbol in the area with a matching value ends the search, and otherwise
            // the first value read there is kept. An item without a symbol never matches.
            for (const Decoded &d : decoded) {
                bool inside = false;
                for (const QPointF &pt : d.points)
                    inside = inside || area.contains(pt);
                if (!inside)
                    continue;
                if (it.symbol && sameValue(expected, d.data)) {
                    matched = true;
                    break;
                }
                if (readThere.isEmpty())
                    readThere = d.data;
            }
            if (!matched)
                result.findings.push_back({p + 1, expected, readThere});
        }
    }
    return result;
}

} // namespace kw::reporttool
