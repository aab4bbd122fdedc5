/*
 * Performs one layout pass: walks each compiled page template, fills prepared pages from the data
 * and returns them. runPage starts a page and runs each data section, then places the summary and
 * closes the page. In a section, the master band's alias is walked record by record, and group
 * headers and footers open and close when their condition values change. Every band goes through
 * makeInstance, which evaluates expressions into prepared items, then through put, which breaks
 * the column or page via PageBreaker, then commitAt, which moves the items onto the last page.
 * Keep-together groups are held in m_collected and placed as one block when they close.
 */
#include "LayoutPass.h"

#include "DataSet.h"
#include "ReportFonts.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace kw::report {

namespace {

// Heights are sums of millimetre values; rows that fit exactly must count as fitting.
constexpr double kEpsilon = 1e-6;
// Children of children are followed this deep; a chain that names itself ends here.
constexpr int kMaxChildDepth = 64;

QString objectLabel(const ReportObject &o, const Band &b)
{
    if (!o.name.isEmpty())
        return o.name;
    return b.name.isEmpty() ? bandKindName(b.kind) : b.name;
}

} // namespace

LayoutPass::LayoutPass(const CompiledReport &report, DataContext &data, ErrorLog &log, int totalPages,
                       const QDateTime &now, const QString &baseDir)
    : m_report(report), m_data(data), m_log(log), m_totalPages(totalPages), m_now(now), m_baseDir(baseDir)
{
}

std::vector<PreparedPage> LayoutPass::run()
{
    const auto &pages = m_report.pages();
    // Only the last template is told it is last, so only that template's page footer obeys
    // printOnLastPage.
    for (size_t i = 0; i < pages.size(); ++i)
        runPage(pages[i], i + 1 == pages.size());
    return std::move(m_pages);
}

// --- page templates and sections ------------------------------------------------------------

void LayoutPass::runPage(const CompiledPage &page, bool lastTemplate)
{
    // State is reset per template: the breaker is rebuilt with this template's column count, and
    // page counting restarts so startPage prints the report title on this template's first page.
    m_page = &page;
    m_breaker = PageBreaker(page.page->columns);
    m_pagesOfTemplate = 0;
    m_groups.clear();
    m_line = 0;
    startPage();
    for (const DataSection &section : page.sections)
        runSection(section);
    // The summary gets m_line, the line number of the last record placed.
    if (page.reportSummary)
        putChain(*page.reportSummary, m_line);
    finishPage(lastTemplate);
}

