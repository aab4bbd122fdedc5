/*
 * Hands out session ids and renews them, keeping each id's last-use time in one hash behind one
 * mutex. resolve renews a known id that is still fresh. Otherwise it calls expire, which drops
 * idle ids and evicts the least recently used ones below the cap, and then it mints a random id.
 */
#include "SessionStore.h"

#include <QRandomGenerator>

namespace kw::service {

// A cap below 1 becomes 1, so expire's eviction loop always frees room for the id resolve adds
// next.
SessionStore::SessionStore(int maxSessions, int idleSeconds)
    : m_maxSessions(qMax(1, maxSessions)), m_idle(idleSeconds)
{
}

QString SessionStore::resolve(const QString &presented)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(m_mutex);
    if (auto it = m_lastUse.find(presented); it != m_lastUse.end() && now - *it < m_idle) {
        *it = now;
        return presented;
    }
    expire(now);
    // 128 bits from the system's secure source: an id cannot be guessed from another.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QString id = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
    m_lastUse.insert(id, now);
    return id;
}

int SessionStore::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_lastUse.size());
}

void SessionStore::expire(Clock::time_point now)
{
    for (auto it = m_lastUse.begin(); it != m_lastUse.end();) {
        if (now - *it >= m_idle)
            it = m_lastUse.erase(it);
        else
            ++it;
    }
    // Each eviction scans the whole hash for the oldest time; with a cap of 2 and two kept, one
    // goes before the new id is added.
    while (m_lastUse.size() >= m_maxSessions) {
        auto oldest = m_lastUse.begin();
        for (auto it = m_lastUse.begin(); it != m_lastUse.end(); ++it) {
            if (*it < *oldest)
                oldest = it;
        }
        m_lastUse.erase(oldest);
    }
}

} // namespace kw::service
