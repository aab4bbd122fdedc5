#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <vector>

namespace kw::bench {

/// One column of the student query that exam-day documents are printed from.
struct StudentColumn
{
    const char *name;
    bool integer; ///< whole number; otherwise text
    int size;     ///< characters a text column is defined with
};

inline constexpr int kStudentColumnCount = 17;

/// The student query's columns in its order. The query names BZ twice; the second one arrives as BZ_1.
inline constexpr std::array<StudentColumn, kStudentColumnCount> kStudentColumns{{
    {"groupid", false, 16},
    {"STUID", false, 24},
    {"EXAMROOMSEATNUM", true, 0},
    {"STDENT_NO", false, 20},
    {"NAME", false, 20},
    {"kh", false, 20},
    {"BZ", false, 100},
    {"MONITORNUM", false, 20},
    {"MONITORNAME", false, 20},
    {"orderby", true, 0},
    {"MONITORNAME_art", false, 20},
    {"orderby_art", true, 0},
    {"BZ_1", false, 100},
    {"GENDER", false, 2},
    {"SCHOOL_NAME", false, 60},
    {"STDENT_CLASS1", false, 30},
    {"wj_url", false, 100},
}};

/// Position of the ticket-number column, the key the office looks students up by.
inline constexpr int kTicketColumn = 5;

/// Student rows as the data service would deliver them, generated once so that both sides of a
/// comparison consume exactly the same values. Stored by column: text columns in text[c], whole-number
/// columns in ints[c] (the other vector of a column stays empty).
struct StudentRows
{
    /// \a count rows of about 2,500 students per school, the same for the same \a seed.
    static StudentRows generate(qint64 count, quint64 seed);

    qint64 count = 0;
    std::array<std::vector<QString>, kStudentColumnCount> text;
    std::array<std::vector<qint64>, kStudentColumnCount> ints;
};

} // namespace kw::bench
