#pragma once

#include "Report.h"

#include <QList>
#include <QObject>
#include <QSet>

namespace kw::report {

/// Where an object lies on the designed page: its band and its place in the band's list.
struct ObjectRef
{
    int band = -1;
    int index = -1;

    bool valid() const { return band >= 0 && index >= 0; }
    bool operator==(const ObjectRef &) const = default;
    auto operator<=>(const ObjectRef &) const = default;
};

/// The designer's view of the one page it edits, over the report the engine prints from (kept by
/// reference, never copied). Only the undo commands change it, through the primitives below; every
/// change is announced, so the scene redraws from the model. It also keeps objects inside their band:
/// an object moved off the page or sized to nothing would be saved invisible.
class DesignModel : public QObject
{
    Q_OBJECT

public:
    /// Smallest width and height of an object that is not a line, mm.
    static constexpr double kMinSize = 1.0;
    /// Smallest band height, mm.
    static constexpr double kMinBandHeight = 2.0;
    /// Largest band height, mm (the tallest paper the reader takes).
    static constexpr double kMaxBandHeight = 2000.0;

    /// A model over page \a page of \a report (both must outlive it).
    DesignModel(Report &report, int page, QObject *parent = nullptr);

    /// The report as a whole.
    const Report &report() const { return m_report; }
    /// The page edited.
    const ReportPage &page() const { return m_report.pages.at(size_t(m_page)); }
    /// Number of bands of the page.
    int bandCount() const { return int(page().bands.size()); }
    /// Band \a band.
    const Band &band(int band) const { return page().bands.at(size_t(band)); }
    /// The object at \a ref.
    const ReportObject &object(const ObjectRef &ref) const;
    /// True when \a ref names an object of the page.
    bool contains(const ObjectRef &ref) const;
    /// The object named \a name, or an invalid ref.
    ObjectRef find(const QString &name) const;
    /// Every object of the page, band by band.
    QList<ObjectRef> allObjects() const;

    /// Width of one record's cell of \a band, mm: the printable width, or the column width of an N-up band.
    double bandWidth(int band) const;
    /// \a object moved and sized to lie within \a band (at least kMinSize wide and high; a line at least
    /// kMinSize long).
    ReportObject keptInBand(int band, ReportObject object) const;
    /// \a height limited to what \a band can take: not below its lowest object, nor below kMinBandHeight.
    double allowedBandHeight(int band, double height) const;
    /// A name no object of the report bears yet, nor any of \a alsoTaken: \a prefix followed by the
    /// lowest free number.
    QString freeName(const QString &prefix, const QSet<QString> &alsoTaken = {}) const;

    // Primitives for the undo commands.
    /// Replaces the object at \a ref.
    void setObject(const ObjectRef &ref, const ReportObject &object);
    /// Inserts \a object at \a ref (its index may be the band's object count).
    void insertObject(const ObjectRef &ref, const ReportObject &object);
    /// Removes the object at \a ref.
    void removeObject(const ObjectRef &ref);
    /// Sets the height of \a band.
    void setBandHeight(int band, double height);

Q_SIGNALS:
    /// Something changed; \a structure is true when objects were added or removed (refs moved).
    void changed(bool structure);

private:
    Band &mutableBand(int band) { return m_report.pages.at(size_t(m_page)).bands.at(size_t(band)); }

    Report &m_report;
    int m_page = 0;
};

} // namespace kw::report
