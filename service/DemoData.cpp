/*
 * Fills the demo database: it drops and recreates the account, school and student tables, then
 * inserts accounts, schools and students whose column values are derived from a serial, the school
 * code and the student's index. Each public entry point does its work inside one
 * backend.transaction() call. install() builds the base set, and addLargeSchool(), addDistrict()
 * and addManySchools() add rows to the tables install() made. Every row goes through insert(),
 * which binds all values through the transaction's placeholders. addSchool() and addStudent()
 * compute the derived columns, and day26Places() fixes a school's day-26 seating before its
 * students are written. The _id serials start from a different value in each entry point, so rows
 * from several calls can share a table's primary key column.
 */
#include "DemoData.h"

#include <QCryptographicHash>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <vector>

using kw::rpc::Value;

namespace kw::service {

namespace {

// These are all the tables install() drops. The four after USER_INFO are recreated below: two with
// the school columns and two with the student columns.
const char *const kTables[] = {"USER_INFO", "qxxxxxxx", "qxzxxxxx", "xxxsxx", "zxxsxx"};

const char *const kUserTable =
    "CREATE TABLE USER_INFO (_id VARCHAR(24) PRIMARY KEY, USR VARCHAR(50) NOT NULL, PWD VARCHAR(32) NOT NULL, "
    "ATYPE VARCHAR(20) NOT NULL, DEPTID INTEGER NOT NULL, CREATE_USER VARCHAR(20) NOT NULL, "
    "user_id VARCHAR(20) NOT NULL, name VARCHAR(100) NOT NULL)";

const char *const kSchoolColumns =
    " (_id VARCHAR(24) PRIMARY KEY, prj_id VARCHAR(24) NOT NULL, school_code VARCHAR(20) NOT NULL, "
    "school_name VARCHAR(100), region_name VARCHAR(50), region_code VARCHAR(20), groupid VARCHAR(20), "
    "SELECTEDCOUNT INTEGER, SX_SELECTEDCOUNT INTEGER, PWD VARCHAR(32), WJ_URL VARCHAR(200), "
    "isselected INTEGER NOT NULL DEFAULT 0)";

const char *const kStudentColumns =
    " (_id VARCHAR(24) PRIMARY KEY, prj_id VARCHAR(24) NOT NULL, GROUPID VARCHAR(20) NOT NULL, "
    "STUID VARCHAR(30), EXAMROOMSEATNUM VARCHAR(10), EXAMROOMNUM VARCHAR(10), STDENT_NO VARCHAR(30), "
    "NAME VARCHAR(50), kh VARCHAR(30), BZ VARCHAR(100), MONITORNUM VARCHAR(20), MONITORNAME VARCHAR(50), "
    "orderby INTEGER, MONITORNAME_art VARCHAR(50), orderby_art INTEGER, GENDER VARCHAR(4), "
    "SCHOOL_NAME VARCHAR(100), STDENT_CLASS1 VARCHAR(50), wj_url VARCHAR(200), "
    "isselected INTEGER NOT NULL DEFAULT 0, isselected2 INTEGER NOT NULL DEFAULT 0)";

// The order here must match the order of the values addStudent() passes, because insert() pairs
// fields and values by position.
const QStringList kStudentFields = {
    "_id", "prj_id", "GROUPID", "STUID", "EXAMROOMSEATNUM", "EXAMROOMNUM", "STDENT_NO", "NAME", "kh", "BZ",
    "MONITORNUM", "MONITORNAME", "orderby", "MONITORNAME_art", "orderby_art", "GENDER", "SCHOOL_NAME",
    "STDENT_CLASS1", "wj_url", "isselected", "isselected2"};

// Surnames and given names, with characters outside the basic CJK block (Ext A, Ext B) on purpose:
// they must survive the whole road from the database to the printed page.
const QStringList kSurnames = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴", "欧阳", "司马", "麦麦提"};
const QStringList kGiven = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "洋", "艳", "䶮", "喆", "堃", "𪚥",
                            "㛃", "珺", "子涵", "一诺", "𠀀明", "浩然", "雨桐", "阿依古丽"};

// Builds a 24-character _id from a fixed 16-character prefix and the serial as eight zero-padded
// lowercase hex digits. For example, serial 1 ends in 00000001 and 0x01000000 ends in 01000000.
// Serials must stay distinct within a table, because _id is its primary key.
QString objectId(quint32 serial)
{
    return QStringLiteral("650e581bf30fa786%1").arg(serial, 8, 16, QChar(u'0'));
}

QString md5(const char *password)
{
    // Gives the lowercase hex MD5 digest, 32 characters, which exactly fills the PWD VARCHAR(32)
    // column of USER_INFO.
    return QString::fromLatin1(QCryptographicHash::hash(password, QCryptographicHash::Md5).toHex());
}

void insert(SqlTransaction &tx, const QString &table, const QStringList &fields, const QList<Value> &values)
{
    // Table and column names are spliced into the statement text. Only the values travel as bound
    // parameters, numbered from 1 in field order, so values must hold one entry per field in the
    // same order.
    QStringList names, marks;
    for (int i = 0; i < fields.size(); ++i) {
        names.append(fields.at(i));
        marks.append(tx.placeholder(i + 1));
    }
    tx.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(u", "), marks.join(u", ")), values);
}

