#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>

namespace kw::service {

/// Slows the guessing of passwords: after a number of failed logins for one account, or from one
/// client address, further attempts are refused until a delay has passed, doubling with each further
/// failure up to a cap. A refused attempt is answered at once — no thread waits — so the delay never
/// holds up other clients.
class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    /// The throttle's limits.
    struct Limits
    {
        /// Failures of one account allowed before the delays begin.
        int accountFreeFailures = 5;
        /// Failures from one address allowed before the delays begin (several users may share one).
        int addressFreeFailures = 20;
        /// Delay after the first failure beyond the free ones; doubles with each further one.
        std::chrono::milliseconds firstDelay{1000};
        /// Longest delay.
        std::chrono::milliseconds maxDelay{std::chrono::minutes(5)};
        /// Failures this long in the past are forgotten.
        std::chrono::milliseconds forgetAfter{std::chrono::minutes(30)};
        /// Most accounts and addresses remembered at once; the oldest go first.
        int maxEntries = 100'000;
    };

    /// A throttle with \a limits.
    explicit LoginThrottle(Limits limits);

    /// How long an attempt for \a account from \a address must still wait; zero when it may run now.
    std::chrono::milliseconds wait(const QString &account, const QString &address, Clock::time_point now);
    /// Counts a failed attempt.
    void failed(const QString &account, const QString &address, Clock::time_point now);
    /// Forgets the account's failures after a successful login (the address keeps its count, so one
    /// good account cannot clear the way for guessing others).
    void succeeded(const QString &account);

private:
    struct Entry
    {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point blockedUntil;
    };

    void count(QHash<QString, Entry> &table, const QString &key, int freeFailures, Clock::time_point now);
    void prune(QHash<QString, Entry> &table, Clock::time_point now);
    std::chrono::milliseconds remaining(const QHash<QString, Entry> &table, const QString &key, Clock::time_point now) const;

    const Limits m_limits;
    std::mutex m_mutex;
    QHash<QString, Entry> m_accounts;
    QHash<QString, Entry> m_addresses;
};

} // namespace kw::service
