/*
 * Wraps one page of a report, held by reference, and gives the designer read access to its bands
 * and objects. It also has geometry rules that keep objects and band heights in bounds, and four
 * primitives that change the page. An ObjectRef is a band index plus a position in that band's
 * object list, so inserting or removing shifts the later refs. The primitives emit changed with
 * true in exactly those two cases. keptInBand and allowedBandHeight only compute values; callers
 * pass their results to setObject or setBandHeight.
 */
#include "DesignModel.h"

#include <QLineF>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace kw::report {

DesignModel::DesignModel(Report &report, int page, QObject *parent) : QObject(parent), m_report(report), m_page(page)
{
    // The page index is fixed for the model's life, and every accessor and primitive reads through
    // it.
    Q_ASSERT(page >= 0 && page < int(report.pages.size()));
}

const ReportObject &DesignModel::object(const ObjectRef &ref) const
{
    // No check beyond at(): call contains first when a ref may be stale after a structural change.
    return band(ref.band).objects.at(size_t(ref.index));
}

bool DesignModel::contains(const ObjectRef &ref) const
{
    // Checks both indices against the current lists only, so a ref kept across an insert or remove
    // can still pass while naming a different object.
    return ref.band >= 0 && ref.band < bandCount() && ref.index >= 0
        && ref.index < int(band(ref.band).objects.size());
}

ObjectRef DesignModel::find(const QString &name) const
{
    // Scans band by band in list order, so when names repeat the first match wins.
    for (int b = 0; b < bandCount(); ++b)
        for (int i = 0; i < int(band(b).objects.size()); ++i)
            if (band(b).objects[size_t(i)].name == name)
                return {b, i};
    // A default ref, band and index both -1, which valid() rejects.
    return {};
}

QList<ObjectRef> DesignModel::allObjects() const
{
    QList<ObjectRef> out;
    for (int b = 0; b < bandCount(); ++b)
        for (int i = 0; i < int(band(b).objects.size()); ++i)
            out.push_back({b, i});
    return out;
}

double DesignModel::bandWidth(int b) const
{
    const ReportPage &p = page();
    const double printable = p.pageSize().width() - p.margins.left() - p.margins.right();
    const Band &bd = band(b);
    // An N-up master data band uses its explicit column width if set. Otherwise the printable
    // width is shared after the gaps: 190 mm with 3 columns and a 5 mm gap gives (190 - 10) / 3 =
    // 60 mm.
    if (bd.kind == BandKind::MasterData && bd.columns > 1) {
        if (bd.columnWidth > 0)
            return bd.columnWidth;
        return std::max(kMinSize, (printable - bd.columnGap * (bd.columns - 1)) / bd.columns);
    }
    return std::max(kMinSize, printable);
}

ReportObject DesignModel::keptInBand(int b, ReportObject o) const
{
    const double width = bandWidth(b);
    const double height = band(b).height;
    QRectF r = o.rect;
    // Any non-finite coordinate or size resets the whole rect to a kMinSize square at the band
    // origin.
    if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width()) || !std::isfinite(r.height()))
        r = QRectF(0, 0, kMinSize, kMinSize);
    if (o.kind == ObjectKind::Line) {
        // A line keeps its direction; each end stays in the band, and it keeps a visible length.
        QPointF a = r.topLeft();
        QPointF z = r.bottomRight();
        if (QLineF(a, z).length() < kMinSize)
            z = a + QPointF(kMinSize, 0);
        const QRectF span = QRectF(a, z).normalized();
        // Shifts the line's bounding box as a whole so its direction survives. A box larger than
        // the band is moved to the origin, and the per-end clamp below then shortens it.
        const double dx = std::clamp(span.left(), 0.0, std::max(0.0, width - span.width())) - span.left();
        const double dy = std::clamp(span.top(), 0.0, std::max(0.0, height - span.height())) - span.top();
        a += QPointF(dx, dy);
        z += QPointF(dx, dy);
        auto inside = [&](QPointF p) { return QPointF(std::clamp(p.x(), 0.0, width), std::clamp(p.y(), 0.0, height)); };
        a = inside(a);
        z = inside(z);
        // Rebuilt from the two ends, so width or height may be negative: top-left and bottom-right
        // stay the line's start and end.
        o.rect = QRectF(a, QSizeF(z.x() - a.x(), z.y() - a.y()));
        return o;
    }
    r = r.normalized();
    // Size is clamped before position so the position can use the final size: a band 100 wide, w
    // 30 and x 90 gives x 70.
    const double w = std::clamp(r.width(), kMinSize, width);
    const double h = std::clamp(r.height(), kMinSize, std::max(kMinSize, height));
    const double x = std::clamp(r.x(), 0.0, std::max(0.0, width - w));
    const double y = std::clamp(r.y(), 0.0, std::max(0.0, height - h));
    o.rect = QRectF(x, y, w, h);
    return o;
}

double DesignModel::allowedBandHeight(int b, double height) const
{
    double lowest = kMinBandHeight;
    for (const ReportObject &o : band(b).objects)
        lowest = std::max(lowest, std::max(o.rect.top(), o.rect.bottom()));
    if (!std::isfinite(height))
        return band(b).height;
    // The upper bound rises with an object below kMaxBandHeight so the clamp's bounds stay
    // ordered. With objects reaching 35 mm, a request of 20 gives 35.
    return std::clamp(height, lowest, std::max(lowest, kMaxBandHeight));
}

QString DesignModel::freeName(const QString &prefix, const QSet<QString> &alsoTaken) const
{
    // Names on every page of the report count, not only this page.
    QSet<QString> used = alsoTaken;
    for (const ReportPage &p : m_report.pages)
        for (const Band &b : p.bands)
            for (const ReportObject &o : b.objects)
                used.insert(o.name);
    // Counts up from 1: with Text1 and Text2 taken, prefix Text gives Text3.
    for (int n = 1;; ++n) {
        const QString name = prefix + QString::number(n);
        if (!used.contains(name))
            return name;
    }
}

void DesignModel::setObject(const ObjectRef &ref, const ReportObject &object)
{
    mutableBand(ref.band).objects.at(size_t(ref.index)) = object;
    // false, since the count and order of objects are unchanged and existing refs still hold.
    Q_EMIT changed(false);
}

void DesignModel::insertObject(const ObjectRef &ref, const ReportObject &object)
{
    auto &objects = mutableBand(ref.band).objects;
    Q_ASSERT(ref.index >= 0 && ref.index <= int(objects.size()));
    objects.insert(objects.begin() + ref.index, object);
    // true, since refs at and after the index in this band now shift by one.
    Q_EMIT changed(true);
}

void DesignModel::removeObject(const ObjectRef &ref)
{
    auto &objects = mutableBand(ref.band).objects;
    objects.erase(objects.begin() + ref.index);
    Q_EMIT changed(true);
}

void DesignModel::setBandHeight(int b, double height)
{
    mutableBand(b).height = height;
    Q_EMIT changed(false);
}

} // namespace kw::report
