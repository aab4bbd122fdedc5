#pragma once

#include "PreparedReport.h"

namespace kw::report {

class PreviewWidget;

/// Finding text in the pages a preview shows: the first match from the start, then the next one,
/// wrapping round; each match is marked in the page view.
class PreviewFind
{
public:
    /// Searches \a report (kept by reference) and marks matches in \a view.
    PreviewFind(const PreparedReport &report, PreviewWidget &view) : m_report(report), m_view(view) {}

    /// Looks for \a text from the start and marks the first match; false when there is none.
    bool find(const QString &text);
    /// Marks the next match of the text last searched for, wrapping round; false when there is none.
    bool findNext();
    /// The text last searched for.
    const QString &text() const { return m_text; }
    /// True when a match is marked.
    bool hasMatch() const { return m_page >= 0; }
    /// Forgets the match (the pages were replaced) and clears the mark.
    void reset();

private:
    bool searchFrom(int page, int item);

    const PreparedReport &m_report;
    PreviewWidget &m_view;
    QString m_text;
    int m_page = -1;
    int m_item = -1;
};

} // namespace kw::report
