#include "PageBreaker.h"

#include <algorithm>

namespace kw::report {

namespace {
// Heights come from sums of millimetre values; a band that fits exactly must not break.
constexpr double kEpsilon = 1e-6;
} // namespace

PageBreaker::PageBreaker(int columns) : m_columns(std::max(1, columns)) {}

void PageBreaker::beginPage(double top, double bottom)
{
    ++m_page;
    m_column = 0;
    m_top = top;
    m_bottom = std::max(top, bottom);
    m_y = top;
}

PageBreaker::Break PageBreaker::breakFor(double height) const
{
    if (height <= remaining() + kEpsilon || columnEmpty())
        return Break::None;
    return m_column + 1 < m_columns ? Break::Column : Break::Page;
}

void PageBreaker::nextColumn()
{
    ++m_column;
    m_y = m_top;
}

double PageBreaker::place(double height)
{
    const double at = m_y;
    m_y += std::max(0.0, height);
    return at;
}

void PageBreaker::grow(double extra)
{
    m_y += std::max(0.0, extra);
}

void PageBreaker::setY(double y)
{
    m_y = y;
}

} // namespace kw::report
