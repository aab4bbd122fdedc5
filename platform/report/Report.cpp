/*
 * Maps band kinds to and from their template names through one shared table, and finds a band by
 * name on any page of a template.
 */
#include "Report.h"

#include <array>
#include <utility>

namespace kw::report {

namespace {
constexpr std::array<std::pair<BandKind, const char *>, 13> kBandKindNames{{
    {BandKind::ReportTitle, "reportTitle"},
    {BandKind::PageHeader, "pageHeader"},
    {BandKind::ColumnHeader, "columnHeader"},
    {BandKind::DataHeader, "dataHeader"},
    {BandKind::MasterData, "masterData"},
    {BandKind::GroupHeader, "groupHeader"},
    {BandKind::GroupFooter, "groupFooter"},
    {BandKind::DataFooter, "dataFooter"},
    {BandKind::ColumnFooter, "columnFooter"},
    {BandKind::PageFooter, "pageFooter"},
    {BandKind::ReportSummary, "reportSummary"},
    {BandKind::Child, "child"},
    {BandKind::Overlay, "overlay"},
}};
} // namespace

QString bandKindName(BandKind kind)
{
    for (const auto &[k, name] : kBandKindNames)
        if (k == kind)
            return QString::fromLatin1(name);
    // Reached only for a kind missing from the table.
    Q_UNREACHABLE();
    return {};
}

// Matching is case-sensitive, and on no match *kind is left as it was.
bool bandKindFromName(const QString &name, BandKind *kind)
{
    for (const auto &[k, n] : kBandKindNames) {
        if (name == QLatin1String(n)) {
            *kind = k;
            return true;
        }
    }
    return false;
}

// The first match in page, then band, order wins; the pointer stays valid only while pages is not
// changed.
const Band *Report::findBand(const QString &name) const
{
    for (const ReportPage &page : pages)
        for (const Band &band : page.bands)
            if (band.name == name)
                return &band;
    return nullptr;
}

} // namespace kw::report
