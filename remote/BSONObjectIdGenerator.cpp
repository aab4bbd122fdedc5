#include "BSONObjectIdGenerator.h"

#include "MachineIdentity.h"

#include <QDateTime>

#include <atomic>

namespace {

constexpr quint32 kMask24 = 0xFFFFFF;

quint32 discoverMachinePart()
{
    quint32 part = 0;
    if (TBSONObjectIdGenerator::machinePartFromGuid(kw::sys::machineGuid(), &part))
        return part;
    // No usable machine identity: fall back to the computer's name rather than failing start-up.
    return TBSONObjectIdGenerator::foldComputerName(kw::sys::computerName());
}

// Set up once, when the program starts, before any id is made; shared by all threads.
const quint32 gMachinePart = discoverMachinePart();
std::atomic<quint32> gCounter{kw::sys::tickCount()};

} // namespace

bool TBSONObjectIdGenerator::machinePartFromGuid(const QString &guid, quint32 *part)
{
    if (guid.size() < 6)
        return false;
    quint32 value = 0;
    for (int i = 0; i < 6; ++i) {
        const int digit = QStringView(guid).mid(i, 1).toInt(nullptr, 16);
        const QChar c = guid.at(i);
        const bool hex = c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
        if (!hex || c.unicode() > 0x7f)
            return false;
        value = value * 16 + quint32(digit);
    }
    *part = value;
    return true;
}

quint32 TBSONObjectIdGenerator::foldComputerName(const QString &name)
{
    quint32 h = 0x10101;
    for (const QChar ch : name) {
        const ushort code = ch.unicode();
        if (code >= '0' && code <= '9')
            h = (h * 36 + (code & 15)) & kMask24;
        else if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z'))
            h = (h * 36 + (code & 31) + 9) & kMask24;
    }
    return h;
}

quint32 TBSONObjectIdGenerator::machinePart()
{
    return gMachinePart;
}

QString TBSONObjectIdGenerator::composeId(quint32 seconds, quint32 machine, quint32 thread, quint32 counter)
{
    return QStringLiteral("%1%2%3%4")
        .arg(seconds, 8, 16, QLatin1Char('0'))
        .arg(machine & kMask24, 6, 16, QLatin1Char('0'))
        .arg(thread & 0xFFFF, 4, 16, QLatin1Char('0'))
        .arg(counter & kMask24, 6, 16, QLatin1Char('0'));
}

void TBSONObjectIdGenerator::setCounter(quint32 value)
{
    gCounter.store(value);
}

QString TBSONObjectIdGenerator::GenId()
{
    // The local wall-clock time counted as if it were UTC: ids from one office sort by local time.
    const QDateTime local = QDateTime::currentDateTime();
    const qint64 seconds = QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch();
    const quint32 counter = gCounter.fetch_add(1) + 1;
    return composeId(quint32(seconds), gMachinePart, kw::sys::currentThreadId(), counter);
}
