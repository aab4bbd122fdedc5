#include "ReportPainter.h"

#include "ReportFonts.h"

#include <QPaintDevice>
#include <QPainter>

namespace kw::report {

namespace {

// Space between a barcode's bars and its text line, mm.
constexpr double kBarcodeTextGapMm = 0.5;

QPen framePen(const FrameSpec &frame)
{
    QPen pen(frame.color);
    pen.setWidthF(frame.width);
    pen.setCapStyle(Qt::FlatCap);
    // A pen's dashes are in line widths; frames keep theirs in mm.
    const double w = frame.width > 0 ? frame.width : 0.1;
    QList<double> pattern = ReportPainter::dashMm(frame.style);
    if (!pattern.isEmpty()) {
        for (double &d : pattern)
            d /= w;
        pen.setDashPattern(pattern);
    }
    return pen;
}

void drawFrame(QPainter &p, const PreparedItem &it)
{
    const int sides = it.frame.sides;
    if (!sides || it.frame.width <= 0)
        return;
    p.setPen(framePen(it.frame));
    p.setBrush(Qt::NoBrush);
    const QRectF &r = it.rect;
    if (sides == FrameAll) {
        p.drawRect(r);
        return;
    }
    if (sides & FrameLeft) p.drawLine(r.topLeft(), r.bottomLeft());
    if (sides & FrameTop) p.drawLine(r.topLeft(), r.topRight());
    if (sides & FrameRight) p.drawLine(r.topRight(), r.bottomRight());
    if (sides & FrameBottom) p.drawLine(r.bottomLeft(), r.bottomRight());
}

void drawText(QPainter &p, const QRectF &rect, const FontSpec &font, const QColor &color, Qt::Alignment alignment,
              bool wordWrap, const QString &text)
{
    if (text.isEmpty())
        return;
    // Text is laid out in 1/100 mm, the unit its font is sized in (see ReportFonts).
    const double k = ReportFonts::kUnitsPerMm;
    p.save();
    p.scale(1 / k, 1 / k);
    p.setFont(ReportFonts::font(font));
    p.setPen(color);
    p.drawText(QRectF(rect.x() * k, rect.y() * k, rect.width() * k, rect.height() * k),
               ReportFonts::textFlags(alignment, wordWrap), text);
    p.restore();
}

void drawBarcode(QPainter &p, const PreparedItem &it)
{
    if (!it.symbol)
        return;
    QRectF bars, text;
    ReportPainter::barcodeParts(it, &bars, &text);
    if (!text.isEmpty())
        drawText(p, text, it.font, it.color, Qt::AlignHCenter | Qt::AlignTop, false, it.symbol->data());
    it.symbol->paint(p, bars, it.color);
}

void drawPicture(QPainter &p, const PreparedItem &it)
{
    if (it.image.isNull())
        return;
    p.drawImage(ReportPainter::pictureRect(it), it.image);
}

} // namespace

QRectF ReportPainter::pictureRect(const PreparedItem &it)
{
    if (!it.keepAspect || it.image.isNull())
        return it.rect;
    const QSizeF fitted = QSizeF(it.image.size()).scaled(it.rect.size(), Qt::KeepAspectRatio);
    return QRectF(it.rect.x() + (it.rect.width() - fitted.width()) / 2, it.rect.y() + (it.rect.height() - fitted.height()) / 2,
                  fitted.width(), fitted.height());
}

void ReportPainter::barcodeParts(const PreparedItem &it, QRectF *bars, QRectF *text)
{
    *bars = it.rect;
    *text = QRectF();
    if (!it.symbol || it.symbol->isMatrix() || !it.showText)
        return;
    const double textHeight = ReportFonts::textHeight(it.font, it.symbol->data(), it.rect.width(), false);
    bars->setHeight(std::max(0.0, it.rect.height() - textHeight - kBarcodeTextGapMm));
    *text = QRectF(it.rect.left(), it.rect.bottom() - textHeight, it.rect.width(), textHeight);
}

QList<double> ReportPainter::dashMm(LineStyle style)
{
    // Fixed lengths, so cut lines look the same at any line width.
    switch (style) {
    case LineStyle::Solid: break;
    case LineStyle::Dash: return {3.0, 1.5};
    case LineStyle::Dot: return {0.4, 0.8};
    }
    return {};
}

QSizeF ReportPainter::pageSize(int index) const
{
    return m_report.pages.at(size_t(index)).size;
}

void ReportPainter::scaleToMillimetres(QPainter &painter)
{
    const QPaintDevice *device = painter.device();
    painter.scale(device->logicalDpiX() / 25.4, device->logicalDpiY() / 25.4);
}

void ReportPainter::paintItem(const PreparedItem &it, QPainter &painter)
{
    if (it.fill.isValid() && it.kind != ObjectKind::Line)
        painter.fillRect(it.rect, it.fill);
    switch (it.kind) {
    case ObjectKind::Text:
        drawText(painter, it.rect, it.font, it.color, it.alignment, it.wordWrap, it.text);
        drawFrame(painter, it);
        break;
    case ObjectKind::Line:
        if (it.frame.width > 0) {
            painter.setPen(framePen(it.frame));
            painter.drawLine(it.rect.topLeft(), it.rect.bottomRight());
        }
        break;
    case ObjectKind::Rectangle:
        drawFrame(painter, it);
        break;
    case ObjectKind::Picture:
        drawPicture(painter, it);
        drawFrame(painter, it);
        break;
    case ObjectKind::Barcode:
    case ObjectKind::QrCode:
        drawBarcode(painter, it);
        drawFrame(painter, it);
        break;
    }
}

void ReportPainter::paintPage(int index, QPainter &painter) const
{
    const PreparedPage &page = m_report.pages.at(size_t(index));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const PreparedItem &it : page.items)
        paintItem(it, painter);
    painter.restore();
}

} // namespace kw::report