// A school's code is written both as school_code and groupid. It also prefixes its students'
// GROUPID, STUID, STDENT_NO and kh.
struct School
{
    QString code, name, region, regionCode;
};

// The school's questionnaire password, as the survey office hands one to each school: eight letters
// and digits of its own (none that read alike: 0/O, 1/l/I), never a sign-in digest.
QString questionnairePassword(const QString &schoolCode)
{
    // The alphabet has thirty-one characters once the terminating NUL is left out, which is why
    // the index below divides by sizeof kAlphabet - 1.
    static const char kAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
    // The school code is folded into 32 bits by an xor-then-multiply per UTF-16 unit, so the same
    // code always yields the same password.
    quint32 mix = 2166136261u;
    for (const QChar c : schoolCode)
        mix = (mix ^ c.unicode()) * 16777619u;
    QString password;
    for (int i = 0; i < 8; ++i) {
        // Each character advances a linear congruential step that wraps in quint32, and uses the
        // bits from 16 up, modulo 31, as its alphabet index.
        mix = mix * 1103515245u + 12345u;
        password += QLatin1Char(kAlphabet[(mix >> 16) % (sizeof kAlphabet - 1)]);
    }
    return password;
}

void addSchool(SqlTransaction &tx, const QString &table, quint32 id, const QString &project, const School &s,
               int selected, int selected26, int isselected)
{
    // groupid repeats the school code. SELECTEDCOUNT, SX_SELECTEDCOUNT and isselected take the
    // numbers the caller passes as they are.
    insert(tx, table,
           {"_id", "prj_id", "school_code", "school_name", "region_name", "region_code", "groupid",
            "SELECTEDCOUNT", "SX_SELECTEDCOUNT", "PWD", "WJ_URL", "isselected"},
           {Value::text(objectId(id)), Value::text(project), Value::text(s.code), Value::text(s.name),
            Value::text(s.region), Value::text(s.regionCode), Value::text(s.code), Value::integer(selected),
            Value::integer(selected26), Value::text(questionnairePassword(s.code)),
            Value::text(QStringLiteral("https://wj.kwprint.invalid/s/%1").arg(s.code)), Value::integer(isselected)});
}

// Students per exam room, on both days.
constexpr int kSeatsPerRoom = 30;

// Where each day-26 student of a school sits: the school's day-26 students taken in another order than
// the tickets' (so the day-26 list differs from the day-25 one), kSeatsPerRoom to a room, and seats
// numbered within each room from 1, as on day 25. Entry n is student n's place in that order, or -1
// for a student who does not sit the day-26 exam.
std::vector<int> day26Places(int count, const std::function<bool(int)> &day26)
{
    // Collects the day-26 students in ticket order before they are reordered.
    std::vector<int> order;
    for (int n = 0; n < count; ++n) {
        if (day26(n))
            order.push_back(n);
    }
    // The sort key is a fixed scramble of the index, with the index itself breaking ties. For
    // students 0, 1 and 2 the keys are 500, 443 and 386, so the order is 2, 1, 0 and places become
    // [2, 1, 0]. The result depends only on the indexes, so every run seats students the same way.
    const auto key = [](int n) { return std::pair(int((quint32(n) * 7919u + 500u) % 997u), n); };
    std::sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
    // Students who do not sit the day-26 exam keep -1.
    std::vector<int> places(size_t(count), -1);
    for (size_t k = 0; k < order.size(); ++k)
        places[size_t(order[k])] = int(k);
    return places;
}

