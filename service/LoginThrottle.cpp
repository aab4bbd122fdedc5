/*
 * Keeps three hash tables of failure entries, keyed by the pair, the address and the case-folded
 * account, all guarded by one mutex. begin() reads the live entries to work out the wait. If it
 * admits the attempt, it counts a failure in each table while still holding the lock; succeeded()
 * and cancelled() later take those counts back. An entry older than forgetAfter whose block has
 * run out is dropped when it is looked up, and a full table is pruned before a new key goes in.
 */
#include "LoginThrottle.h"

#include <algorithm>

namespace kw::service {

using std::chrono::milliseconds;

LoginThrottle::LoginThrottle(Limits limits) : m_limits(limits)
{
}

QString LoginThrottle::pairKey(const QString &account, const QString &address)
{
    // The address holds no line break, so the pair cannot be spelt two ways.
    return account + u'\n' + address;
}

// An entry counts as gone once its last failure is older than forgetAfter and its block has run
// out, and it is erased here. An entry that is still blocked stays, however old it is.
LoginThrottle::Entry *LoginThrottle::live(Table &table, const QString &key, Clock::time_point now)
{
    const auto it = table.find(key);
    if (it == table.end())
        return nullptr;
    if (now - it->last > m_limits.forgetAfter && it->blockedUntil <= now) {
        table.erase(it);
        return nullptr;
    }
    return &*it;
}

int LoginThrottle::count(Table &table, const QString &key, int freeFailures, Clock::time_point now)
{
    Entry *e = live(table, key, now);
    if (!e) {
        // Pruning runs only when a new key would be added, so counting on an existing entry never
        // evicts anything.
        if (table.size() >= m_limits.maxEntries)
            prune(table, now);
        e = &table[key];
    }
    ++e->failures;
    e->last = now;
    // The last free failure already makes the next attempt wait.
    const int beyond = e->failures - freeFailures;
    // With the pair defaults (5 free, 1 s first delay), the 5th failure gives beyond 0 and a 1 s
    // wait, the 6th 2 s and the 7th 4 s. By the 14th, the doubled 512 s is cut to the 300 s cap.
    // The loop stops doubling at the cap, so the delay cannot grow without bound.
    if (beyond >= 0) {
        milliseconds delay = m_limits.firstDelay;
        for (int i = 0; i < beyond && delay < m_limits.maxDelay; ++i)
            delay *= 2;
        e->blockedUntil = now + std::min(delay, m_limits.maxDelay);
    }
    return e->failures;
}

void LoginThrottle::forgive(Table &table, const QString &key, int freeFailures)
{
    const auto it = table.find(key);
    if (it == table.end())
        return;
    // Takes back one failure. An entry that reaches zero is removed. One that falls below its free
    // failures loses its block, because the empty time point is always in the past.
    if (--it->failures <= 0)
        table.erase(it);
    else if (it->failures < freeFailures)
        it->blockedUntil = {};
}

void LoginThrottle::prune(Table &table, Clock::time_point now)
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

LoginThrottle::Attempt LoginThrottle::begin(const QString &account, const QString &address, Clock::time_point now)
{
    const QString folded = account.toCaseFolded();
    const QString pair = pairKey(folded, address);
    std::lock_guard lock(m_mutex);
    Attempt a;
    const Entry *pairEntry = live(m_pairs, pair, now);
    const Entry *addressEntry = live(m_addresses, address, now);
    const Entry *accountEntry = live(m_accounts, folded, now);
    a.pairFailures = pairEntry ? pairEntry->failures : 0;
    a.addressFailures = addressEntry ? addressEntry->failures : 0;
    a.accountFailures = accountEntry ? accountEntry->failures : 0;
    const auto remaining = [now](const Entry *e) {
        return e && e->blockedUntil > now ? std::chrono::ceil<milliseconds>(e->blockedUntil - now) : milliseconds(0);
    };
    a.wait = std::max(remaining(pairEntry), remaining(addressEntry));
    // The account's count across addresses holds back only an address that failed itself.
    const milliseconds accountWait = remaining(accountEntry);
    if (a.addressFailures > 0)
        a.wait = std::max(a.wait, accountWait);
    // A refused attempt returns before anything is counted, so waiting out a block never lengthens
    // it.
    if (!a.admitted())
        return a;
    // If this point is reached with a positive account wait, the address had no failures;
    // otherwise that wait would have refused the attempt.
    a.cleanAddressPassed = accountWait.count() > 0;
    // Counted now, under the lock, so simultaneous attempts see each other.
    a.pairFailures = count(m_pairs, pair, m_limits.accountFreeFailures, now);
    a.addressFailures = count(m_addresses, address, m_limits.addressFreeFailures, now);
    a.accountFailures = count(m_accounts, folded, m_limits.accountAnyAddressFreeFailures, now);
    return a;
}

void LoginThrottle::succeeded(const QString &account, const QString &address)
{
    const QString folded = account.toCaseFolded();
    std::lock_guard lock(m_mutex);
    // Success clears the pair and the account entirely, but forgives the address only the one
    // failure begin() counted for it.
    m_pairs.remove(pairKey(folded, address));
    m_accounts.remove(folded);
    forgive(m_addresses, address, m_limits.addressFreeFailures);
}

void LoginThrottle::cancelled(const QString &account, const QString &address)
{
    const QString folded = account.toCaseFolded();
    std::lock_guard lock(m_mutex);
    // Each table loses exactly the one failure begin() counted; any earlier failures stay.
    forgive(m_pairs, pairKey(folded, address), m_limits.accountFreeFailures);
    forgive(m_addresses, address, m_limits.addressFreeFailures);
    forgive(m_accounts, folded, m_limits.accountAnyAddressFreeFailures);
}

} // namespace kw::service
