/*
 * Paints exam admission tickets with QPainter into a PDF held in memory, six to an A4 page in two
 * columns of three, ticket i drawn from ticketRow(i). Coordinates are millimetres, scaled from the
 * writer's 1200 dots per inch. Text is drawn on a further hundredth-scale grid so that font sizes
 * keep two decimals. Each ticket gets a dashed cut line, a framed card, label and value lines, and
 * a Code 128 barcode of its ticket number built from zint's vector output.
 */
#include "DirectTickets.h"

#include "TicketRows.h"

#include <QBuffer>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <zint.h>

#include <cmath>

namespace kw::bench {

namespace {

// Cell grid in millimetres: 10 + 2 × 95 = 200 across and 10 + 3 × 92.5 = 287.5 down, inside the
// 210 by 297 page.
constexpr double kLeft = 10, kTop = 10, kCellW = 95, kCellH = 92.5;
constexpr int kPerRow = 2, kRows = 3;

QFont font(double points, bool bold)
{
    QFont f;
    f.setFamilies({QStringLiteral("Noto Sans CJK SC")});
    // Points to millimetres, times 100 for text()'s grid: 11 pt is 11 × 25.4 / 72 ≈ 3.88 mm, so
    // the pixel size is 388.
    f.setPixelSize(int(std::lround(points * 25.4 / 72 * 100)));
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

void text(QPainter &p, double x, double y, double w, double h, const QFont &f, int flags, const QString &s)
{
    p.save();
    // Drawing in hundredths of a millimetre lets an integer pixel font size carry two decimals;
    // the rectangle is multiplied by 100 to match.
    p.scale(0.01, 0.01);
    p.setFont(f);
    p.drawText(QRectF(x * 100, y * 100, w * 100, h * 100), flags, s);
    p.restore();
}

void barcode(QPainter &p, const QRectF &box, const QString &data, const QFont &f)
{
    zint_symbol *sym = ZBarcode_Create();
    sym->symbology = BARCODE_CODE128;
    sym->show_hrt = 0;
    sym->output_options = BARCODE_QUIET_ZONES;
    sym->height = 40;
    const QByteArray utf8 = data.toUtf8();
    // Bars are drawn only when the result is below ZINT_ERROR, that is, success or a warning;
    // otherwise nothing appears, but the symbol is still freed.
    if (ZBarcode_Encode_and_Buffer_Vector(sym, reinterpret_cast<const unsigned char *>(utf8.constData()), int(utf8.size()), 0) < ZINT_ERROR) {
        const double textH = 4;
        const QRectF bars(box.x(), box.y(), box.width(), box.height() - textH - 0.5);
        // Maps zint's vector units onto the bar area. The 4.5 mm left underneath holds the ticket
        // number, drawn separately because show_hrt is off.
        const double sx = bars.width() / sym->vector->width, sy = bars.height() / sym->vector->height;
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (zint_vector_rect *r = sym->vector->rectangles; r; r = r->next)
            p.drawRect(QRectF(bars.x() + r->x * sx, bars.y() + r->y * sy, r->width * sx, r->height * sy));
        p.restore();
        text(p, box.x(), box.bottom() - textH, box.width(), textH, f, Qt::AlignHCenter | Qt::AlignTop, data);
    }
    ZBarcode_Delete(sym);
}

} // namespace

QByteArray directTicketsPdf(int count)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(1200);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QSizeF(210, 297), QPageSize::Millimeter));
    QPainter p(&writer);
    p.scale(1200 / 25.4, 1200 / 25.4);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont title = font(18, true), sub = font(9, false), label = font(10.5, false), value = font(11, false),
                valueBold = font(11, true), small = font(7.5, false), code = font(8, false);
    QPen cut(QColor(0x80, 0x80, 0x80));
    cut.setWidthF(0.2);
    cut.setDashPattern({15, 7.5});
    QPen border(Qt::black);
    border.setWidthF(0.4);
    QPen thin(Qt::black);
    thin.setWidthF(0.3);
    const int vc = Qt::AlignVCenter | Qt::AlignLeft;
    for (int i = 0; i < count; ++i) {
        const int slot = i % (kPerRow * kRows);
        // Every seventh ticket opens a page: i = 6 gives slot 0 on page two.
        if (i > 0 && slot == 0)
            writer.newPage();
        // Slot 3 sits in column 1, row 1: x = 10 + 95 = 105 and y = 10 + 92.5 = 102.5.
        const double x = kLeft + (slot % kPerRow) * kCellW, y = kTop + (slot / kPerRow) * kCellH;
        const TicketRow r = ticketRow(i);
        p.setPen(cut);
        p.drawRect(QRectF(x, y, kCellW, kCellH));
        p.setPen(border);
        p.drawRect(QRectF(x + 4, y + 4, 87, 84.5));
        p.setPen(thin);
        p.drawLine(QPointF(x + 8, y + 21.5), QPointF(x + 87, y + 21.5));
        p.setPen(Qt::black);
        text(p, x + 4, y + 6, 87, 9, title, Qt::AlignCenter, QStringLiteral("准考证"));
        text(p, x + 4, y + 15, 87, 5, sub, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("新城区教育质量监测 · 25日"));
        const QString labels[] = {QStringLiteral("学　　校："), QStringLiteral("姓　　名："), QStringLiteral("班　　级："),
                                  QStringLiteral("准考证号："), QStringLiteral("考　　场："), QStringLiteral("考试日期：")};
        const QString values[] = {r.school, r.name, r.className, r.kh, r.room, QStringLiteral("25日")};
        for (int row = 0; row < 6; ++row) {
            const double ry = y + 24 + row * 6.5;
            text(p, x + 9, ry, 18, 6.5, label, vc, labels[row]);
            // Rows 1 and 4 share their line with the gender and seat labels at x + 60, so their
            // values get 33 mm instead of 60. Name and ticket number are bold.
            text(p, x + 28, ry, row == 1 || row == 4 ? 33 : 60, 6.5, row == 1 || row == 3 ? valueBold : value, vc, values[row]);
        }
        text(p, x + 60, y + 30.5, 15, 6.5, label, vc, QStringLiteral("性别："));
        text(p, x + 75, y + 30.5, 13, 6.5, value, vc, r.gender);
        text(p, x + 60, y + 50, 15, 6.5, label, vc, QStringLiteral("座位号："));
        text(p, x + 75, y + 50, 13, 6.5, value, vc, r.seat);
        barcode(p, QRectF(x + 9, y + 63.5, 56, 13), r.kh, code);
        text(p, x + 9, y + 77, 78, 10.5, small, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
             QStringLiteral("注意：凭本证和学生证入场，对号入座；开考 15 分钟后不得入场；请妥善保管本证，不得涂改、折叠。"));
    }
    // Ending the painter completes the PDF in the buffer before its bytes are returned.
    p.end();
    return bytes;
}

} // namespace kw::bench