// Student \a n of school \a s; \a day25 says whether the student sits the day-25 exam, \a place26 is
// the student's place in the day-26 seating (day26Places()), -1 for none.
void addStudent(SqlTransaction &tx, const QString &table, quint32 id, const School &s, int n, bool day25, int place26,
                const QString &name = {})
{
    // A multiplicative scramble of n picks the surname from its low bits and the given name from
    // bits 8 and up, so neighbouring students get varied names. A non-empty name overrides both.
    const quint32 mix = quint32(n) * 2654435761u;
    const QString studentName = !name.isEmpty() ? name
        : kSurnames.at(int(mix % quint32(kSurnames.size()))) + kGiven.at(int((mix >> 8) % quint32(kGiven.size())));
    // Day-25 rooms follow ticket order: n = 31 gives room 2, seat 2.
    const int room25 = n / kSeatsPerRoom + 1, seat25 = n % kSeatsPerRoom + 1;
    const bool day26 = place26 >= 0;
    // For place26 = -1 these come out as room 1 and seat 0, but they are written only when day26
    // holds.
    const int room26 = place26 / kSeatsPerRoom + 1, seat26 = place26 % kSeatsPerRoom + 1;
    // The values follow kStudentFields position by position. For n = 0 in school 65010201, STUID
    // is G65010201000001, STDENT_NO is 650102010001 and kh is 256501020100001. Every 17th student,
    // starting at n = 0, gets a BZ note; the others get a null.
    insert(tx, table, kStudentFields,
           {Value::text(objectId(id)), Value::text(QString::fromLatin1(DemoData::kProjectId)), Value::text(s.code),
            Value::text(QStringLiteral("G%1%2").arg(s.code).arg(n + 1, 6, 10, QChar(u'0'))),
            Value::text(QStringLiteral("%1").arg(seat25, 2, 10, QChar(u'0'))),
            Value::text(QStringLiteral("%1").arg(room25, 2, 10, QChar(u'0'))),
            Value::text(QStringLiteral("%1%2").arg(s.code).arg(n + 1, 4, 10, QChar(u'0'))),
            Value::text(studentName),
            Value::text(QStringLiteral("25%1%2").arg(s.code).arg(n + 1, 5, 10, QChar(u'0'))),
            n % 17 == 0 ? Value::text(QStringLiteral("随班就读")) : Value(),
            Value::text(QStringLiteral("%1").arg(room25, 2, 10, QChar(u'0'))),
            Value::text(QStringLiteral("第%1考场").arg(room25, 2, 10, QChar(u'0'))),
            Value::integer(n + 1),
            day26 ? Value::text(QStringLiteral("艺术第%1考场").arg(room26, 2, 10, QChar(u'0'))) : Value(),
            day26 ? Value::integer(seat26) : Value(),
            Value::text(n % 2 ? QStringLiteral("女") : QStringLiteral("男")),
            Value::text(s.name),
            Value::text(QStringLiteral("八年级(%1)班").arg(n % 6 + 1)),
            Value::text(QStringLiteral("https://wj.kwprint.invalid/p/%1/%2").arg(s.code).arg(n + 1)),
            Value::integer(day25 ? 1 : 0), Value::integer(day26 ? 1 : 0)});
}

} // namespace

