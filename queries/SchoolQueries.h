#pragma once

#include <QString>

namespace kw::queries {

/// The monitoring project whose schools and pupils are printed.
inline constexpr const char *kProjectId = "650e581bf30fa7862979e69f";

/// The server tables of one school type: middle schools (type "2") and primary schools keep their
/// schools and pupils in tables of their own.
struct SchoolTables
{
    QString schools;
    QString students;
};

/// The tables of the middle schools (\a middle) or of the primary schools.
SchoolTables tablesFor(bool middle);

/// The three pupil lists of a school the documents print from.
enum class StudentList {
    Day26,        ///< the day-26 pupils by exam room and order (alias "zkz26")
    Day25ByTicket, ///< the day-25 pupils by ticket number (aliases "zkz" and "jlxsds", the grid)
    Day25ByClass, ///< the same pupils by class (alias "jzstb")
};

/// The record of school \a schoolCode in \a schoolTable, when it takes part in project \a projectId.
/// Values are pasted between quotes with their apostrophes doubled; the data service checks the text
/// against its statement policy and binds the values itself.
QString schoolQuery(const QString &schoolTable, const QString &projectId, const QString &schoolCode);

/// The pupils of \a list of school \a schoolCode in \a studentTable for project \a projectId.
QString studentQuery(StudentList list, const QString &studentTable, const QString &schoolCode,
                     const QString &projectId);

/// The codes of every school of \a schoolTable taking part in project \a projectId, in code order
/// (the district run's list; it needs the administrator's right over the data service).
QString participatingSchoolsQuery(const QString &schoolTable, const QString &projectId);

} // namespace kw::queries
