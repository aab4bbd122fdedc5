/*
 * Finds text in the prepared pages object by object and marks each match through the page view.
 * The page and item of the last match are kept so that findNext() resumes one item after it. A
 * failed search clears the mark and reports it in an information box.
 */
#include "PreviewFind.h"

#include "PreviewWidget.h"
#include "Prompts.h"

#include <QObject>

namespace kw::report {

namespace {

bool isSearchable(const PreparedItem &item)
{
    return item.kind == ObjectKind::Text && !item.text.isEmpty();
}

} // namespace

bool PreviewFind::find(const QString &text)
{
    m_text = text;
    m_page = -1;
    m_item = -1;
    if (text.isEmpty()) {
        m_view.setHighlight(-1, {});
        return false;
    }
    return searchFrom(0, 0);
}

bool PreviewFind::findNext()
{
    if (m_text.isEmpty())
        return false;
    if (m_page < 0)
        return searchFrom(0, 0);
    return searchFrom(m_page, m_item + 1);
}

void PreviewFind::reset()
{
    m_page = -1;
    m_item = -1;
    m_view.setHighlight(-1, {});
}

bool PreviewFind::searchFrom(int page, int item)
{
    const int pages = int(m_report.pages.size());
    // Two rounds at most: from the start point to the end, then from the first page round to it.
    for (int visited = 0; visited <= pages; ++visited) {
        // Pages are visited from the start page and wrap round. The last round returns to the
        // start page from item 0, so items before the start item are searched too: with 3 pages
        // and a start at page 1 item 4, the order is page 1 from item 4, then pages 2 and 0, then
        // page 1 from item 0. With no pages p is 0 and the loop ends at once.
        const int p = (page + visited) % std::max(1, pages);
        if (p >= pages)
            break;
        const auto &items = m_report.pages[size_t(p)].items;
        for (int i = visited == 0 ? item : 0; i < int(items.size()); ++i) {
            if (isSearchable(items[size_t(i)]) && items[size_t(i)].text.contains(m_text, Qt::CaseInsensitive)) {
                m_page = p;
                m_item = i;
                m_view.setHighlight(p, items[size_t(i)].rect);
                return true;
            }
        }
    }
    m_view.setHighlight(-1, {});
    kw::sys::Prompts::current().information(QObject::tr("查找"), QObject::tr("未找到“%1”。").arg(m_text));
    return false;
}

} // namespace kw::report