void DemoData::install(Backend &backend)
{
    backend.transaction([](SqlTransaction &tx) {
        // Dropping the tables first lets install() run again over an earlier demo set.
        for (const char *table : kTables)
            tx.execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1StringView(table)), {});
        tx.execute(QString::fromLatin1(kUserTable), {});
        for (const char *table : {"qxxxxxxx", "qxzxxxxx"})
            tx.execute(QStringLiteral("CREATE TABLE %1%2").arg(QLatin1StringView(table), QLatin1StringView(kSchoolColumns)), {});
        for (const char *table : {"xxxsxx", "zxxsxx"})
            tx.execute(QStringLiteral("CREATE TABLE %1%2").arg(QLatin1StringView(table), QLatin1StringView(kStudentColumns)), {});

        const QString project = QString::fromLatin1(kProjectId);
        const School first{"65010201", "乌鲁木齐市第一中学", "天山区", "650102"};
        const School thirteenth{"65010202", "乌鲁木齐市第十三中学", "天山区", "650102"};
        const School seventieth{"65010203", "乌鲁木齐市第七十中学", "沙依巴克区", "650103"};
        const School primary{"65010101", "天山区实验小学", "天山区", "650102"};

        // One serial counter runs through accounts, schools and students, so every _id written
        // here differs. It ends far below the serials the add functions start from.
        quint32 id = 1;
        const QStringList account = {"_id", "USR", "PWD", "ATYPE", "DEPTID", "CREATE_USER", "user_id", "name"};
        const auto addAccount = [&](const QString &usr, const QString &type, int dept, const QString &creator, const School &s) {
            insert(tx, QStringLiteral("USER_INFO"), account,
                   {Value::text(objectId(id++)), Value::text(usr), Value::text(md5(kPassword)), Value::text(type),
                    Value::integer(dept), Value::text(creator), Value::text(s.code), Value::text(s.name)});
        };
        const QString admin = QStringLiteral("学校管理员");
        const QString creator = QStringLiteral("1987_qk");
        // The accounts differ in one point at a time: the school, DEPTID 1 for the primary school,
        // a quote in the user name, the user name twin at two schools, the type 教师, and a
        // different CREATE_USER.
        addAccount(QStringLiteral("demo"), admin, 2, creator, first);
        addAccount(QStringLiteral("demo1"), admin, 1, creator, primary);
        addAccount(QStringLiteral("demo2"), admin, 2, creator, thirteenth);
        addAccount(QStringLiteral("demo3"), admin, 2, creator, seventieth);
        addAccount(QStringLiteral("o'neil"), admin, 2, creator, first);
        addAccount(QStringLiteral("twin"), admin, 2, creator, first);
        addAccount(QStringLiteral("twin"), admin, 2, creator, thirteenth);
        addAccount(QStringLiteral("teacher"), QStringLiteral("教师"), 2, creator, first);
        addAccount(QStringLiteral("other"), admin, 2, QStringLiteral("2001_xx"), first);

        // Schools: a few hundred students; an empty day-25 list; not taking part; the same school in
        // another project (must never show up).
        addSchool(tx, QStringLiteral("qxzxxxxx"), id++, project, first, 300, 191, 1);
        addSchool(tx, QStringLiteral("qxzxxxxx"), id++, project, thirteenth, 0, 12, 1);
        addSchool(tx, QStringLiteral("qxzxxxxx"), id++, project, seventieth, 40, 40, 0);
        addSchool(tx, QStringLiteral("qxzxxxxx"), id++, QStringLiteral("650e581bf30fa7862979e6ff"), first, 5, 5, 1);
        // Only the primary school goes into qxxxxxxx, and its students into xxxsxx. The middle
        // schools use qxzxxxxx and zxxsxx.
        addSchool(tx, QStringLiteral("qxxxxxxx"), id++, project, primary, 1, 1, 1);

        const QString zx = QStringLiteral("zxxsxx"), xx = QStringLiteral("xxxsxx");
        // The first school's counts match the students written here. There are 300 on day 25 (n <
        // 300). There are 191 on day 26: 171 indexes below 300 with n % 16 < 9, plus all 20
        // indexes from 300 on.
        const std::vector<int> firstPlaces = day26Places(320, [](int n) { return (n % 16) < 9 || n >= 300; });
        for (int n = 0; n < 320; ++n) {
            const bool day25 = n < 300;
            QString name;
            // Student 7 gets a name with an apostrophe and mixed scripts instead of a generated
            // one.
            if (n == 7)
                name = QStringLiteral("O'Neil 王");
            addStudent(tx, zx, id++, first, n, day25, firstPlaces[size_t(n)], name);
        }
        // Each of the thirteenth school's twelve students sits day 26 only, since day25 is false
        // below.
        const std::vector<int> thirteenthPlaces = day26Places(12, [](int) { return true; });
        for (int n = 0; n < 12; ++n)
            addStudent(tx, zx, id++, thirteenth, n, false, thirteenthPlaces[size_t(n)]);
        const std::vector<int> seventiethPlaces = day26Places(40, [](int) { return true; });
        for (int n = 0; n < 40; ++n)
            addStudent(tx, zx, id++, seventieth, n, true, seventiethPlaces[size_t(n)]);
        // At the primary school, one student sits both days, taking day-26 place 0 (room 1, seat
        // 1), and two students sit neither.
        addStudent(tx, xx, id++, primary, 0, true, 0, QStringLiteral("刘䶮"));
        addStudent(tx, xx, id++, primary, 1, false, -1);
        addStudent(tx, xx, id++, primary, 2, false, -1);
    });
}