void LayoutPass::runSection(const DataSection &section)
{
    const Band &master = *section.master->band;
    data::DataSet *ds = nullptr;
    // A master band with no alias prints master.rowCount times without any table. A table that
    // cannot be reached skips the section, and dataSet has already listed the error.
    if (!master.alias.isEmpty()) {
        ds = m_data.dataSet(master.alias);
        if (!ds)
            return;
        // A real walk over the table: first, next … end. Each move fires the table's scroll
        // handlers, which may reload other tables; nothing read from a table is kept across a move.
        ds->first();
    }
    int rows = 0;
    int groupRows = 0; // [Line#] counts within the innermost group, as a room list numbers its students
    std::optional<Instance> dataFooter;
    m_groups.clear();
    const size_t levels = section.groupHeaders.size();
    // values holds each group level's condition text for the current record.
    std::vector<QString> values(levels);
    while (ds ? !ds->eof() : rows < master.rowCount) {
        // The walk is capped at kMaxRecordsPerBand records. Reaching the cap lists one message,
        // and the groups and data footer below still close.
        if (rows >= kMaxRecordsPerBand) {
            m_log.add(QStringLiteral("主数据区块“%1”的记录超过 %2 条，其余的没有打印")
                          .arg(master.name).arg(kMaxRecordsPerBand));
            break;
        }
        // The data header comes out once, before the first record, and only when at least one
        // record exists.
        if (rows == 0 && section.dataHeader)
            putChain(*section.dataHeader, 1);

        for (size_t i = 0; i < levels; ++i)
            values[i] = joined(evaluate(section.groupHeaders[i]->condition, groupRows + 1), int(m_pages.size()));
        size_t changed = levels;
        // changed is the outermost level whose value differs from its open group, or that has no
        // open group yet; it stays at levels when nothing changed. Example: with levels Class and
        // Room, Class unchanged and Room changed, changed is 1, so Room closes and reopens while
        // Class stays open.
        for (size_t i = 0; i < levels; ++i) {
            if (i >= m_groups.size() || m_groups[i].value != values[i]) {
                changed = i;
                break;
            }
        }
        if (changed < levels) {
            // Closing from changed downward also closes every inner group. groupRows restarts so
            // that [Line#] counts from 1 in the new innermost group.
            closeGroupsFrom(changed);
            groupRows = 0;
            for (size_t i = changed; i < levels; ++i)
                openGroup(section, i, values[i], 1);
        }
        const int line = ++groupRows;
        m_line = line;

        putMasterRecord(*section.master, line);

        // Footers show the last record of what they close; the cursor will have left it by then.
        for (OpenGroup &g : m_groups) {
            // These instances are rebuilt after every record, so each holds the latest record when
            // its group closes. reprintInstance is the header newPage prints when a closing footer
            // spills onto a new page.
            if (g.footer)
                g.footerInstance = makeInstance(*g.footer, line);
            if (g.header->band->reprintOnNewPage)
                g.reprintInstance = makeInstance(*g.header, line);
        }
        if (section.dataFooter)
            dataFooter = makeInstance(*section.dataFooter, line);

        ++rows;
        if (ds)
            ds->next();
    }
    // When there are no records, no group footer or data footer prints.
    if (rows > 0) {
        closeGroupsFrom(0);
        if (dataFooter) {
            put(std::move(*dataFooter));
            putChildren(section.dataFooter->child, m_line);
        }
    }
    // Clears the multi-column cell state so the next section's first record starts a new row of
    // cells.
    resetCells();
}

void LayoutPass::openGroup(const DataSection &section, size_t level, const QString &value, int line)
{
    const CompiledBand *header = section.groupHeaders[level];
    // Only the first keep-together group opened starts collecting; inner groups are collected
    // inside it. Multi-column masters are refused because a collected record goes through putChain
    // and so loses its cell placement.
    if (header->band->keepTogether && !m_collecting) {
        if (section.master->band->columns > 1) {
            m_log.add(QStringLiteral("组头“%1”：多栏的主数据区块不能整组保持在一页").arg(header->band->name));
        } else {
            m_collecting = true;
            m_collectLevel = level;
            m_collected.clear();
        }
    }
    // The group joins the open ones after its header is placed, so a page break while placing the
    // header does not reprint it above itself.
    Instance inst = makeInstance(*header, line);
    // The outline entry records the group value and level; commitAt fills in page and y.
    inst.outline = OutlineEntry{value, int(level), 0, 0};
    put(std::move(inst));
    putChildren(header->child, line);
    m_groups.push_back({header, section.groupFooters[level], value, std::nullopt, std::nullopt});
}

void LayoutPass::closeGroupsFrom(size_t level)
{
    while (m_groups.size() > level) {
        const size_t i = m_groups.size() - 1;
        OpenGroup &g = m_groups.back();
        if (g.footer && g.footerInstance) {
            // A footer that spills onto a new page gets the closing group's header there, not one
            // evaluated on the next group's first record, where the cursor already is.
            m_closingFrom = level;
            put(std::move(*g.footerInstance));
            putChildren(g.footer->child, m_line);
            // Resetting m_closingFrom means later page breaks build reprinted headers from the
            // cursor again.
            m_closingFrom = SIZE_MAX;
        }
        // The kept-together block ends when the group that started it closes. Its footer has
        // already been collected, so the footer stays with the group.
        if (m_collecting && m_collectLevel == i)
            flushKeepTogether();
        m_groups.pop_back();
    }
}

