#pragma once

namespace kw::report {

/// Decides where blocks of given heights go on pages with page columns: the whole page-breaking
/// policy, kept free of data and painting so it can be tested with tables of heights.
///
/// The engine opens each page with beginPage(top, bottom) — the body between the page's headers and
/// footers — asks breakFor(height) before every block and acts on the answer, then place()s it.
class PageBreaker
{
public:
    /// What has to happen before a block can be placed.
    enum class Break { None, Column, Page };

    /// A breaker for pages with \a columns page columns.
    explicit PageBreaker(int columns = 1);

    /// Starts the next page, whose body runs from \a top to \a bottom (mm); the first call starts page 0.
    void beginPage(double top, double bottom);
    /// None when a block of \a height fits in the current column; else Column while another page
    /// column is left, else Page. A block taller than an empty column gets None: it is placed and
    /// clipped, so one oversized band can never make the report loop over empty pages.
    Break breakFor(double height) const;
    /// Moves to the top of the next page column.
    void nextColumn();
    /// Places a block of \a height at the current position; returns its top and moves below it.
    double place(double height);
    /// Moves the position down by \a extra (the block just placed grew, e.g. a taller ticket in an N-up row).
    void grow(double extra);
    /// Sets the position (cells filled top to bottom manage their own rows).
    void setY(double y);

    /// Current page, 0-based (-1 before the first beginPage).
    int page() const { return m_page; }
    /// Current page column, 0-based.
    int column() const { return m_column; }
    /// Number of page columns.
    int columns() const { return m_columns; }
    /// Current position, mm from the paper's top.
    double y() const { return m_y; }
    /// Top of the body of the current page.
    double top() const { return m_top; }
    /// Bottom of the body of the current page.
    double bottom() const { return m_bottom; }
    /// Height left in the current column.
    double remaining() const { return m_bottom - m_y; }
    /// Height of an empty column of the current page.
    double columnHeight() const { return m_bottom - m_top; }
    /// True while nothing was placed in the current column.
    bool columnEmpty() const { return m_y <= m_top; }
    /// True while nothing was placed on the current page.
    bool pageEmpty() const { return m_column == 0 && columnEmpty(); }

private:
    int m_columns;
    int m_page = -1;
    int m_column = 0;
    double m_top = 0;
    double m_bottom = 0;
    double m_y = 0;
};

} // namespace kw::report
