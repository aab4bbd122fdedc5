/*
 * Builds the designer's graphics scene from the model, in millimetres with the paper's top-left
 * corner at the origin. It holds a paper item, one item per band and one per object. rebuild runs
 * on every model change: it recomputes each band's top edge, stacking bands from the top margin
 * with kBandGap between them, and recreates all items. Items keep only a band index or ObjectRef
 * and read the model when painted, and the geometry queries use the cached band tops. Objects are
 * drawn through ReportPainter from a PreparedItem, with barcode symbols and pictures cached per
 * scene.
 */
#include "DesignScene.h"

#include "BarcodeSymbol.h"
#include "DesignEditor.h"
#include "Expression.h"
#include "ReportPainter.h"

#include <QDir>
#include <QGraphicsItem>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <cmath>

namespace kw::report {

namespace {

const QColor kSelection(0, 120, 215);
const QColor kBandLine(150, 170, 200);
const QColor kBandTint(245, 248, 253);
const QColor kGuide(190, 205, 230);

// Grab handles are drawn at this many pixels whatever the zoom.
constexpr double kHandlePixels = 7;

// Scale of the painter's transform, in device pixels per scene millimetre; floored so divisions by
// it stay finite.
double pixelsPerMm(const QPainter *painter)
{
    return std::max(0.01, QStyleOptionGraphicsItem::levelOfDetailFromTransform(painter->worldTransform()));
}

// Builds a translated kind label, then adds optional lines for the data alias and column count,
// and a last line with the height to one decimal.
QString bandCaption(const Band &band)
{
    QString kind;
    switch (band.kind) {
    case BandKind::ReportTitle: kind = QObject::tr("报表标题"); break;
    case BandKind::PageHeader: kind = QObject::tr("页眉"); break;
    case BandKind::ColumnHeader: kind = QObject::tr("栏头"); break;
    case BandKind::DataHeader: kind = QObject::tr("数据头"); break;
    case BandKind::MasterData: kind = QObject::tr("主数据"); break;
    case BandKind::GroupHeader: kind = QObject::tr("分组头"); break;
    case BandKind::GroupFooter: kind = QObject::tr("分组尾"); break;
    case BandKind::DataFooter: kind = QObject::tr("数据尾"); break;
    case BandKind::ColumnFooter: kind = QObject::tr("栏尾"); break;
    case BandKind::PageFooter: kind = QObject::tr("页脚"); break;
    case BandKind::ReportSummary: kind = QObject::tr("报表合计"); break;
    case BandKind::Child: kind = QObject::tr("子区块"); break;
    case BandKind::Overlay: kind = QObject::tr("叠加层"); break;
    }
    // Kind and name first, on one line, so a band only a few millimetres high still shows what it is.
    QString text = kind;
    if (!band.name.isEmpty())
        text += QLatin1Char(' ') + band.name;
    if (!band.alias.isEmpty())
        text += QLatin1Char('\n') + QObject::tr("数据：%1").arg(band.alias);
    if (band.columns > 1)
        text += QLatin1Char('\n') + QObject::tr("每行 %1 个").arg(band.columns);
    text += QLatin1Char('\n') + QObject::tr("高 %1 mm").arg(band.height, 0, 'f', 1);
    return text;
}

// Draws \a text at a fixed size in millimetres (captions and placeholders, not report text).
void drawLabel(QPainter *p, const QRectF &rect, const QString &text, const QColor &color, double sizeMm, int flags)
{
    p->save();
    const double k = 10; // lay the label out in 1/10 mm so small sizes keep their shape
    p->scale(1 / k, 1 / k);
    QFont f(kDefaultFontFamily);
    // Pixel size in tenths of a millimetre, at least 1: 2.6 mm becomes 26.
    f.setPixelSize(std::max(1, int(sizeMm * k)));
    p->setFont(f);
    p->setPen(color);
    p->drawText(QRectF(rect.x() * k, rect.y() * k, rect.width() * k, rect.height() * k), flags, text);
    p->restore();
}

// The paper with its margins and the grid.
class PageItem : public QGraphicsItem
{
public:
    explicit PageItem(const DesignScene &scene) : m_scene(scene) { setZValue(0); }

