#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>

namespace kw::service {

/// The call contexts the service hands out: random ids, forgotten when idle or when too many.
class SessionStore
{
public:
    /// Keeps at most \a maxSessions sessions, each for \a idleSeconds after its last use.
    SessionStore(int maxSessions, int idleSeconds);

    /// The session for a request that presented \a presented: the same id while it is known and fresh,
    /// else a new one.
    QString resolve(const QString &presented);
    /// Number of sessions now kept.
    int count() const;

private:
    using Clock = std::chrono::steady_clock;
    void expire(Clock::time_point now);

    const int m_maxSessions;
    const std::chrono::seconds m_idle;
    mutable std::mutex m_mutex;
    QHash<QString, Clock::time_point> m_lastUse;
};

} // namespace kw::service
