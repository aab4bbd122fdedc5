#pragma once

#include <QString>

namespace kw::bench {

/// One very large school of the demo project in the primary-school tables (qxxxxxxx, xxxsxx): the
/// students the opening benchmark loads.
struct LargeSchool
{
    /// The school's code, its GROUPID in the student table.
    static constexpr const char *kCode = "65010105";
    /// The project the demo data belongs to.
    static constexpr const char *kProjectId = "650e581bf30fa7862979e69f";
    /// The first ticket number in ticket order: "2501" and the position in that order, ten digits.
    static constexpr const char *kLowestTicket = "2501000001";

    /// SQL for the sqlite3 shell that adds the school with \a selected students who sit the exam and
    /// \a absent ones who do not, in one transaction. Ticket numbers are ten digits and their order
    /// differs from the insertion order, so the query's sort has real work to do.
    static QString fillSql(int selected, int absent);
    /// The main window's student query for the school, exactly as the window sends it.
    static QString studentQuery();
};

} // namespace kw::bench
