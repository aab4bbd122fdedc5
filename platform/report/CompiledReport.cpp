/*
 * Turns a report template into the compiled form the layout pass walks. Each page's bands are
 * compiled one by one, child names are resolved to pointers, and then a single forward scan sorts
 * the bands into page-level slots and into data sections built around each master band. Compiled
 * bands live in a deque owned by this object, so the pointers stored in pages and sections stay
 * valid as more bands are added. Every fault found is added to the log and compiling goes on, so a
 * faulty template still yields pages.
 */
#include "CompiledReport.h"

#include <QHash>

namespace kw::report {

namespace {

// Names a band in messages: its own name, or the name of its kind when it has none.
QString bandLabel(const Band &band)
{
    return band.name.isEmpty() ? bandKindName(band.kind) : band.name;
}

// The page-level band of \a kind that a page keeps (the first one); a second one is listed.
void setSingle(const CompiledBand *&slot, const CompiledBand *band, ErrorLog &log)
{
    // The first band of a kind wins; a later one only adds a message, and the slot keeps pointing
    // to the first.
    if (slot) {
        log.add(QStringLiteral("页面上有多个“%1”区块，只用第一个").arg(bandKindName(band->band->kind)));
        return;
    }
    slot = band;
}

} // namespace

CompiledReport::CompiledReport(const Report &report, ErrorLog &log) : m_report(report)
{
    // cp.page points into report.pages, so the report must outlive the compiled result.
    for (const ReportPage &page : report.pages) {
        CompiledPage cp;
        cp.page = &page;
        // Names map only to bands of this page, so a child name resolves within its page. With a
        // repeated name the last band wins, because QHash::insert replaces the earlier entry.
        QHash<QString, CompiledBand *> byName;
        std::vector<CompiledBand *> all;
        for (const Band &band : page.bands) {
            CompiledBand *cb = compileBand(band, log);
            all.push_back(cb);
            if (!band.name.isEmpty())
                byName.insert(band.name, cb);
        }
        // Children are linked only after every band of the page is compiled, so a child may come
        // before or after the band naming it. A name that points to a band that is not of kind
        // Child is reported the same way as a missing one.
        for (CompiledBand *cb : all) {
            if (cb->band->child.isEmpty())
                continue;
            CompiledBand *child = byName.value(cb->band->child);
            if (!child || child->band->kind != BandKind::Child)
                log.add(QStringLiteral("区块“%1”的子区块“%2”不存在").arg(bandLabel(*cb->band), cb->band->child));
            else
                cb->child = child;
        }

        // Headers wait for the master band they belong to; footers attach to the section just closed
        // as long as nothing else came in between.
        std::vector<const CompiledBand *> pendingGroups;
        // open is the section created last. Page-level bands, group headers and data headers clear
        // it, so a footer that follows one of them has no section to close.
        const CompiledBand *pendingHeader = nullptr;
        DataSection *open = nullptr;
        for (CompiledBand *cb : all) {
            const Band &b = *cb->band;
            switch (b.kind) {
            case BandKind::ReportTitle: setSingle(cp.reportTitle, cb, log); open = nullptr; break;
            case BandKind::PageHeader: setSingle(cp.pageHeader, cb, log); open = nullptr; break;
            case BandKind::ColumnHeader: setSingle(cp.columnHeader, cb, log); open = nullptr; break;
            case BandKind::ColumnFooter: setSingle(cp.columnFooter, cb, log); open = nullptr; break;
            case BandKind::PageFooter: setSingle(cp.pageFooter, cb, log); open = nullptr; break;
            case BandKind::ReportSummary: setSingle(cp.reportSummary, cb, log); open = nullptr; break;
            case BandKind::Overlay: setSingle(cp.overlay, cb, log); open = nullptr; break;
            // Child bands take no slot: they are reached only through their parent's child
            // pointer. They also leave open as it is, so footers may follow a master band's
            // children.
            case BandKind::Child: break;
            case BandKind::GroupHeader:
                // Group headers stack up, outermost first, until a master band takes them.
                pendingGroups.push_back(cb);
                open = nullptr;
                break;
            case BandKind::DataHeader:
                // A second data header before any master band replaces the first, which is
                // reported as having no master band.
                if (pendingHeader)
                    log.add(QStringLiteral("数据头“%1”后面没有主数据区块").arg(bandLabel(*pendingHeader->band)));
                pendingHeader = cb;
                open = nullptr;
                break;
            case BandKind::MasterData: {
                // The section takes every pending group header and the pending data header. Each
                // group gets a footer slot that stays null until a footer claims it.
                DataSection s;
                s.master = cb;
                s.dataHeader = pendingHeader;
                s.groupHeaders = pendingGroups;
                s.groupFooters.assign(pendingGroups.size(), nullptr);
                cp.sections.push_back(std::move(s));
                // open points into cp.sections. It is reassigned right after each push_back, so
                // growth of the vector never leaves it stale.
                open = &cp.sections.back();
                pendingGroups.clear();
                pendingHeader = nullptr;
                break;
            }
            case BandKind::GroupFooter: {
                // The k-th footer after a master band closes its k-th innermost group.
                int slot = -1;
                // Scans from the innermost group outward for the first empty footer slot. Example:
                // with groups A (outer) and B (inner), the first footer fills B at index 1, the
                // second fills A at index 0, and a third finds no slot and is reported.
                if (open) {
                    for (int i = int(open->groupFooters.size()) - 1; i >= 0; --i) {
                        if (!open->groupFooters[size_t(i)]) {
                            slot = i;
                            break;
                        }
                    }
                }
                if (slot < 0)
                    log.add(QStringLiteral("组尾“%1”没有对应的组头").arg(bandLabel(b)));
                else
                    open->groupFooters[size_t(slot)] = cb;
                break;
            }
            case BandKind::DataFooter:
                // A section takes one data footer. A second one, or one with no open section, is
                // reported.
                if (!open || open->dataFooter)
                    log.add(QStringLiteral("数据尾“%1”前面没有主数据区块").arg(bandLabel(b)));
                else
                    open->dataFooter = cb;
                break;
            }
        }
        // Group headers or a data header still pending at the end of the page had no master band
        // after them.
        for (const CompiledBand *g : pendingGroups)
            log.add(QStringLiteral("组头“%1”后面没有主数据区块").arg(bandLabel(*g->band)));
        if (pendingHeader)
            log.add(QStringLiteral("数据头“%1”后面没有主数据区块").arg(bandLabel(*pendingHeader->band)));
        for (const DataSection &s : cp.sections) {
            const QString &alias = s.master->band->alias;
            // Aliases are compared without case, the same way compileExpression checks field
            // references.
            if (!alias.isEmpty() && !report.aliases.contains(alias, Qt::CaseInsensitive))
                log.add(QStringLiteral("主数据区块“%1”的数据集“%2”没有列在报表的数据集中")
                            .arg(bandLabel(*s.master->band), alias));
        }
        // The band pointers in cp point into m_bands, not into cp, so moving cp leaves them valid.
        m_pages.push_back(std::move(cp));
    }
}

CompiledBand *CompiledReport::compileBand(const Band &band, ErrorLog &log)
{
    // Each band is appended to the deque and its address returned. emplace_back on a deque keeps
    // earlier elements in place, so pointers handed out before remain valid.
    m_bands.emplace_back();
    CompiledBand &cb = m_bands.back();
    cb.band = &band;
    if (band.kind == BandKind::GroupHeader) {
        // An empty condition is reported but still parsed. It gives an expression with no pieces,
        // so every record gets the same group value.
        if (band.condition.trimmed().isEmpty())
            log.add(QStringLiteral("组头“%1”没有分组条件").arg(bandLabel(band)));
        compileExpression(QStringLiteral("组头“%1”的条件").arg(bandLabel(band)), band.condition, &cb.condition, log);
    }
    for (const ReportObject &o : band.objects) {
        CompiledObject co;
        co.object = &o;
        // Lines and rectangles carry no text and keep empty expressions. Every other kind parses
        // its text, which holds the text, the barcode data or the picture field.
        if (o.kind != ObjectKind::Line && o.kind != ObjectKind::Rectangle) {
            const QString who = o.name.isEmpty() ? bandLabel(band) : o.name;
            compileExpression(QStringLiteral("对象“%1”").arg(who), o.text, &co.expression, log);
        }
        cb.objects.push_back(std::move(co));
    }
    return &cb;
}

void CompiledReport::compileExpression(const QString &where, const QString &text, Expression *out, ErrorLog &log)
{
    // parse fills out even when it fails, so field references that did parse are still checked
    // below.
    const ExprError error = Expression::parse(text, out);
    if (!error.ok())
        log.add(QStringLiteral("%1的表达式有错（第 %2 个字符）：%3").arg(where).arg(error.offset + 1).arg(error.message));
    for (const ExprPiece &p : out->pieces()) {
        if (p.kind == PieceKind::Field && !m_report.aliases.contains(p.alias, Qt::CaseInsensitive))
            log.add(QStringLiteral("%1引用的数据集“%2”没有列在报表的数据集中").arg(where, p.alias));
    }
    // A single expression using [TotalPages#] marks the whole report, and the flag never goes back
    // to false.
    if (out->usesTotalPages())
        m_usesTotalPages = true;
}

} // namespace kw::report