void LayoutPass::putMasterRecord(const CompiledBand &master, int line)
{
    const Band &b = *master.band;
    // Single-column bands, and records inside a keep-together group, go through the ordinary chain
    // with their children.
    if (b.columns <= 1 || m_collecting) {
        putChain(master, line);
        return;
    }
    Instance inst = makeInstance(master, line);
    const int n = b.columns;
    // Cell width is the band's own width when set. Otherwise it is the column width split into n
    // cells with n-1 gaps. Example: width 190, 3 cells and gap 5 give (190-10)/3 = 60, with a
    // pitch of 65.
    const double cellWidth = b.columnWidth > 0 ? b.columnWidth : (columnWidth() - (n - 1) * b.columnGap) / n;
    const double pitch = cellWidth + b.columnGap;

    if (b.fill == FillOrder::Across) {
        // Across fills a row left to right. Cell 0 opens a new row and reserves its height; a
        // taller later cell grows the reservation.
        const int idx = m_cellIndex % n;
        if (idx == 0) {
            if (b.startNewPage && !m_breaker.pageEmpty())
                newPage();
            breakForHeight(inst.height);
            m_rowTop = m_breaker.place(inst.height);
            m_rowHeight = inst.height;
        } else if (inst.height > m_rowHeight) {
            m_breaker.grow(inst.height - m_rowHeight);
            m_rowHeight = inst.height;
        }
        const double x = columnX(m_breaker.column()) + idx * pitch;
        commitAt(std::move(inst), x, m_rowTop);
        m_cellIndex = idx + 1;
        return;
    }

    // Down: the page's rows are counted once, then records fill one column after the other at the
    // designed height.
    const double rowHeight = std::max(b.height, 0.1);
    if (m_downRows == 0 || m_cellIndex >= m_downRows * n) {
        if (m_downRows != 0)
            newPage();
        breakForHeight(rowHeight);
        m_rowTop = m_breaker.y();
        // Rows are counted once per page. Example: 100 left with rows of 30 gives 3 rows, so with
        // 2 columns cells 0 to 5 fill this page and cell 6 starts a new one. At least one row is
        // always allowed.
        m_downRows = std::max(1, int(std::floor((m_breaker.remaining() + kEpsilon) / rowHeight)));
        m_cellIndex = 0;
    }
    const int col = m_cellIndex / m_downRows;
    const int row = m_cellIndex % m_downRows;
    const double x = columnX(m_breaker.column()) + col * pitch;
    const double bottom = m_rowTop + (row + 1) * rowHeight;
    commitAt(std::move(inst), x, m_rowTop + row * rowHeight);
    // y moves to the bottom of the lowest cell filled so far, so bands after the grid are placed
    // below it.
    m_breaker.setY(std::max(m_breaker.y(), bottom));
    ++m_cellIndex;
}

// --- evaluating -------------------------------------------------------------------------------

std::vector<LayoutPass::Segment> LayoutPass::evaluate(const Expression &expression, int line)
{
    // Page-dependent pieces stay unresolved so commitAt can join them again once the page is
    // known. Every other piece becomes text now, with fields read from the current record.
    std::vector<Segment> out;
    out.reserve(expression.pieces().size());
    for (const ExprPiece &p : expression.pieces()) {
        switch (p.kind) {
        case PieceKind::Literal: out.push_back({PieceKind::Literal, p.text}); break;
        case PieceKind::Field: out.push_back({PieceKind::Literal, m_data.fieldText(p.alias, p.field)}); break;
        case PieceKind::Line: out.push_back({PieceKind::Literal, QString::number(line)}); break;
        case PieceKind::Date: out.push_back({PieceKind::Literal, m_now.toString(QStringLiteral("yyyy-MM-dd"))}); break;
        case PieceKind::Time: out.push_back({PieceKind::Literal, m_now.toString(QStringLiteral("HH:mm"))}); break;
        case PieceKind::Page:
        case PieceKind::TotalPages: out.push_back({p.kind, {}}); break;
        }
    }
    return out;
}

QString LayoutPass::joined(const std::vector<Segment> &segments, int page) const
{
    QString out;
    for (const Segment &s : segments) {
        switch (s.kind) {
        case PieceKind::Page: out += QString::number(page); break;
        case PieceKind::TotalPages: out += QString::number(m_totalPages); break;
        default: out += s.text; break;
        }
    }
    return out;
}