void DemoData::addLargeSchool(Backend &backend, int students)
{
    // The students get no day-26 place and the school gets SX_SELECTEDCOUNT 0, so only the day-25
    // lists grow.
    backend.transaction([students](SqlTransaction &tx) {
        const School big{"65019999", "乌鲁木齐市第九十九中学", "新市区", "650104"};
        // The school takes serial 0x00ffff00 and the students 0x01000000 upward, away from
        // install()'s small serials and from addDistrict()'s starting point.
        addSchool(tx, QStringLiteral("qxzxxxxx"), 0x00ffff00u, QString::fromLatin1(kProjectId), big, students, 0, 1);
        for (int n = 0; n < students; ++n)
            addStudent(tx, QStringLiteral("zxxsxx"), 0x01000000u + quint32(n), big, n, true, -1);
    });
}

void DemoData::addDistrict(Backend &backend)
{
    backend.transaction([](SqlTransaction &tx) {
        const QString project = QString::fromLatin1(kProjectId);
        const QString schools = QStringLiteral("qxzxxxxx"), pupils = QStringLiteral("zxxsxx");
        // District serials start at 0x00fe0000, far from install()'s serials.
        quint32 id = 0x00fe0000u;
        for (int k = 1; k <= 12; ++k) {
            const QString code = QStringLiteral("650107%1").arg(k, 2, 10, QChar(u'0'));
            QString name = QStringLiteral("达坂城区第%1中学").arg(k);
            // Ideographs outside the basic block, one beyond the 16-bit range: their PDF text must read
            // back as the same characters.
            const QStringList rare = {QStringLiteral("𠮷䶮"), QStringLiteral("龘㵘"), QStringLiteral("王𪚥")};
            if (k == 11)
                name = QStringLiteral("达坂城区𠮷龘学校");
            const School s{code, name, QStringLiteral("达坂城区"), QStringLiteral("650107")};
            // Pupil counts are 0 for school 10 and three for school 11, one per rare name. The
            // others have 2 + k % 4: k = 1 gives 3, k = 4 gives 2 and k = 7 gives 5.
            const int count = k == 10 ? 0 : (k == 11 ? int(rare.size()) : 2 + k % 4);
            addSchool(tx, schools, id++, project, s, count, count, k == 12 ? 0 : 1);
            // Even-indexed pupils sit day 26. With a count of 0 the vector is empty and the loop
            // below writes nothing.
            const std::vector<int> places = day26Places(count, [](int n) { return n % 2 == 0; });
            for (int n = 0; n < count; ++n)
                addStudent(tx, pupils, id++, s, n, true, places[size_t(n)], k == 11 ? rare.at(n) : QString());
        }
    });
}

void DemoData::addManySchools(Backend &backend, int schools, int students)
{
    backend.transaction([schools, students](SqlTransaction &tx) {
        const QString project = QString::fromLatin1(kProjectId);
        // Serials from 0x10000000 step through schools and students alike.
        quint32 id = 0x10000000u;
        for (int k = 1; k <= schools; ++k) {
            // Codes are 6530 followed by the four-digit k, so k = 1 gives 65300001.
            const School s{QStringLiteral("6530%1").arg(k, 4, 10, QChar(u'0')), QStringLiteral("基准第%1中学").arg(k),
                           QStringLiteral("基准区"), QStringLiteral("653000")};
            addSchool(tx, QStringLiteral("qxzxxxxx"), id++, project, s, students, students, 1);
            // Every pupil sits both days, so the places are simply a permutation of 0 … students -
            // 1.
            const std::vector<int> places = day26Places(students, [](int) { return true; });
            for (int n = 0; n < students; ++n)
                addStudent(tx, QStringLiteral("zxxsxx"), id++, s, n, true, places[size_t(n)]);
        }
    });
}

} // namespace kw::service
