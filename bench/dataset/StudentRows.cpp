#include "StudentRows.h"

#include <iterator>
#include <random>

namespace kw::bench {

namespace {

constexpr int kStudentsPerSchool = 2500;
constexpr int kSeatsPerRoom = 30;

// Common surnames first; the last ones are compound or rare, among them 𠮷, which lies outside the
// Basic Multilingual Plane and so takes two UTF-16 units.
const char16_t *const kSurnames[] = {
    u"王", u"李", u"张", u"刘", u"陈", u"杨", u"黄", u"赵", u"吴", u"周", u"徐", u"孙", u"马", u"朱",
    u"胡", u"郭", u"何", u"高", u"林", u"罗", u"郑", u"梁", u"谢", u"宋", u"唐", u"许", u"韩", u"冯",
    u"邓", u"曹", u"彭", u"曾", u"肖", u"田", u"董", u"袁", u"潘", u"于", u"蒋", u"蔡", u"余", u"杜",
    u"叶", u"程", u"苏", u"魏", u"吕", u"丁", u"任", u"沈", u"姚", u"卢", u"姜", u"崔", u"钟", u"谭",
    u"陆", u"汪", u"范", u"金", u"石", u"廖", u"贾", u"夏", u"韦", u"付", u"方", u"白", u"邹", u"孟",
    u"熊", u"秦", u"邱", u"江", u"尹", u"薛", u"闫", u"段", u"雷", u"侯", u"龙", u"史", u"陶", u"黎",
    u"欧阳", u"司马", u"诸葛", u"上官",
    u"覃", u"麴", u"𠮷",
};
constexpr int kCommonSurnames = 84;  // 王 … 黎
constexpr int kCompoundSurnames = 4; // 欧阳 … 上官
constexpr int kRareSurnames = 3;     // 覃 麴 𠮷
static_assert(kCommonSurnames + kCompoundSurnames + kRareSurnames == int(std::size(kSurnames)));

// Given-name characters; the tail holds rarer ones (䶮 from CJK Extension A among them).
const char16_t kGivenChars[] = u"伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉萍红玲芬燕彬鑫浩宇轩梓涵欣怡"
                               u"子萱博文雨晨思佳一诺嘉俊泽睿瑞琪婷雪梦瑶晗昊然宸铭煜阳晓辰"
                               u"堃喆淼垚犇赟祎彧玥䶮";
constexpr int kGivenCharCount = int(std::size(kGivenChars)) - 1;

const char16_t *const kGrades[] = {u"七年级", u"八年级", u"九年级"};

class Generator
{
public:
    explicit Generator(quint64 seed) : m_rng(seed) {}

    int below(int n) { return int(m_rng() % quint64(n)); }