LayoutPass::Instance LayoutPass::makeInstance(const CompiledBand &band, int line)
{
    const Band &b = *band.band;
    Instance inst;
    inst.height = b.height;
    inst.child = band.child;
    inst.startNewPage = b.startNewPage;
    inst.items.reserve(band.objects.size());
    // Before commit, the page number is the current page count, at least 1. commitAt joins
    // page-dependent texts again with the real page.
    const int page = std::max(1, int(m_pages.size()));
    for (const CompiledObject &co : band.objects) {
        const ReportObject &o = *co.object;
        PreparedItem it;
        it.kind = o.kind;
        it.rect = o.rect;
        it.font = o.font;
        it.color = o.color;
        it.fill = o.fill;
        it.alignment = o.alignment;
        it.wordWrap = o.wordWrap;
        it.frame = o.frame;
        it.showText = o.showText;
        it.keepAspect = o.keepAspect;
        switch (o.kind) {
        case ObjectKind::Text: {
            std::vector<Segment> segments = evaluate(co.expression, line);
            it.text = joined(segments, page);
            // Texts using [Page#] or [TotalPages#] keep their segments together with the item's
            // index, so commitAt can rewrite them.
            if (co.expression.usesPage())
                inst.pageTexts.emplace_back(inst.items.size(), std::move(segments));
            // FitText grows the object to its measured height and the band to the object's bottom;
            // it never shrinks either.
            if (o.stretch == StretchMode::FitText) {
                const double need = ReportFonts::textHeight(o.font, it.text, o.rect.width(), o.wordWrap);
                if (need > it.rect.height())
                    it.rect.setHeight(need);
                inst.height = std::max(inst.height, it.rect.bottom());
            }
            break;
        }
        case ObjectKind::Barcode:
        case ObjectKind::QrCode: {
            const QString data = joined(evaluate(co.expression, line), page);
            QString error;
            // A failed encoding leaves a null symbol and lists the reason; the item is still
            // placed.
            it.symbol = BarcodeSymbol::encode(o.kind == ObjectKind::QrCode, o.barcode, data, &error);
            if (!it.symbol)
                m_log.add(QStringLiteral("对象“%1”的条码无法生成：%2").arg(objectLabel(o, b), error));
            break;
        }
        case ObjectKind::Picture:
            it.image = picture(co);
            break;
        case ObjectKind::Line:
        case ObjectKind::Rectangle:
            break;
        }
        inst.items.push_back(std::move(it));
    }
    // ToBand objects stretch to the band's final height, so this step runs after every FitText
    // object has grown it. Example: a band grown to 30 with the object at y 5 gives the object a
    // height of 25.
    for (size_t i = 0; i < band.objects.size(); ++i) {
        if (band.objects[i].object->stretch == StretchMode::ToBand) {
            QRectF &r = inst.items[i].rect;
            r.setHeight(std::max(0.0, inst.height - r.y()));
        }
    }
    return inst;
}

QImage LayoutPass::picture(const CompiledObject &co)
{
    const ReportObject &o = *co.object;
    // File pictures are cached per resolved path, failures included, so an unreadable file is read
    // and reported only once per pass.
    if (!o.file.isEmpty()) {
        const QString path = QDir(m_baseDir).filePath(o.file);
        auto it = m_pictures.constFind(path);
        if (it != m_pictures.constEnd())
            return *it;
        QImage image(path);
        if (image.isNull())
            m_log.add(QStringLiteral("图片文件“%1”无法读取").arg(o.file));
        m_pictures.insert(path, image);
        return image;
    }
    const auto &pieces = co.expression.pieces();
    if (pieces.empty())
        return {};
    // A field picture must be exactly one field piece; literal text around the field is refused.
    if (pieces.size() != 1 || pieces.front().kind != PieceKind::Field) {
        m_log.add(QStringLiteral("图片“%1”的内容应为一个字段").arg(o.name));
        return {};
    }
    const QByteArray bytes = m_data.fieldBytes(pieces.front().alias, pieces.front().field);
    // Empty bytes (a null field, a missing field or an empty table) give no picture and add no
    // message here.
    if (bytes.isEmpty())
        return {};
    QImage image = QImage::fromData(bytes);
    if (image.isNull())
        m_log.add(QStringLiteral("字段“%1”里的图片无法读取").arg(pieces.front().field));
    return image;
}