    QRectF boundingRect() const override
    {
        const QSizeF size = m_scene.editor().model().page().pageSize();
        // One millimetre of slack at the top-left and more at the bottom-right covers the border
        // and the 0.8 mm shadow.
        return QRectF(-1, -1, size.width() + 3, size.height() + 3);
    }

    void paint(QPainter *p, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        const ReportPage &page = m_scene.editor().model().page();
        const QRectF paper(QPointF(0, 0), page.pageSize());
        p->fillRect(paper.translated(0.8, 0.8), QColor(0, 0, 0, 40));
        p->fillRect(paper, Qt::white);
        QPen border(QColor(160, 160, 160));
        // Cosmetic pens stay one pixel wide at any zoom.
        border.setCosmetic(true);
        p->setPen(border);
        p->drawRect(paper);
        QPen guide(kGuide);
        guide.setCosmetic(true);
        guide.setStyle(Qt::DashLine);
        p->setPen(guide);
        p->drawRect(paper.marginsRemoved(page.margins));

        // Grid points every grid step inside the bands, when they are far enough apart to help.
        const double step = m_scene.editor().gridStep();
        const double ppm = pixelsPerMm(p);
        double drawn = step;
        // Widens the dot spacing by fives until dots are at least 8 px apart. A 1 mm step at 1.5
        // px/mm gives 5 mm (7.5 px), then 25 mm.
        while (drawn * ppm < 8)
            drawn *= 5;
        QPen dot(QColor(200, 200, 200));
        dot.setCosmetic(true);
        dot.setWidthF(1);
        p->setPen(dot);
        const DesignModel &model = m_scene.editor().model();
        for (int b = 0; b < model.bandCount(); ++b) {
            const QRectF r = m_scene.bandRect(b);
            QList<QPointF> points;
            // The small epsilon lets the last dot land on the far edge despite accumulated
            // rounding.
            for (double y = 0; y <= r.height() + 1e-6; y += drawn)
                for (double x = 0; x <= r.width() + 1e-6; x += drawn)
                    points.push_back(r.topLeft() + QPointF(x, y));
            p->drawPoints(points.constData(), int(points.size()));
        }
    }

private:
    const DesignScene &m_scene;
};

// One band: its cells, its caption in the strip left of the paper, and the other cells of an N-up band
// with the first cell's objects drawn faintly, so the page reads as it will print.
class BandItem : public QGraphicsItem
{
public:
    BandItem(const DesignScene &scene, int band) : m_scene(scene), m_band(band) { setZValue(1); }

    QRectF boundingRect() const override
    {
        const QRectF r = m_scene.bandRect(m_band);
        const double right = m_scene.editor().model().page().pageSize().width();
        // Covers the caption strip left of the paper and the gap above the band, out to the
        // paper's right edge.
        return QRectF(-DesignScene::kCaptionWidth - 1, r.top() - DesignScene::kBandGap,
                      right + DesignScene::kCaptionWidth + 2, r.height() + DesignScene::kBandGap + 1);
    }

