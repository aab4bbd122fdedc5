#pragma once

#include "ReportObject.h"

#include <vector>

namespace kw::report {

/// The part of a page a band fills. Bands lie on a page in a flat list, in the order the designer shows
/// them; data headers, group headers and footers belong to the master data band they surround.
enum class BandKind {
    ReportTitle,   ///< once, at the top of the first page
    PageHeader,    ///< at the top of every page
    ColumnHeader,  ///< below the page header, at the top of every page's body
    DataHeader,    ///< before the records of the master data band that follows it
    MasterData,    ///< once per record of its alias (or rowCount times without an alias)
    GroupHeader,   ///< when its condition changes; groups the master data band that follows
    GroupFooter,   ///< closes the group whose header is its partner (innermost first)
    DataFooter,    ///< after the records of the master data band before it
    ColumnFooter,  ///< at the bottom of every page's body
    PageFooter,    ///< at the bottom of every page
    ReportSummary, ///< once, after everything else
    Child,         ///< printed right after the band that names it as its child, never on its own
    Overlay,       ///< drawn over every page, relative to the page's printable area
};

/// How the records of a multi-column master data band are laid out.
enum class FillOrder {
    Across, ///< left to right, then the next row
    Down,   ///< top to bottom, then the next column of the same page
};

/// One band: its kind, height, objects and the settings its kind uses. A plain value.
struct Band
{
    BandKind kind = BandKind::MasterData;
    QString name;                    ///< unique within the report; children are named by it
    double height = 10;              ///< designed height, mm
    std::vector<ReportObject> objects;
    QString child;                   ///< name of the child band printed right after this one
    bool startNewPage = false;       ///< begin a new page before this band (not before the first)

    // master data
    QString alias;                   ///< the dataset walked; empty prints rowCount rows
    int rowCount = 1;                ///< rows printed by a master band without an alias
    int columns = 1;                 ///< records side by side (N-up tickets)
    double columnWidth = 0;          ///< mm; 0 shares the width evenly
    double columnGap = 0;            ///< mm between columns
    FillOrder fill = FillOrder::Across;

    // group header
    QString condition;               ///< expression whose change starts a new group
    bool reprintOnNewPage = false;   ///< print the header again at the top of each following page
    bool keepTogether = false;       ///< move the whole group to a new page when it fits there

    // page header and footer
    bool printOnFirstPage = true;    ///< page header/footer also on the first page
    bool printOnLastPage = true;     ///< page header/footer also on the last page

    bool operator==(const Band &) const = default;
};

/// The name of \a kind in the file format ("masterData" …).
QString bandKindName(BandKind kind);
/// The kind named \a name; false when the name is unknown.
bool bandKindFromName(const QString &name, BandKind *kind);

} // namespace kw::report
