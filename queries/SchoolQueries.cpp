/*
 * Builds the SQL texts for a school's record, its pupil lists and a project's participating
 * schools. The table names that tablesFor gives are pasted unquoted, while project ids and school
 * codes go through sqlValue to sit between single quotes. Each literal fragment closes one quote
 * and opens the next, so the parts must stay in this order.
 */
#include "SchoolQueries.h"

#include "SqlText.h"

namespace kw::queries {

SchoolTables tablesFor(bool middle)
{
    return middle ? SchoolTables{QStringLiteral("qxzxxxxx"), QStringLiteral("zxxsxx")}
                  : SchoolTables{QStringLiteral("qxxxxxxx"), QStringLiteral("xxxsxx")};
}

QString schoolQuery(const QString &schoolTable, const QString &projectId, const QString &schoolCode)
{
    // The data service's statement policy matches these texts character for character, spaces included.
    return QStringLiteral("select   SELECTEDCOUNT,SX_SELECTEDCOUNT,school_name,region_name,groupid,region_code,school_code,PWD,WJ_URL from ")
        + schoolTable + QStringLiteral(" where     prj_id='") + sqlValue(projectId)
        + QStringLiteral("' and  school_code='") + sqlValue(schoolCode) + QStringLiteral("' and isselected>0");
}

QString studentQuery(StudentList list, const QString &studentTable, const QString &schoolCode, const QString &projectId)
{
    QString selection, order;
    // Day26 selects on isselected2 and orders by art monitor name, then by art order. The two
    // day-25 lists share the isselected=1 selection and differ only in their order clause: by
    // ticket or by class.
    switch (list) {
    case StudentList::Day26:
        selection = QStringLiteral("' and isselected2=1  and prj_id='");
        order = QStringLiteral("' order by MONITORNAME_art, orderby_art");
        break;
    case StudentList::Day25ByTicket:
        selection = QStringLiteral("' and isselected=1  and prj_id='");
        order = QStringLiteral("' order by kh");
        break;
    case StudentList::Day25ByClass:
        selection = QStringLiteral("' and isselected=1  and prj_id='");
        order = QStringLiteral("' order by STDENT_CLASS1");
        break;
    }
    // The column list names BZ twice; the table load keeps a single BZ field for both.
    return QStringLiteral("select groupid,STUID,EXAMROOMSEATNUM,STDENT_NO,NAME,kh,BZ,MONITORNUM,MONITORNAME,orderby,"
                          "MONITORNAME_art,orderby_art,BZ,GENDER,SCHOOL_NAME, STDENT_CLASS1,wj_url from ")
        + studentTable + QStringLiteral(" where   GROUPID='") + sqlValue(schoolCode) + selection + sqlValue(projectId)
        + order;
}

QString participatingSchoolsQuery(const QString &schoolTable, const QString &projectId)
{
    return QStringLiteral("select school_code from ") + schoolTable + QStringLiteral(" where prj_id='")
        + sqlValue(projectId) + QStringLiteral("' and isselected>0 order by school_code");
}

} // namespace kw::queries
