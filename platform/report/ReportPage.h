#pragma once

#include "Band.h"

#include <QMarginsF>
#include <QSizeF>

namespace kw::report {

/// Paper orientation; the paper size is always given upright.
enum class Orientation { Portrait, Landscape };

/// A page template: paper, margins, page columns and the bands laid on it. A plain value.
struct ReportPage
{
    QString name;
    QSizeF paper = QSizeF(210, 297);               ///< upright width × height, mm (A4)
    Orientation orientation = Orientation::Portrait;
    QMarginsF margins = QMarginsF(10, 10, 10, 10); ///< mm
    int columns = 1;                               ///< page columns the data flows through
    double columnGap = 0;                          ///< mm between page columns
    std::vector<Band> bands;

    /// The paper as printed: width and height swapped in landscape.
    QSizeF pageSize() const
    {
        return orientation == Orientation::Landscape ? paper.transposed() : paper;
    }

    bool operator==(const ReportPage &) const = default;
};

} // namespace kw::report