    void paint(QPainter *p, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        const DesignModel &model = m_scene.editor().model();
        const Band &band = model.band(m_band);
        const QRectF cell = m_scene.bandRect(m_band);
        // The band shows as selected only while no object is selected.
        const bool selected = m_scene.editor().selectedBand() == m_band && m_scene.editor().selection().isEmpty();

        int cells = 1;
        double pitch = 0;
        if (band.kind == BandKind::MasterData && band.columns > 1) {
            cells = band.columns;
            // Each further cell starts one cell width plus the gap to the right of the one before.
            pitch = model.bandWidth(m_band) + band.columnGap;
        }
        for (int c = 0; c < cells; ++c) {
            const QRectF r = cell.translated(c * pitch, 0);
            p->fillRect(r, c == 0 ? kBandTint : QColor(250, 250, 250));
            QPen pen(selected ? kSelection : kBandLine);
            pen.setCosmetic(true);
            pen.setStyle(c == 0 ? Qt::SolidLine : Qt::DotLine);
            pen.setWidthF(selected ? 2 : 1);
            p->setPen(pen);
            p->drawRect(r);
            // The first cell's objects are drawn by their own ObjectItems, so only the later cells
            // paint copies.
            if (c == 0)
                continue;
            p->save();
            p->setOpacity(0.3);
            for (const ReportObject &o : band.objects)
                ReportPainter::paintItem(m_scene.drawable(o, r.topLeft()), *p);
            p->restore();
            drawLabel(p, r.adjusted(1, 1, -1, -1), QObject::tr("（同左，每条记录一格）"), QColor(120, 120, 120), 2.6,
                      Qt::AlignRight | Qt::AlignBottom);
        }

        // The caption strip, and the band's name where the gap above it leaves room.
        const QRectF strip(-DesignScene::kCaptionWidth, cell.top(), DesignScene::kCaptionWidth - 2, cell.height());
        p->fillRect(strip, selected ? QColor(220, 234, 250) : QColor(236, 240, 246));
        drawLabel(p, strip.adjusted(1.5, 1, -1, -1), bandCaption(band), QColor(50, 60, 80), 3.0,
                  Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
        // The grip on the lower edge that sets the band's height.
        QPen grip(kBandLine);
        grip.setCosmetic(true);
        grip.setWidthF(3);
        p->setPen(grip);
        // Drawn on the band's bottom edge, where hitTest reports a BandEdge.
        p->drawLine(QPointF(strip.left(), cell.bottom()), QPointF(strip.right(), cell.bottom()));
    }

private:
    const DesignScene &m_scene;
    int m_band;
};

// One object, drawn as it prints, with its selection frame and grab handles.
class ObjectItem : public QGraphicsItem
{
public:
    ObjectItem(const DesignScene &scene, ObjectRef ref) : m_scene(scene), m_ref(ref) { setZValue(2); }

    QRectF boundingRect() const override
    {
        // Normalized because a line's rect may be inverted, and padded by 3 mm for the selection
        // frame and handles.
        return m_scene.objectRect(m_ref).normalized().adjusted(-3, -3, 3, 3);
    }

