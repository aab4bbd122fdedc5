#pragma once

#include "CompiledReport.h"
#include "DataContext.h"
#include "PageBreaker.h"
#include "PreparedReport.h"

#include <QDateTime>
#include <QHash>

#include <cstdint>
#include <optional>

namespace kw::report {

/// One layout of a compiled template over live data: walks the master bands' aliases
/// (first → next → end, so the tables' scroll handlers run), evaluates every band and lays the
/// results out on pages. The engine runs it once, or twice when the template shows the page count.
/// Errors of the data layer propagate; template and field faults are listed.
class LayoutPass
{
public:
    /// Most records one master band walks. A table whose scroll handler keeps re-opening it would
    /// otherwise never reach its end.
    static constexpr int kMaxRecordsPerBand = 1000000;

    /// A pass over \a report reading through \a data; \a totalPages is what [TotalPages#] prints
    /// (0 in a first pass that only counts), \a now what [Date] and [Time] print, \a baseDir where
    /// picture files are looked up.
    LayoutPass(const CompiledReport &report, DataContext &data, ErrorLog &log, int totalPages,
               const QDateTime &now, const QString &baseDir);

    /// Lays out every page template; the pages.
    std::vector<PreparedPage> run();
    /// The group headers placed by run(), in order, with the page and height where each landed.
    const std::vector<OutlineEntry> &outline() const { return m_outline; }

private:
    // A piece of evaluated text: literal text, or the page number / count filled in when placed.
    struct Segment
    {
        PieceKind kind;
        QString text;
    };
    // An evaluated band, positioned relative to its own top-left corner.
    struct Instance
    {
        double height = 0;
        std::vector<PreparedItem> items;
        std::vector<std::pair<size_t, std::vector<Segment>>> pageTexts; // items whose text needs the page
        const CompiledBand *child = nullptr;
        bool startNewPage = false;
        std::optional<OutlineEntry> outline; // a group header opening its group (not a reprint)
    };
    // An open group: its header (for reprinting) and the last value of its condition.
    struct OpenGroup
    {
        const CompiledBand *header;
        const CompiledBand *footer;
        QString value;
        std::optional<Instance> footerInstance; // evaluated on the group's latest record
        std::optional<Instance> reprintInstance; // the header on the group's latest record, for a page its closing starts
    };

    void runPage(const CompiledPage &page, bool lastTemplate);
    void runSection(const DataSection &section);
    void openGroup(const DataSection &section, size_t level, const QString &value, int line);
    void closeGroupsFrom(size_t level);
    void putMasterRecord(const CompiledBand &master, int line);

    std::vector<Segment> evaluate(const Expression &expression, int line);
    QString joined(const std::vector<Segment> &segments, int page) const;
    Instance makeInstance(const CompiledBand &band, int line);
    QImage picture(const CompiledObject &object);

    void put(Instance instance);
    void putChain(const CompiledBand &band, int line);
    void putChildren(const CompiledBand *child, int line);
    void commitAt(Instance &&instance, double x, double y);
    void breakForHeight(double height);
    void startPage();
    void finishPage(bool last);
    void newPage();
    void flushKeepTogether();
    double columnX(int column) const;
    double columnWidth() const;
    void resetCells();

    const CompiledReport &m_report;
    DataContext &m_data;
    ErrorLog &m_log;
    int m_totalPages;
    QDateTime m_now;
    QString m_baseDir;

    std::vector<PreparedPage> m_pages;
    std::vector<OutlineEntry> m_outline;
    const CompiledPage *m_page = nullptr;
    PageBreaker m_breaker;
    int m_pagesOfTemplate = 0;
    std::vector<OpenGroup> m_groups;
    int m_line = 0;

    // Cells of a multi-column master band.
    int m_cellIndex = 0;
    double m_rowTop = 0;
    double m_rowHeight = 0;
    int m_downRows = 0;

    // A group kept together is collected here until it closes.
    bool m_collecting = false;
    size_t m_reprintLimit = SIZE_MAX; // groups from this level on are not reprinted (their header is being placed)
    size_t m_closingFrom = SIZE_MAX;  // groups from this level on are closing: the cursor is past their records
    size_t m_collectLevel = 0;
    std::vector<Instance> m_collected;

    QHash<QString, QImage> m_pictures;
};

} // namespace kw::report
