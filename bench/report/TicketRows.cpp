/*
 * Builds student rows from nothing but their index and loads them into in-memory tables that the
 * ticket benchmarks bind as data sets. Because ticketRow derives every field from the index, row i
 * of ticketTable always equals ticketRow(i). ticketTable and schoolTable both define their fields,
 * create and open the table, append and post each row, then move back to the first record before
 * returning.
 */
#include "TicketRows.h"

#include <MemTable.h>

#include <array>

namespace kw::bench {

namespace {
constexpr std::array<const char *, 12> kFamily{"张", "王", "李", "刘", "陈", "杨", "赵", "黄", "周", "吴", "徐", "马"};
constexpr std::array<const char *, 12> kGiven{"伟", "芳", "娜", "䶮", "静", "洋", "磊", "晓明", "杰", "敏", "丽", "浩然"};
constexpr int kSeatsPerRoom = 30;
} // namespace

TicketRow ticketRow(int index)
{
    TicketRow r;
    // The family name cycles with every index, while the given name changes only every 7 indexes;
    // index 15 gives kFamily[3] followed by kGiven[2].
    r.name = QString::fromUtf8(kFamily[size_t(index) % kFamily.size()]) + QString::fromUtf8(kGiven[size_t(index / 7) % kGiven.size()]);
    r.gender = index % 2 ? QStringLiteral("女") : QStringLiteral("男");
    r.school = QStringLiteral("新城区第一实验学校");
    r.className = QStringLiteral("八年级(%1)班").arg(1 + index % 8);
    // Thirty students share a room, and both room and seat count from 1.
    const int room = 1 + index / kSeatsPerRoom;
    const int seat = 1 + index % kSeatsPerRoom;
    // The ticket number is the fixed prefix, then the room padded to 4 digits, then the seat
    // padded to 2. Index 31 gives room 2 and seat 2, so it ends in "000202".
    r.kh = QStringLiteral("65010225%1%2").arg(room, 4, 10, QLatin1Char('0')).arg(seat, 2, 10, QLatin1Char('0'));
    r.room = QStringLiteral("第%1考场").arg(room);
    r.seat = QString::number(seat);
    return r;
}

std::unique_ptr<data::MemTable> ticketTable(int count)
{
    auto t = std::make_unique<data::MemTable>(QStringLiteral("kbmMemSQL1"));
    const char *fields[] = {"NAME", "GENDER", "SCHOOL_NAME", "STDENT_CLASS1", "kh", "MONITORNAME", "EXAMROOMSEATNUM"};
    for (const char *f : fields)
        t->fieldDefs().add(QString::fromLatin1(f), data::FieldType::WideString, 40);
    t->createTable();
    t->open();
    for (int i = 0; i < count; ++i) {
        const TicketRow r = ticketRow(i);
        t->append();
        const QString values[] = {r.name, r.gender, r.school, r.className, r.kh, r.room, r.seat};
        // Field f was added as fields[f], so values[] must keep the same order; 7 is the length of
        // both arrays.
        for (int f = 0; f < 7; ++f)
            t->field(f)->setAsString(values[f]);
        t->post();
    }
    // Posting leaves the cursor on the last row, so this moves it back to row 1 as the callers
    // expect.
    t->first();
    return t;
}

std::unique_ptr<data::MemTable> schoolTable()
{
    auto t = std::make_unique<data::MemTable>(QStringLiteral("xxxx"));
    t->fieldDefs().add(QStringLiteral("region_name"), data::FieldType::WideString, 40);
    t->createTable();
    t->open();
    t->append();
    t->field(0)->setAsString(QStringLiteral("新城区"));
    t->post();
    t->first();
    return t;
}

} // namespace kw::bench
