#include "LargeSchool.h"

namespace kw::bench {

namespace {

const char *const kSchoolName = "乌鲁木齐市实验学校教育集团";

// Placeholders are named rather than numbered: the SQL's own printf formats ("%04d") would clash with
// QString::arg.
//
// Row i of the generated students:
//   rank   position in ticket order: a permutation of the selected students (7919 is prime to any count
//          that is not a multiple of it), the absent ones after them
//   h      a multiplicative hash of i that picks names, birth dates, gender and remarks
//   art    position in the art exam's seating, another order again
// Names take one surname (a compound one in one name of fifty) and one or two given characters; the
// given characters include some outside the basic CJK block (䶮 in Extension A, 𪚥 in Extension B),
// which have to survive the road from the file to the table like any other.
const char *const kFillTemplate = R"SQL(
BEGIN;
INSERT INTO qxxxxxxx (_id, prj_id, school_code, school_name, region_name, region_code, groupid,
                      SELECTEDCOUNT, SX_SELECTEDCOUNT, WJ_URL, isselected)
VALUES ('650e581bf30fa786ff000105', '{PRJ}', '{CODE}', '{NAME}', '天山区', '650102', '{CODE}',
        {SELECTED}, 0, 'https://wj.kwprint.invalid/s/{CODE}', 1);
WITH RECURSIVE
  n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {TOTAL}),
  pool(surnames, compound, given) AS (SELECT
    '王李张刘陈杨赵黄周吴徐孙胡朱高林何郭马罗梁宋郑谢韩唐冯于董萧程曹袁邓许傅沈曾彭吕苏卢蒋蔡贾丁魏薛叶阎余潘杜戴夏钟汪田任姜范方石姚谭廖邹熊金陆郝孔白崔康毛邱秦江史顾侯邵孟龙万段钱汤尹黎易常武乔贺赖龚文艾买',
    '欧阳司马诸葛上官',
    '伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉萍红玲芬燕彬鑫浩宇轩梓涵欣怡萱博文雨晨思佳诺嘉俊泽睿瑞琪婷雪梦瑶晗昊然宸铭煜阳辰堃喆淼垚犇赟祎彧玥䶮𪚥珺'),
  s AS (SELECT i,
               CASE WHEN i < {SELECTED} THEN (i * 7919) % {SELECTED} ELSE i END AS rank,
               (i * 2654435761 + 40503) % 4294967296 AS h
        FROM n),
  t AS (SELECT i, rank, h, (rank * 7 + 13) % {TOTAL} AS art FROM s)
INSERT INTO xxxsxx (_id, prj_id, GROUPID, STUID, EXAMROOMSEATNUM, EXAMROOMNUM, STDENT_NO, NAME, kh, BZ,
                    MONITORNUM, MONITORNAME, orderby, MONITORNAME_art, orderby_art, GENDER, SCHOOL_NAME,
                    STDENT_CLASS1, wj_url, isselected, isselected2)
SELECT printf('650e581bf30fa786%08x', 33554432 + i), '{PRJ}', '{CODE}',
       printf('G650102%04d%02d%02d%03d', 2012 + (h / 11) % 6, 1 + (h / 17) % 12, 1 + (h / 19) % 28, (h / 23) % 1000),
       printf('%02d', rank % 30 + 1), printf('%04d', rank / 30 + 1),
       printf('%s%06d', '{CODE}', i + 1),
       CASE WHEN h % 50 = 0 THEN substr(compound, 1 + 2 * ((h / 50) % 4), 2)
            ELSE substr(surnames, 1 + (h / 7) % length(surnames), 1) END
         || substr(given, 1 + (h / 331) % length(given), 1)
         || CASE WHEN (h / 13) % 100 < 72 THEN substr(given, 1 + (h / 97) % length(given), 1) ELSE '' END,
       printf('2501%06d', rank + 1),
       CASE WHEN h % 17 = 0 THEN '随班就读' WHEN h % 53 = 0 THEN '缓考' END,
       printf('%04d', rank / 30 + 1), printf('第%04d考场', rank / 30 + 1), rank + 1,
       printf('艺术第%04d考场', art / 30 + 1), art + 1,
       CASE WHEN (h / 3) % 2 = 0 THEN '男' ELSE '女' END,
       '{NAME}',
       substr('一二三四五六', 1 + rank * 6 / {TOTAL}, 1) || '年级(' || ((rank / 45) % 20 + 1) || ')班',
       'https://wj.kwprint.invalid/p/{CODE}/' || (i + 1),
       CASE WHEN i < {SELECTED} THEN 1 ELSE 0 END, 0
FROM t, pool;
COMMIT;
)SQL";

} // namespace

QString LargeSchool::fillSql(int selected, int absent)
{
    return QString::fromUtf8(kFillTemplate)
        .replace(QStringLiteral("{PRJ}"), QLatin1String(kProjectId))
        .replace(QStringLiteral("{CODE}"), QLatin1String(kCode))
        .replace(QStringLiteral("{NAME}"), QString::fromUtf8(kSchoolName))
        .replace(QStringLiteral("{SELECTED}"), QString::number(selected))
        .replace(QStringLiteral("{TOTAL}"), QString::number(selected + absent));
}

QString LargeSchool::studentQuery()
{
    // BZ is named twice, as the window names it; the remote table keeps one field for it.
    return QStringLiteral("select groupid,STUID,EXAMROOMSEATNUM,STDENT_NO,NAME,kh,BZ,MONITORNUM,MONITORNAME,orderby,"
                          "MONITORNAME_art,orderby_art,BZ,GENDER,SCHOOL_NAME, STDENT_CLASS1,wj_url from xxxsxx where   "
                          "GROUPID='%1' and isselected=1  and prj_id='%2' order by kh")
        .arg(QLatin1String(kCode), QLatin1String(kProjectId));
}

} // namespace kw::bench
