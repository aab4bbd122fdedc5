#include "LoginThrottle.h"

#include <algorithm>

namespace kw::service {

using std::chrono::milliseconds;

LoginThrottle::LoginThrottle(Limits limits) : m_limits(limits)
{
}

milliseconds LoginThrottle::remaining(const QHash<QString, Entry> &table, const QString &key, Clock::time_point now) const
{
    const auto it = table.constFind(key);
    if (it == table.cend() || it->blockedUntil <= now)
        return milliseconds(0);
    return std::chrono::ceil<milliseconds>(it->blockedUntil - now);
}

milliseconds LoginThrottle::wait(const QString &account, const QString &address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    return std::max(remaining(m_accounts, account.toCaseFolded(), now), remaining(m_addresses, address, now));
}

void LoginThrottle::count(QHash<QString, Entry> &table, const QString &key, int freeFailures, Clock::time_point now)
{
    if (!table.contains(key) && table.size() >= m_limits.maxEntries)
        prune(table, now);
    Entry &e = table[key];
    if (e.failures > 0 && now - e.last > m_limits.forgetAfter)
        e.failures = 0;
    ++e.failures;
    e.last = now;
    const int beyond = e.failures - freeFailures;
    if (beyond <= 0)
        return;
    milliseconds delay = m_limits.firstDelay;
    for (int i = 1; i < beyond && delay < m_limits.maxDelay; ++i)
        delay *= 2;
    e.blockedUntil = now + std::min(delay, m_limits.maxDelay);
}

void LoginThrottle::prune(QHash<QString, Entry> &table, Clock::time_point now)
{
    for (auto it = table.begin(); it != table.end();) {
        if (now - it->last > m_limits.forgetAfter && it->blockedUntil <= now)
            it = table.erase(it);
        else
            ++it;
    }
    // Still full: the entry used longest ago makes room.
    while (table.size() >= m_limits.maxEntries) {
        auto oldest = std::min_element(table.begin(), table.end(), [](const Entry &a, const Entry &b) { return a.last < b.last; });
        table.erase(oldest);
    }
}

void LoginThrottle::failed(const QString &account, const QString &address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    count(m_accounts, account.toCaseFolded(), m_limits.accountFreeFailures, now);
    count(m_addresses, address, m_limits.addressFreeFailures, now);
}

void LoginThrottle::succeeded(const QString &account)
{
    std::lock_guard lock(m_mutex);
    m_accounts.remove(account.toCaseFolded());
}

} // namespace kw::service
