#pragma once

#include "BarcodeSymbol.h"
#include "PrintSettings.h"
#include "ReportObject.h"

#include <QImage>
#include <QSizeF>
#include <QStringList>

#include <memory>
#include <vector>

namespace kw::report {

struct PageDrawing;

/// One object as it lands on a page: position in page millimetres and everything evaluated.
struct PreparedItem
{
    ObjectKind kind = ObjectKind::Text;
    QRectF rect;                                  ///< mm from the paper's top-left corner
    QString text;                                 ///< text of a text object
    FontSpec font;
    QColor color = QColor(Qt::black);
    QColor fill;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    bool wordWrap = true;
    FrameSpec frame;
    std::shared_ptr<const BarcodeSymbol> symbol;  ///< barcode and QR code (null when the data was refused)
    bool showText = true;                         ///< barcode: print its data below the bars
    QImage image;                                 ///< picture
    bool keepAspect = true;
};

/// One prepared page.
struct PreparedPage
{
    PreparedPage() = default;
    PreparedPage(const QSizeF &paper, std::vector<PreparedItem> objects = {}) : size(paper), items(std::move(objects)) {}

    QSizeF size;                      ///< paper as printed, mm
    std::vector<PreparedItem> items;  ///< in drawing order
    /// The page's drawing steps (PageDrawing::of), made when the page is first drawn, once its items
    /// are final; shared by the copies of the page.
    mutable std::shared_ptr<const PageDrawing> drawing;

    /// Forgets the drawing steps after the items were changed in place (text edited in the preview,
    /// the page scaled onto its paper), so every back end draws the items as they are now.
    void itemsChanged() { drawing.reset(); }
};

/// One entry of the report's outline: a group header where it landed.
struct OutlineEntry
{
    QString text;    ///< the group's value, as the header's condition gave it
    int level = 0;   ///< 0 for the outermost group of its data band
    int page = 0;    ///< index of the page the header starts
    double y = 0;    ///< mm from the paper's top edge to the header's top

    bool operator==(const OutlineEntry &) const = default;
};

/// The outcome of preparing a report: pages to draw, and every error the engine listed. A report
/// that could not be prepared (a missing or unconnected dataset, a failure while reading data) has
/// failed set and no pages.
struct PreparedReport
{
    QString title;
    QString subject;       ///< whom the pages are for (the school), for the PDF's document information
    PrintSettings print;
    std::vector<PreparedPage> pages;
    std::vector<OutlineEntry> outline;  ///< group headers in the order they were placed
    QStringList errors;    ///< the engine's own messages, each once, in the order found
    bool failed = false;

    /// The listed errors as one message, or an empty text.
    QString errorText() const { return errors.join(QLatin1Char('\n')); }
};

} // namespace kw::report
