/*
 * Turns text into a 1-D barcode or a QR symbol with the zint library and paints it scaled into a
 * box. encode checks the data, sets up and runs zint, and copies the symbol's size and bars out
 * before the zint symbol is freed. fromBars builds the same value from bars that are already
 * known. placement works out the origin and scale that paint applies to every bar.
 */
#include "BarcodeSymbol.h"

#include <QPainter>

#include <zint.h>

namespace kw::report {

namespace {

// Longest data zint is given; longer data is refused here with a clear message.
constexpr int kMaxBarcodeData = 2048;
// Bar height of a 1-D symbol in modules; the painter stretches it to the object's box anyway.
constexpr float kBarHeightModules = 40.0f;
// ECI designator for UTF-8.
constexpr int kEciUtf8 = 26;

// Ean13 and Ean8 both map to zint's single EAN symbology.
int zintSymbology(BarcodeType type)
{
    switch (type) {
    case BarcodeType::Code128: return BARCODE_CODE128;
    case BarcodeType::Code39: return BARCODE_CODE39;
    case BarcodeType::Code93: return BARCODE_CODE93;
    case BarcodeType::Ean13: return BARCODE_EANX;
    case BarcodeType::Ean8: return BARCODE_EANX;
    case BarcodeType::UpcA: return BARCODE_UPCA;
    case BarcodeType::Interleaved2of5: return BARCODE_C25INTER;
    }
    // Reached only for a value outside the listed enumerators; it falls back to Code 128.
    return BARCODE_CODE128;
}

struct SymbolDeleter
{
    void operator()(zint_symbol *s) const { ZBarcode_Delete(s); }
};

} // namespace

std::shared_ptr<const BarcodeSymbol> BarcodeSymbol::encode(bool qr, BarcodeType type, const QString &data,
                                                           QString *error)
{
    const QByteArray utf8 = data.toUtf8();
    // The limits apply to UTF-8 bytes, since that is what zint receives: 700 three-byte characters
    // make 2100 bytes and are refused.
    if (utf8.isEmpty()) {
        *error = QStringLiteral("没有数据");
        return nullptr;
    }
    if (utf8.size() > kMaxBarcodeData) {
        *error = QStringLiteral("数据超过 %1 字节").arg(kMaxBarcodeData);
        return nullptr;
    }
    // The deleter frees the zint symbol on every return path, including the failures below.
    std::unique_ptr<zint_symbol, SymbolDeleter> sym(ZBarcode_Create());
    if (!sym) {
        *error = QStringLiteral("条码库无法分配内存");
        return nullptr;
    }
    sym->symbology = qr ? BARCODE_QRCODE : zintSymbology(type);
    sym->input_mode = UNICODE_MODE;
    sym->show_hrt = 0; // the human-readable line is drawn by the painter in the template's font
    sym->output_options = BARCODE_QUIET_ZONES;
    // QR data is marked as UTF-8 through ECI; 1-D symbols get a fixed bar height instead.
    if (qr) {
        sym->eci = kEciUtf8;
        sym->option_1 = 2; // error correction level M
    } else {
        sym->height = kBarHeightModules;
    }
    const int rc = ZBarcode_Encode_and_Buffer_Vector(sym.get(), reinterpret_cast<const unsigned char *>(utf8.constData()),
                                                     int(utf8.size()), 0);
    // Results below ZINT_ERROR are warnings and still give a symbol; a missing vector output
    // counts as a failure too.
    if (rc >= ZINT_ERROR || !sym->vector) {
        *error = QString::fromUtf8(sym->errtxt);
        return nullptr;
    }
    auto out = std::make_shared<BarcodeSymbol>();
    out->m_matrix = qr;
    out->m_size = QSizeF(sym->vector->width, sym->vector->height);
    out->m_data = data;
    // Bars are copied out of zint's linked list because the zint symbol is deleted when encode
    // returns.
    for (const zint_vector_rect *r = sym->vector->rectangles; r; r = r->next) {
        // colour -1 is the foreground; zint draws white only for special symbologies we do not use.
        if (r->colour == -1 || r->colour == 7)
            out->m_bars.emplace_back(r->x, r->y, r->width, r->height);
    }
    return out;
}

std::shared_ptr<const BarcodeSymbol> BarcodeSymbol::fromBars(bool matrix, const QSizeF &size,
                                                             std::vector<QRectF> bars, const QString &data)
{
    auto out = std::make_shared<BarcodeSymbol>();
    out->m_matrix = matrix;
    out->m_size = size;
    out->m_bars = std::move(bars);
    out->m_data = data;
    return out;
}

bool BarcodeSymbol::placement(const QRectF &target, QPointF *origin, double *sx, double *sy) const
{
    // With an empty symbol or box there is no placement, so paint draws nothing.
    if (m_size.isEmpty() || target.isEmpty())
        return false;
    *sx = target.width() / m_size.width();
    *sy = target.height() / m_size.height();
    *origin = target.topLeft();
    // A 1-D symbol stretches each axis on its own. A matrix symbol takes the smaller scale on both
    // axes and is centred: a 20×20 symbol in a 60×40 box scales by 2 and shifts 10 units to the
    // right.
    if (m_matrix) {
        const double s = std::min(*sx, *sy);
        *origin += QPointF((target.width() - m_size.width() * s) / 2, (target.height() - m_size.height() * s) / 2);
        *sx = *sy = s;
    }
    return true;
}

void BarcodeSymbol::paint(QPainter &painter, const QRectF &target, const QColor &color) const
{
    QPointF origin;
    double sx = 0, sy = 0;
    if (!placement(target, &origin, &sx, &sy))
        return;
    // Saving and restoring leaves the caller's pen and brush as they were; no pen keeps the bars
    // from growing by an outline.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const QRectF &r : m_bars)
        painter.drawRect(QRectF(origin.x() + r.x() * sx, origin.y() + r.y() * sy, r.width() * sx, r.height() * sy));
    painter.restore();
}

} // namespace kw::report