// --- placing ----------------------------------------------------------------------------------

void LayoutPass::breakForHeight(double height)
{
    switch (m_breaker.breakFor(height)) {
    case PageBreaker::Break::None: break;
    case PageBreaker::Break::Column: m_breaker.nextColumn(); break;
    case PageBreaker::Break::Page: newPage(); break;
    }
}

void LayoutPass::put(Instance inst)
{
    // While a keep-together group is collecting, bands are held back unplaced; flushKeepTogether
    // puts them later.
    if (m_collecting) {
        m_collected.push_back(std::move(inst));
        return;
    }
    // A full-width band ends any multi-column row.
    resetCells();
    if (inst.startNewPage && !m_breaker.pageEmpty())
        newPage();
    breakForHeight(inst.height);
    const double y = m_breaker.place(inst.height);
    commitAt(std::move(inst), columnX(m_breaker.column()), y);
}

void LayoutPass::putChain(const CompiledBand &band, int line)
{
    put(makeInstance(band, line));
    putChildren(band.child, line);
}

void LayoutPass::putChildren(const CompiledBand *child, int line)
{
    for (int depth = 0; child && depth < kMaxChildDepth; ++depth) {
        // Each child is built with the parent's line number.
        put(makeInstance(*child, line));
        child = child->child;
    }
}

void LayoutPass::commitAt(Instance &&inst, double x, double y)
{
    PreparedPage &page = m_pages.back();
    if (inst.outline) {
        // Recorded where it is committed: a group kept together is placed only when it closes.
        inst.outline->page = int(m_pages.size()) - 1;
        inst.outline->y = y;
        m_outline.push_back(std::move(*inst.outline));
    }
    const size_t base = page.items.size();
    for (PreparedItem &it : inst.items) {
        // Item rectangles are relative to the band; translating by x and y gives page coordinates.
        it.rect.translate(x, y);
        page.items.push_back(std::move(it));
    }
    for (const auto &[index, segments] : inst.pageTexts)
        page.items[base + index].text = joined(segments, int(m_pages.size()));
}

void LayoutPass::startPage()
{
    const ReportPage &p = *m_page->page;
    const QSizeF size = p.pageSize();
    m_pages.push_back({size, {}});
    const bool first = m_pagesOfTemplate == 0;
    ++m_pagesOfTemplate;
    double y = p.margins.top();
    if (first && m_page->reportTitle) {
        Instance inst = makeInstance(*m_page->reportTitle, m_line);
        const double h = inst.height;
        commitAt(std::move(inst), p.margins.left(), y);
        y += h;
    }
    if (m_page->pageHeader && (!first || m_page->pageHeader->band->printOnFirstPage)) {
        Instance inst = makeInstance(*m_page->pageHeader, m_line);
        const double h = inst.height;
        commitAt(std::move(inst), p.margins.left(), y);
        y += h;
    }
    // The space for bands ends above the page footer and column footer heights, leaving the strip
    // where finishPage places them.
    double bottom = size.height() - p.margins.bottom();
    if (m_page->pageFooter)
        bottom -= m_page->pageFooter->band->height;
    if (m_page->columnFooter)
        bottom -= m_page->columnFooter->band->height;
    if (m_page->columnHeader) {
        double h = 0;
        // Each column gets its own freshly built column header, and the tallest one decides where
        // bands start.
        for (int c = 0; c < std::max(1, p.columns); ++c) {
            Instance inst = makeInstance(*m_page->columnHeader, m_line);
            h = std::max(h, inst.height);
            commitAt(std::move(inst), columnX(c), y);
        }
        y += h;
    }
    m_breaker.beginPage(y, bottom);
    resetCells();
}

