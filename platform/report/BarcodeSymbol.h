#pragma once

#include "ReportObject.h"

#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

class QPainter;

namespace kw::report {

/// An encoded 1-D barcode or QR code as zint's vector output gives it: dark rectangles in symbol
/// units (quiet zones included), drawn scaled into any rectangle so it stays sharp at every
/// resolution. Immutable once encoded; prepared pages share it.
class BarcodeSymbol
{
public:
    /// Encodes \a data as \a type (a 1-D barcode), or as a QR code when \a qr is set (UTF-8 with
    /// ECI 26, so Chinese reads back as Chinese). Null with \a error filled when zint refuses the data.
    static std::shared_ptr<const BarcodeSymbol> encode(bool qr, BarcodeType type, const QString &data,
                                                       QString *error);

    /// A symbol already encoded: \a bars in symbol units within \a size, as a saved prepared report
    /// keeps them (pages read back print the same bars without encoding again).
    static std::shared_ptr<const BarcodeSymbol> fromBars(bool matrix, const QSizeF &size, std::vector<QRectF> bars,
                                                         const QString &data);

    /// True for a QR code (drawn square, centred); false for a 1-D barcode (stretched to its box).
    bool isMatrix() const { return m_matrix; }
    /// Size of the whole symbol in symbol units.
    QSizeF size() const { return m_size; }
    /// The dark rectangles, in symbol units.
    const std::vector<QRectF> &bars() const { return m_bars; }
    /// The encoded data as text (printed below a 1-D barcode).
    const QString &data() const { return m_data; }
    /// Draws the dark rectangles into \a target with \a color: a QR code keeps its square shape and
    /// is centred, a 1-D barcode fills the box.
    void paint(QPainter &painter, const QRectF &target, const QColor &color) const;
    /// The bars as paint() places them in \a target: a bar's rectangle r lands at \a origin plus r
    /// scaled by \a sx and \a sy. False when nothing would be drawn.
    bool placement(const QRectF &target, QPointF *origin, double *sx, double *sy) const;

private:
    bool m_matrix = false;
    QSizeF m_size;
    std::vector<QRectF> m_bars;
    QString m_data;
};

} // namespace kw::report