    void paint(QPainter *p, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        const DesignModel &model = m_scene.editor().model();
        // A ref that no longer names an object is skipped rather than indexed.
        if (!model.contains(m_ref))
            return;
        const ReportObject &o = model.object(m_ref);
        const QRectF r = m_scene.objectRect(m_ref);
        ReportPainter::paintItem(m_scene.drawable(o, m_scene.bandOrigin(m_ref.band)), *p);

        // Texts and pictures without a frame still show where they lie.
        if ((o.kind == ObjectKind::Text || o.kind == ObjectKind::Picture) && o.frame.sides == 0) {
            QPen outline(QColor(170, 170, 170));
            outline.setCosmetic(true);
            outline.setStyle(Qt::DotLine);
            p->setPen(outline);
            p->setBrush(Qt::NoBrush);
            p->drawRect(r);
        }
        // Shows a placeholder when no image loaded: the file name, else the text, else a generic
        // caption.
        if (o.kind == ObjectKind::Picture && m_scene.drawable(o, {}).image.isNull())
            drawLabel(p, r, o.file.isEmpty() && o.text.isEmpty() ? QObject::tr("图片") : (o.file.isEmpty() ? o.text : o.file),
                      QColor(120, 120, 120), 2.8, Qt::AlignCenter | Qt::TextWordWrap);

        const auto &selection = m_scene.editor().selection();
        if (!selection.contains(m_ref))
            return;
        QPen pen(kSelection);
        pen.setCosmetic(true);
        pen.setWidthF(1.5);
        pen.setStyle(Qt::DashLine);
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        if (o.kind == ObjectKind::Line)
            p->drawLine(r.topLeft(), r.bottomRight());
        else
            p->drawRect(r);
        // Half the handle size in millimetres, so handles keep a fixed pixel size. At 3.5 px/mm,
        // half is 1 mm and the square is 2 mm.
        const double half = kHandlePixels / pixelsPerMm(p) / 2;
        pen.setStyle(Qt::SolidLine);
        p->setPen(pen);
        // White handles mark the single selection, which is the only case where hitTest checks
        // handles.
        p->setBrush(selection.size() == 1 ? QBrush(Qt::white) : QBrush(kSelection));
        for (const auto &[index, point] : DesignScene::handles(o, r)) {
            Q_UNUSED(index);
            p->drawRect(QRectF(point.x() - half, point.y() - half, 2 * half, 2 * half));
        }
    }

private:
    const DesignScene &m_scene;
    ObjectRef m_ref;
};

} // namespace

DesignScene::DesignScene(DesignEditor &editor, const QString &baseDir, QObject *parent)
    : QGraphicsScene(parent), m_editor(editor), m_baseDir(baseDir)
{
    setBackgroundBrush(QColor(200, 204, 210));
    // Model changes rebuild every item; selection changes only repaint.
    connect(&m_editor.model(), &DesignModel::changed, this, &DesignScene::rebuild);
    connect(&m_editor, &DesignEditor::selectionChanged, this, [this] { update(); });
    rebuild();
}

void DesignScene::rebuild()
{
    const DesignModel &model = m_editor.model();
    const ReportPage &page = model.page();
    m_bandTops.clear();
    // With a top margin of 10 and heights 20 and 15, the tops are 10 and 30 + kBandGap.
    double y = page.margins.top();
    for (int b = 0; b < model.bandCount(); ++b) {
        if (b > 0)
            y += kBandGap;
        m_bandTops.push_back(y);
        y += model.band(b).height;
    }
    // clear() drops every item, so no item keeps a ref from before a structural change.
    clear();
    addItem(new PageItem(*this));
    for (int b = 0; b < model.bandCount(); ++b) {
        addItem(new BandItem(*this, b));
        for (int i = 0; i < int(model.band(b).objects.size()); ++i)
            addItem(new ObjectItem(*this, {b, i}));
    }
    const QSizeF size = page.pageSize();
    // The scene grows below the paper when the bands plus the bottom margin are taller than it.
    const double bottom = std::max(size.height(), y + page.margins.bottom());
    setSceneRect(QRectF(-kCaptionWidth - 6, -6, size.width() + kCaptionWidth + 12, bottom + 12));
    update();
}

QPointF DesignScene::bandOrigin(int band) const
{
    // An unknown band gets top 0.
    const double top = band >= 0 && band < int(m_bandTops.size()) ? m_bandTops[size_t(band)] : 0;
    return QPointF(m_editor.model().page().margins.left(), top);
}

QRectF DesignScene::bandRect(int band) const
{
    const DesignModel &model = m_editor.model();
    return QRectF(bandOrigin(band), QSizeF(model.bandWidth(band), model.band(band).height));
}

QRectF DesignScene::objectRect(const ObjectRef &ref) const
{
    return m_editor.model().object(ref).rect.translated(bandOrigin(ref.band));
}

// Indices run clockwise from the top-left corner, 0 to 7, with even numbers at the corners; a line
// has just its two ends, as 0 and 4.
QList<std::pair<int, QPointF>> DesignScene::handles(const ReportObject &object, const QRectF &r)
{
    if (object.kind == ObjectKind::Line)
        return {{0, r.topLeft()}, {4, r.bottomRight()}};
    const QPointF c = r.center();
    return {{0, r.topLeft()},    {1, {c.x(), r.top()}},    {2, r.topRight()},   {3, {r.right(), c.y()}},
            {4, r.bottomRight()}, {5, {c.x(), r.bottom()}}, {6, r.bottomLeft()}, {7, {r.left(), c.y()}}};
}

DesignScene::Hit DesignScene::hitTest(const QPointF &pos, double tolerance) const
{
    const DesignModel &model = m_editor.model();
    Hit hit;
    const auto &selection = m_editor.selection();
    if (selection.size() == 1 && model.contains(selection.front())) {
        const ObjectRef ref = selection.front();
        for (const auto &[index, point] : handles(model.object(ref), objectRect(ref))) {
            // The handle tolerance is a square, not a circle.
            if (std::abs(point.x() - pos.x()) <= tolerance && std::abs(point.y() - pos.y()) <= tolerance) {
                hit.kind = Hit::Handle;
                hit.object = ref;
                hit.handle = index;
                hit.band = ref.band;
                return hit;
            }
        }
    }
    // A band's lower edge before the objects, which often lie on it (a ticket's cut line).
    for (int b = 0; b < model.bandCount(); ++b) {
        const QRectF r = bandRect(b);
        const double right = model.page().pageSize().width();
        if (std::abs(pos.y() - r.bottom()) <= tolerance && pos.x() >= -kCaptionWidth && pos.x() <= right) {
            hit.kind = Hit::BandEdge;
            hit.band = b;
            return hit;
        }
    }
    // Topmost first: the last object drawn. A line is hit near its stroke.
    for (int b = model.bandCount() - 1; b >= 0; --b) {
        const auto &objects = model.band(b).objects;
        for (int i = int(objects.size()) - 1; i >= 0; --i) {
            const ObjectRef ref{b, i};
            const QRectF r = objectRect(ref);
            bool inside;
            if (objects[size_t(i)].kind == ObjectKind::Line) {
                const QLineF line(r.topLeft(), r.bottomRight());
                const QPointF d = line.p2() - line.p1();
                const double len2 = QPointF::dotProduct(d, d);
                // Projects the point onto the segment, clamping t to the ends, and measures the
                // distance to that nearest point, with at least 1 mm of tolerance.
                const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(pos - line.p1(), d) / len2, 0.0, 1.0) : 0;
                inside = QLineF(pos, line.p1() + t * d).length() <= std::max(tolerance, 1.0);
            } else if (objects[size_t(i)].kind == ObjectKind::Rectangle && !objects[size_t(i)].fill.isValid()) {
                // An empty box (a ticket's border, a cut line) is taken by its outline, so the objects
                // and free space inside it stay reachable.
                const QRectF n = r.normalized();
                const double t = std::max(tolerance, 0.5);
                // A hit is a ring of width 2t around the outline. In a box narrower than 2t the
                // inner rect is empty, so the whole box hits.
                inside = n.adjusted(-t, -t, t, t).contains(pos) && !n.adjusted(t, t, -t, -t).contains(pos);
            } else {
                // Any other object is hit anywhere inside, plus 0.2 mm.
                inside = r.normalized().adjusted(-0.2, -0.2, 0.2, 0.2).contains(pos);
            }
            if (inside) {
                hit.kind = Hit::Object;
                hit.object = ref;
                hit.band = b;
                return hit;
            }
        }
    }
    // Otherwise the band under the point counts, including its caption strip.
    hit.band = bandAt(pos);
    if (hit.band >= 0)
        hit.kind = Hit::Band;
    return hit;
}

int DesignScene::bandAt(const QPointF &pos) const
{
    const DesignModel &model = m_editor.model();
    const double right = model.page().pageSize().width();
    for (int b = 0; b < model.bandCount(); ++b) {
        const QRectF r = bandRect(b);
        // Points in the gaps between bands give -1.
        if (pos.y() >= r.top() && pos.y() <= r.bottom() && pos.x() >= -kCaptionWidth && pos.x() <= right)
            return b;
    }
    return -1;
}

QList<ObjectRef> DesignScene::objectsIn(const QRectF &sceneRect) const
{
    QList<ObjectRef> out;
    const QRectF area = sceneRect.normalized();
    for (const ObjectRef &ref : m_editor.model().allObjects()) {
        const QRectF r = objectRect(ref).normalized();
        // A line lies flat: widen it so a band drawn across it catches it. A box the band was drawn
        // inside of (a ticket's border) is not what the user meant.
        if (r.adjusted(-0.1, -0.1, 0.1, 0.1).intersects(area) && !r.contains(area))
            out.push_back(ref);
    }
    return out;
}

std::shared_ptr<const BarcodeSymbol> DesignScene::symbolFor(const ReportObject &o) const
{
    // Fields are filled with sample data that every symbology takes, so the bars show their size.
    Expression e;
    Expression::parse(o.text, &e);
    QString data = o.text;
    // A constant text is encoded as is; a field expression or empty text gets sample data.
    if (!e.isConstant() || data.isEmpty()) {
        if (o.kind == ObjectKind::QrCode)
            data = o.text.isEmpty() ? QStringLiteral("0") : o.text;
        else {
            switch (o.barcode) {
            case BarcodeType::Ean13: data = QStringLiteral("123456789012"); break;
            case BarcodeType::Ean8: data = QStringLiteral("1234567"); break;
            case BarcodeType::UpcA: data = QStringLiteral("12345678901"); break;
            case BarcodeType::Interleaved2of5: data = QStringLiteral("12345678"); break;
            default: data = QStringLiteral("12345678"); break;
            }
        }
    }
    // Objects sharing kind, symbology and data share one encoded symbol.
    const QString key = QStringLiteral("%1|%2|%3").arg(int(o.kind)).arg(int(o.barcode)).arg(data);
    const auto it = m_symbols.constFind(key);
    if (it != m_symbols.constEnd())
        return *it;
    QString error;
    auto symbol = BarcodeSymbol::encode(o.kind == ObjectKind::QrCode, o.barcode, data, &error);
    // A barcode that fails to encode falls back to a Code 128 sample. That sample is stored under
    // the failed key so the encode is not retried.
    if (!symbol && o.kind == ObjectKind::Barcode)
        symbol = BarcodeSymbol::encode(false, BarcodeType::Code128, QStringLiteral("12345678"), &error);
    m_symbols.insert(key, symbol);
    return symbol;
}

QImage DesignScene::pictureFor(const ReportObject &o) const
{
    // An empty file gives a null image, which ObjectItem shows as a placeholder.
    if (o.file.isEmpty())
        return {};
    // Relative file names resolve against baseDir; QDir::filePath keeps an absolute path as it is.
    const QString path = QDir(m_baseDir).filePath(o.file);
    const auto it = m_pictures.constFind(path);
    if (it != m_pictures.constEnd())
        return *it;
    QImage image(path);
    // Failed loads are cached too, as null images, so a missing file is not reread on every paint.
    m_pictures.insert(path, image);
    return image;
}

PreparedItem DesignScene::drawable(const ReportObject &o, const QPointF &origin) const
{
    PreparedItem it;
    it.kind = o.kind;
    // The origin turns the band-relative rect into scene coordinates; passing {} keeps band
    // coordinates.
    it.rect = o.rect.translated(origin);
    it.text = o.text;
    it.font = o.font;
    it.color = o.color;
    it.fill = o.fill;
    it.alignment = o.alignment;
    it.wordWrap = o.wordWrap;
    it.frame = o.frame;
    it.showText = o.showText;
    it.keepAspect = o.keepAspect;
    if (o.kind == ObjectKind::Barcode || o.kind == ObjectKind::QrCode)
        it.symbol = symbolFor(o);
    if (o.kind == ObjectKind::Picture)
        it.image = pictureFor(o);
    return it;
}

} // namespace kw::report