void LayoutPass::finishPage(bool last)
{
    const ReportPage &p = *m_page->page;
    const QSizeF size = p.pageSize();
    if (m_page->columnFooter) {
        // Column footers go only under the columns used on this page, at the breaker's bottom.
        for (int c = 0; c <= m_breaker.column(); ++c)
            commitAt(makeInstance(*m_page->columnFooter, m_line), columnX(c), m_breaker.bottom());
    }
    if (m_page->pageFooter && (!last || m_page->pageFooter->band->printOnLastPage)) {
        const double y = size.height() - p.margins.bottom() - m_page->pageFooter->band->height;
        commitAt(makeInstance(*m_page->pageFooter, m_line), p.margins.left(), y);
    }
    if (m_page->overlay) {
        // Drawn first, so it lies under everything else on the page.
        std::vector<PreparedItem> &items = m_pages.back().items;
        const size_t before = items.size();
        commitAt(makeInstance(*m_page->overlay, m_line), p.margins.left(), p.margins.top());
        // rotate moves the overlay items, appended last, to the front without changing the order
        // within either part.
        std::rotate(items.begin(), items.begin() + qsizetype(before), items.end());
    }
}

void LayoutPass::newPage()
{
    finishPage(false);
    startPage();
    // Reprinted headers go right under the page's header bands, outermost first. m_reprintLimit
    // stops at the level of a keep-together group being flushed, whose own header comes from the
    // collected bands.
    for (size_t i = 0; i < m_groups.size() && i < m_reprintLimit; ++i) {
        const CompiledBand *header = m_groups[i].header;
        if (!header->band->reprintOnNewPage)
            continue;
        // Groups that are being closed use the copy made on their last record; the others are
        // built from the current record.
        Instance inst = i >= m_closingFrom && m_groups[i].reprintInstance ? *m_groups[i].reprintInstance
                                                                          : makeInstance(*header, m_line);
        const double y = m_breaker.place(inst.height);
        commitAt(std::move(inst), columnX(m_breaker.column()), y);
    }
}

void LayoutPass::flushKeepTogether()
{
    // Collecting is switched off first so that put places the bands instead of collecting them
    // again.
    m_collecting = false;
    std::vector<Instance> collected = std::move(m_collected);
    m_collected.clear();
    if (collected.empty())
        return;
    double total = 0;
    for (const Instance &inst : collected)
        total += inst.height;
    m_reprintLimit = m_collectLevel;
    // The block moves to the next column or page only when it does not fit the remaining space,
    // the column already holds something, and it fits a whole column. Example: with 80 left and a
    // column of 250, a block of 100 moves, while a block of 300 stays and breaks where it must.
    if (collected.front().startNewPage && !m_breaker.pageEmpty()) {
        newPage();
    } else if (total > m_breaker.remaining() + kEpsilon && !m_breaker.columnEmpty()
               && total <= m_breaker.columnHeight() + kEpsilon) {
        if (m_breaker.column() + 1 < m_breaker.columns())
            m_breaker.nextColumn();
        else
            newPage();
    }
    // startNewPage was handled above, so put must not break again for the first band.
    collected.front().startNewPage = false;
    bool first = true;
    for (Instance &inst : collected) {
        put(std::move(inst));
        // Once the first collected band, the group's header, is placed, reprinting at every level
        // resumes for breaks later in the block.
        if (first) {
            m_reprintLimit = SIZE_MAX;
            first = false;
        }
    }
}

double LayoutPass::columnWidth() const
{
    const ReportPage &p = *m_page->page;
    const int n = std::max(1, p.columns);
    // Example: a page 210 wide, margins 10 and 10, 2 columns and gap 10 give (210-20-10)/2 = 90.
    return (p.pageSize().width() - p.margins.left() - p.margins.right() - (n - 1) * p.columnGap) / n;
}

double LayoutPass::columnX(int column) const
{
    const ReportPage &p = *m_page->page;
    // With those numbers, column 1 starts at 10 + 1 × (90 + 10) = 110.
    return p.margins.left() + column * (columnWidth() + p.columnGap);
}

void LayoutPass::resetCells()
{
    m_cellIndex = 0;
    m_downRows = 0;
    m_rowHeight = 0;
}

} // namespace kw::report
