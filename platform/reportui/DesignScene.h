#pragma once

#include "DesignModel.h"
#include "PreparedReport.h"

#include <QGraphicsScene>
#include <QHash>
#include <QImage>

#include <memory>

namespace kw::report {

class DesignEditor;

/// The designed page as a scene, in millimetres: the paper, its bands stacked from the top margin at
/// their true size (a small gap between them; each band's name in the strip left of the paper), and the
/// objects drawn through the same paint path as printing. The items only draw: they read the model
/// and the editor's selection every time they paint, and are rebuilt when the model changes.
class DesignScene : public QGraphicsScene
{
    Q_OBJECT

public:
    /// Space between two bands, mm.
    static constexpr double kBandGap = 4.0;
    /// Width of the strip of band names left of the paper, mm.
    static constexpr double kCaptionWidth = 34.0;

    /// What lies under a point of the scene.
    struct Hit
    {
        enum Kind { Nothing, Object, Handle, BandEdge, Band } kind = Nothing;
        ObjectRef object;  ///< Object, Handle
        int handle = -1;   ///< Handle: 0…7 clockwise from the top-left corner (a line: 0 start, 4 end)
        int band = -1;     ///< Band, BandEdge, Object, Handle
    };

    /// A scene of \a editor's model; \a baseDir is where picture files are looked up.
    DesignScene(DesignEditor &editor, const QString &baseDir, QObject *parent = nullptr);

    /// Top-left corner of band \a band's first cell on the scene, mm.
    QPointF bandOrigin(int band) const;
    /// Scene rectangle of band \a band's first cell.
    QRectF bandRect(int band) const;
    /// Scene rectangle of the object at \a ref.
    QRectF objectRect(const ObjectRef &ref) const;
    /// What lies at \a scenePos; \a tolerance (mm) widens handles and band edges.
    Hit hitTest(const QPointF &scenePos, double tolerance) const;
    /// The objects whose rectangles meet \a sceneRect, leaving out those that enclose it.
    QList<ObjectRef> objectsIn(const QRectF &sceneRect) const;
    /// The band under \a scenePos (its cell or the gap above it), or -1.
    int bandAt(const QPointF &scenePos) const;
    /// The grab handles of a rectangle (eight) or a line (its two ends, as 0 and 4), scene mm.
    static QList<std::pair<int, QPointF>> handles(const ReportObject &object, const QRectF &sceneRect);

    /// The object at \a ref as the painter takes it, at \a origin: texts show what was written (fields
    /// as [alias."FIELD"]), barcodes encode sample data in place of fields.
    PreparedItem drawable(const ReportObject &object, const QPointF &origin) const;
    /// The editor whose model and selection the scene shows.
    DesignEditor &editor() const { return m_editor; }

    /// Rebuilds the items from the model.
    void rebuild();

private:
    std::shared_ptr<const BarcodeSymbol> symbolFor(const ReportObject &object) const;
    QImage pictureFor(const ReportObject &object) const;

    DesignEditor &m_editor;
    QString m_baseDir;
    std::vector<double> m_bandTops; // scene y of each band's top
    mutable QHash<QString, std::shared_ptr<const BarcodeSymbol>> m_symbols;
    mutable QHash<QString, QImage> m_pictures;
};

} // namespace kw::report
