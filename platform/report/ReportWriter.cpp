/*
 * Serializes a Report into the XML template tree that ReportReader reads, and saves it to disk.
 * toXml writes the top element, the datasets and print settings, then hands each page to
 * writePage, each band to writeBand and each object to writeObject, while small helpers turn
 * numbers, colours, flags and enums into attribute text. Band and object attributes are compared
 * with a default-constructed Band or ReportObject and left out when equal, while geometry, kinds
 * and heights are always written. save wraps toXml in a QSaveFile, so the target is replaced only
 * once the whole text is committed.
 */
#include "ReportWriter.h"

#include "ReportFormat.h"

#include <QLocale>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace kw::report {

namespace {

// Shortest text that reads back as the same double: 12.5 gives "12.5" and 210.0 gives "210".
QString num(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString boolText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// An opaque colour drops the alpha byte, so opaque red gives "#ff0000"; red at alpha 128 gives
// "#80ff0000", with alpha first.
QString colorText(const QColor &c)
{
    return c.name(c.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

// One letter per set side in the fixed order l, t, r, b, so left plus bottom gives "lb"; no sides
// gives an empty string.
QString frameSidesText(int sides)
{
    QString s;
    if (sides & FrameLeft) s += QLatin1Char('l');
    if (sides & FrameTop) s += QLatin1Char('t');
    if (sides & FrameRight) s += QLatin1Char('r');
    if (sides & FrameBottom) s += QLatin1Char('b');
    return s;
}

QString lineStyleText(LineStyle s)
{
    switch (s) {
    case LineStyle::Solid: return QStringLiteral("solid");
    case LineStyle::Dash: return QStringLiteral("dash");
    case LineStyle::Dot: return QStringLiteral("dot");
    }
    return {};
}

// The tests run in this order, so when several horizontal flags are set, centre wins over right
// and right over justify; AlignLeft or no horizontal flag falls through to "left".
QString hAlignText(Qt::Alignment a)
{
    if (a & Qt::AlignHCenter) return QStringLiteral("center");
    if (a & Qt::AlignRight) return QStringLiteral("right");
    if (a & Qt::AlignJustify) return QStringLiteral("justify");
    return QStringLiteral("left");
}

// AlignVCenter is tested before AlignBottom; AlignTop or no vertical flag gives "top".
QString vAlignText(Qt::Alignment a)
{
    if (a & Qt::AlignVCenter) return QStringLiteral("center");
    if (a & Qt::AlignBottom) return QStringLiteral("bottom");
    return QStringLiteral("top");
}

QString stretchText(StretchMode m)
{
    switch (m) {
    case StretchMode::None: return QStringLiteral("none");
    case StretchMode::FitText: return QStringLiteral("text");
    case StretchMode::ToBand: return QStringLiteral("band");
    }
    return {};
}

void writeObject(QXmlStreamWriter &w, const ReportObject &o)
{
    // A default-constructed object is the baseline: each optional attribute below is written only
    // when it differs from it, so an attribute absent from the file stands for this default.
    const ReportObject d;
    w.writeStartElement(format::objectElementName(o.kind));
    if (!o.name.isEmpty()) w.writeAttribute(QStringLiteral("name"), o.name);
    // Geometry is written whatever its value, so every object element carries x, y, w and h.
    w.writeAttribute(QStringLiteral("x"), num(o.rect.x()));
    w.writeAttribute(QStringLiteral("y"), num(o.rect.y()));
    w.writeAttribute(QStringLiteral("w"), num(o.rect.width()));
    w.writeAttribute(QStringLiteral("h"), num(o.rect.height()));
    if (o.font.family != d.font.family) w.writeAttribute(QStringLiteral("font"), o.font.family);
    if (o.font.size != d.font.size) w.writeAttribute(QStringLiteral("size"), num(o.font.size));
    // These style flags are written only when set, and then as "true"; a cleared flag leaves no
    // attribute.
    if (o.font.bold) w.writeAttribute(QStringLiteral("bold"), boolText(true));
    if (o.font.italic) w.writeAttribute(QStringLiteral("italic"), boolText(true));
    if (o.font.underline) w.writeAttribute(QStringLiteral("underline"), boolText(true));
    if (o.color != d.color) w.writeAttribute(QStringLiteral("color"), colorText(o.color));
    // An invalid QColor means no fill, so this attribute is left out instead of being compared
    // with the default.
    if (o.fill.isValid()) w.writeAttribute(QStringLiteral("fill"), colorText(o.fill));
    // Horizontal and vertical alignment are compared separately through their masks, so changing
    // only the vertical part writes just valign.
    if ((o.alignment & Qt::AlignHorizontal_Mask) != (d.alignment & Qt::AlignHorizontal_Mask))
        w.writeAttribute(QStringLiteral("halign"), hAlignText(o.alignment));
    if ((o.alignment & Qt::AlignVertical_Mask) != (d.alignment & Qt::AlignVertical_Mask))
        w.writeAttribute(QStringLiteral("valign"), vAlignText(o.alignment));
    if (o.wordWrap != d.wordWrap) w.writeAttribute(QStringLiteral("wrap"), boolText(o.wordWrap));
    if (o.stretch != d.stretch) w.writeAttribute(QStringLiteral("stretch"), stretchText(o.stretch));
    if (o.frame.sides != d.frame.sides) w.writeAttribute(QStringLiteral("frame"), frameSidesText(o.frame.sides));
    if (o.frame.width != d.frame.width) w.writeAttribute(QStringLiteral("frameWidth"), num(o.frame.width));
    if (o.frame.color != d.frame.color) w.writeAttribute(QStringLiteral("frameColor"), colorText(o.frame.color));
    if (o.frame.style != d.frame.style) w.writeAttribute(QStringLiteral("frameStyle"), lineStyleText(o.frame.style));
    if (!o.file.isEmpty()) w.writeAttribute(QStringLiteral("file"), o.file);
    if (o.keepAspect != d.keepAspect) w.writeAttribute(QStringLiteral("keepAspect"), boolText(o.keepAspect));
    // The barcode type is written for every barcode, even when it equals the default.
    if (o.kind == ObjectKind::Barcode) w.writeAttribute(QStringLiteral("type"), format::barcodeTypeName(o.barcode));
    if (o.showText != d.showText) w.writeAttribute(QStringLiteral("showText"), boolText(o.showText));
    // Content goes last because QXmlStreamWriter accepts attributes only before the element's
    // character data; the writer also escapes markup characters in the text.
    if (!o.text.isEmpty()) w.writeCharacters(o.text);
    w.writeEndElement();
}

void writeBand(QXmlStreamWriter &w, const Band &b)
{
    const Band d;
    w.writeStartElement(QStringLiteral("band"));
    // Kind and height are always written; the other attributes appear only when they differ from a
    // default Band or, for flags, when set.
    w.writeAttribute(QStringLiteral("kind"), bandKindName(b.kind));
    if (!b.name.isEmpty()) w.writeAttribute(QStringLiteral("name"), b.name);
    w.writeAttribute(QStringLiteral("height"), num(b.height));
    if (!b.child.isEmpty()) w.writeAttribute(QStringLiteral("child"), b.child);
    if (b.startNewPage) w.writeAttribute(QStringLiteral("startNewPage"), boolText(true));
    if (!b.alias.isEmpty()) w.writeAttribute(QStringLiteral("alias"), b.alias);
    if (b.rowCount != d.rowCount) w.writeAttribute(QStringLiteral("rowCount"), QString::number(b.rowCount));
    if (b.columns != d.columns) w.writeAttribute(QStringLiteral("columns"), QString::number(b.columns));
    if (b.columnWidth != d.columnWidth) w.writeAttribute(QStringLiteral("columnWidth"), num(b.columnWidth));
    if (b.columnGap != d.columnGap) w.writeAttribute(QStringLiteral("columnGap"), num(b.columnGap));
    if (b.fill != d.fill) w.writeAttribute(QStringLiteral("fill"), QStringLiteral("down"));
    if (!b.condition.isEmpty()) w.writeAttribute(QStringLiteral("condition"), b.condition);
    if (b.reprintOnNewPage) w.writeAttribute(QStringLiteral("reprint"), boolText(true));
    if (b.keepTogether) w.writeAttribute(QStringLiteral("keepTogether"), boolText(true));
    // These two flags are written only when turned off, and then as "false".
    if (!b.printOnFirstPage) w.writeAttribute(QStringLiteral("firstPage"), boolText(false));
    if (!b.printOnLastPage) w.writeAttribute(QStringLiteral("lastPage"), boolText(false));
    // Objects are written in list order, and that order becomes element order in the file.
    for (const ReportObject &o : b.objects)
        writeObject(w, o);
    w.writeEndElement();
}

void writePage(QXmlStreamWriter &w, const ReportPage &p)
{
    w.writeStartElement(QStringLiteral("page"));
    if (!p.name.isEmpty()) w.writeAttribute(QStringLiteral("name"), p.name);
    // Paper size, orientation and all four margins are always written.
    w.writeAttribute(QStringLiteral("width"), num(p.paper.width()));
    w.writeAttribute(QStringLiteral("height"), num(p.paper.height()));
    w.writeAttribute(QStringLiteral("orientation"), p.orientation == Orientation::Landscape
                                                        ? QStringLiteral("landscape") : QStringLiteral("portrait"));
    w.writeAttribute(QStringLiteral("left"), num(p.margins.left()));
    w.writeAttribute(QStringLiteral("top"), num(p.margins.top()));
    w.writeAttribute(QStringLiteral("right"), num(p.margins.right()));
    w.writeAttribute(QStringLiteral("bottom"), num(p.margins.bottom()));
    // Columns and gap are compared with the literal values 1 and 0, not with a default page.
    if (p.columns != 1) w.writeAttribute(QStringLiteral("columns"), QString::number(p.columns));
    if (p.columnGap != 0) w.writeAttribute(QStringLiteral("columnGap"), num(p.columnGap));
    for (const Band &b : p.bands)
        writeBand(w, b);
    w.writeEndElement();
}

QString duplexText(Duplex d)
{
    switch (d) {
    case Duplex::None: return QStringLiteral("none");
    case Duplex::LongSide: return QStringLiteral("long");
    case Duplex::ShortSide: return QStringLiteral("short");
    }
    return {};
}

} // namespace

QByteArray ReportWriter::toXml(const Report &report)
{
    QByteArray out;
    // With a QByteArray as target, QXmlStreamWriter encodes UTF-8; auto-formatting with a
    // two-space indent puts each element on its own indented line.
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(2);
    w.writeStartDocument();
    w.writeStartElement(format::kTopElement);
    w.writeAttribute(QStringLiteral("version"), QString::number(format::kVersion));
    if (!report.title.isEmpty()) w.writeAttribute(QStringLiteral("title"), report.title);

    // The datasets element is written even when there are no aliases.
    w.writeStartElement(QStringLiteral("datasets"));
    for (const QString &alias : report.aliases) {
        w.writeEmptyElement(QStringLiteral("dataset"));
        w.writeAttribute(QStringLiteral("alias"), alias);
    }
    w.writeEndElement();

    const PrintSettings &p = report.print;
    // writeEmptyElement followed by writeAttribute puts the attributes on that empty element;
    // dialog, duplex and copies are always written, while range and printer appear only when set.
    w.writeEmptyElement(QStringLiteral("print"));
    w.writeAttribute(QStringLiteral("dialog"), boolText(p.showDialog));
    w.writeAttribute(QStringLiteral("duplex"), duplexText(p.duplex));
    if (!p.pageRange.isEmpty()) w.writeAttribute(QStringLiteral("range"), p.pageRange);
    w.writeAttribute(QStringLiteral("copies"), QString::number(p.copies));
    if (!p.printerName.isEmpty()) w.writeAttribute(QStringLiteral("printer"), p.printerName);

    // Pages follow datasets and print, in report order; the writeEndElement after the loop closes
    // the top element.
    for (const ReportPage &page : report.pages)
        writePage(w, page);
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

bool ReportWriter::save(const Report &report, const QString &path, QString *error)
{
    // QSaveFile writes to a temporary file, and commit renames it over path, so a failure at any
    // step leaves an existing file unchanged.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        // error may be null, in which case the reason is dropped.
        if (error) *error = file.errorString();
        return false;
    }
    // The return of write is not checked: QSaveFile records a write error, and commit then
    // discards the temporary file and returns false.
    file.write(toXml(report));
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace kw::report
