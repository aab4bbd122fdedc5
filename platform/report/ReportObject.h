#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

namespace kw::report {

/// The family every template names unless it chooses another. Named explicitly because, without a
/// Chinese locale, the font fallback picks Japanese glyph forms.
inline const QString kDefaultFontFamily = QStringLiteral("Noto Sans CJK SC");

/// What a report object draws.
enum class ObjectKind { Text, Line, Rectangle, Picture, Barcode, QrCode };

/// The 1-D symbologies a barcode object can carry.
enum class BarcodeType { Code128, Code39, Code93, Ean13, Ean8, UpcA, Interleaved2of5 };

/// How a line or frame is stroked (dashes are used for cut lines between tickets).
enum class LineStyle { Solid, Dash, Dot };

/// How an object's height follows its content.
enum class StretchMode {
    None,     ///< keeps its designed height
    FitText,  ///< a text grows to hold all its lines and the band grows with it
    ToBand,   ///< reaches down to the bottom of its band (cells of one row end level)
};

/// Which sides of an object carry a frame line.
enum FrameSide { FrameLeft = 0x1, FrameTop = 0x2, FrameRight = 0x4, FrameBottom = 0x8, FrameAll = 0xf };

/// A font as a template names it: the family, then a size in points.
struct FontSpec
{
    QString family = kDefaultFontFamily; ///< first family tried; CJK fallbacks follow it
    double size = 10.5;                  ///< points
    bool bold = false;                   ///< bold weight
    bool italic = false;                 ///< italic style
    bool underline = false;              ///< underlined

    bool operator==(const FontSpec &) const = default;
};

/// The lines drawn around an object (and the stroke of a line object).
struct FrameSpec
{
    int sides = 0;                 ///< FrameSide flags
    double width = 0.2;            ///< millimetres
    QColor color = QColor(Qt::black);
    LineStyle style = LineStyle::Solid;

    bool operator==(const FrameSpec &) const = default;
};

/// One drawable object of a band. Geometry is in millimetres relative to the band's top-left corner.
/// A plain value: the designer's undo commands keep copies of it.
struct ReportObject
{
    ObjectKind kind = ObjectKind::Text;
    QString name;                         ///< unique within the report, shown by the designer
    QRectF rect;                          ///< position and size in the band, mm; a line runs top-left → bottom-right
    QString text;                         ///< text with [alias."FIELD"] and system values; barcode and QR data; picture field
    FontSpec font;                        ///< text and human-readable barcode text
    QColor color = QColor(Qt::black);     ///< text colour
    QColor fill;                          ///< background; invalid means none
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    bool wordWrap = true;                 ///< break long text into lines
    StretchMode stretch = StretchMode::None;
    FrameSpec frame;                      ///< frame lines; for a line object its stroke
    QString file;                         ///< picture from a file, relative to the template's folder
    bool keepAspect = true;               ///< picture keeps its proportions
    BarcodeType barcode = BarcodeType::Code128;
    bool showText = true;                 ///< barcode prints its data below the bars

    bool operator==(const ReportObject &) const = default;
};

} // namespace kw::report