    QString personName()
    {
        // Two to four characters: a surname of one character (or, in 3% of names, two) and a given
        // name of one or two; 1% of surnames are rare ones.
        const int roll = below(100);
        const int s = roll < 3   ? kCommonSurnames + below(kCompoundSurnames)
                      : roll < 4 ? kCommonSurnames + kCompoundSurnames + below(kRareSurnames)
                                 : below(kCommonSurnames);
        QString name = QString::fromUtf16(kSurnames[s]);
        const int given = below(100) < 72 ? 2 : 1;
        for (int i = 0; i < given; ++i) {
            // Rare characters (the last ten) show up in about one name in fifty.
            const int pool = below(50) == 0 ? kGivenCharCount : kGivenCharCount - 10;
            name += QChar(kGivenChars[below(pool)]);
        }
        return name;
    }

private:
    std::mt19937_64 m_rng;
};

} // namespace

StudentRows StudentRows::generate(qint64 count, quint64 seed)
{
    Generator gen(seed);
    StudentRows rows;
    rows.count = count;
    for (int c = 0; c < kStudentColumnCount; ++c) {
        if (kStudentColumns[size_t(c)].integer)
            rows.ints[size_t(c)].reserve(size_t(count));
        else
            rows.text[size_t(c)].reserve(size_t(count));
    }
    auto text = [&rows](int c) -> std::vector<QString> & { return rows.text[size_t(c)]; };
    auto ints = [&rows](int c) -> std::vector<qint64> & { return rows.ints[size_t(c)]; };

    // Values that repeat within a school (its code and name, rooms, monitors, classes) are shared,
    // as a decoder that interns repeated strings would deliver them.
    QString schoolCode, schoolName;
    std::vector<QString> roomNames, monitorNums, monitorNames, artMonitorNames, classNames;
    const QString male = QStringLiteral("男"), female = QStringLiteral("女"), none;
    const QString remarks[] = {QStringLiteral("缓考"), QStringLiteral("随迁子女"), QStringLiteral("免考体育")};
    const int roomsPerSchool = (kStudentsPerSchool + kSeatsPerRoom - 1) / kSeatsPerRoom;

    for (qint64 r = 0; r < count; ++r) {
        const int school = int(r / kStudentsPerSchool);
        const int k = int(r % kStudentsPerSchool);
        if (k == 0) {
            schoolCode = QStringLiteral("6501%1").arg(school + 1, 4, 10, QLatin1Char('0'));
            schoolName = QStringLiteral("乌鲁木齐市第%1中学").arg(school + 1);
            roomNames.clear();
            monitorNums.clear();
            monitorNames.clear();
            artMonitorNames.clear();
            for (int room = 1; room <= roomsPerSchool; ++room) {
                roomNames.push_back(QStringLiteral("第%1考场").arg(room, 2, 10, QLatin1Char('0')));
                monitorNums.push_back(QStringLiteral("JK%1%2").arg(school % 100, 2, 10, QLatin1Char('0'))
                                          .arg(room, 3, 10, QLatin1Char('0')));
                monitorNames.push_back(gen.personName());
                artMonitorNames.push_back(gen.personName());
            }
            classNames.clear();
            for (const char16_t *grade : kGrades)
                for (int cls = 1; cls <= 12; ++cls)
                    classNames.push_back(QString::fromUtf16(grade) + QStringLiteral("(%1)班").arg(cls));
        }
        const int room = k / kSeatsPerRoom;
        const int seat = k % kSeatsPerRoom + 1;
        const int district = school / 20 + 1;
        const int schoolInDistrict = school % 20 + 1;
        const QString ticket = QStringLiteral("25%1%2%3")
                                   .arg(district, 2, 10, QLatin1Char('0'))
                                   .arg(schoolInDistrict, 2, 10, QLatin1Char('0'))
                                   .arg(k + 1, 4, 10, QLatin1Char('0'));
        const bool boy = gen.below(2) == 0;
        // A student number: "G", the six-digit place code, birth date, sequence, check character.
        const int birthMonth = gen.below(12) + 1;
        const int birthDay = gen.below(28) + 1;
        const int check = gen.below(11);
        const QString stuid = QStringLiteral("G650102%1%2%3%4%5")
                                  .arg(2011 + gen.below(3))
                                  .arg(birthMonth, 2, 10, QLatin1Char('0'))
                                  .arg(birthDay, 2, 10, QLatin1Char('0'))
                                  .arg(gen.below(1000), 3, 10, QLatin1Char('0'))
                                  .arg(check == 10 ? QStringLiteral("X") : QString::number(check));

        text(0).push_back(schoolCode);
        text(1).push_back(stuid);
        ints(2).push_back(seat);
        text(3).push_back(QStringLiteral("2023%1%2").arg(school % 100, 2, 10, QLatin1Char('0'))
                              .arg(k + 1, 4, 10, QLatin1Char('0')));
        text(4).push_back(gen.personName());
        text(5).push_back(ticket);
        text(6).push_back(roomNames[size_t(room)]);
        text(7).push_back(monitorNums[size_t(room)]);
        text(8).push_back(monitorNames[size_t(room)]);
        ints(9).push_back(room + 1);
        text(10).push_back(artMonitorNames[size_t(room)]);
        ints(11).push_back(roomsPerSchool - room);
        text(12).push_back(gen.below(100) < 3 ? remarks[gen.below(3)] : none);
        text(13).push_back(boy ? male : female);
        text(14).push_back(schoolName);
        text(15).push_back(classNames[size_t(k * int(classNames.size()) / kStudentsPerSchool)]);
        text(16).push_back(QStringLiteral("https://kw.example.edu.cn/wj/") + ticket);
    }
    return rows;
}

} // namespace kw::bench
