#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>

namespace kw::service {

/// Slows the guessing of passwords without locking the owner out. Failed logins are counted three
/// ways: for one account from one client address, for one address (whatever the account) and for one
/// account from every address. Beyond a number of free failures each count makes further attempts
/// wait, the delay doubling with each failure up to a cap. The count of an account across addresses
/// holds back only addresses that have failed themselves: an address without failures is always let
/// try, so guesses from elsewhere can never keep a school's administrator out.
///
/// An attempt is counted as a failure when it is let in (begin()), before its password is checked,
/// and forgiven when it succeeds: simultaneous guesses cannot get more attempts past the limit than
/// guesses one after another. A refused attempt is answered at once — no thread waits.
class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    /// The throttle's limits.
    struct Limits
    {
        /// Failures of one account from one address allowed before the delays begin.
        int accountFreeFailures = 5;
        /// Failures from one address allowed before the delays begin (several users may share one).
        int addressFreeFailures = 20;
        /// Failures of one account from all addresses together allowed before addresses that failed
        /// themselves wait as well.
        int accountAnyAddressFreeFailures = 10;
        /// Delay after the last free failure; doubles with each further one.
        std::chrono::milliseconds firstDelay{1000};
        /// Longest delay.
        std::chrono::milliseconds maxDelay{std::chrono::minutes(5)};
        /// Failures this long in the past are forgotten.
        std::chrono::milliseconds forgetAfter{std::chrono::minutes(30)};
        /// Most accounts and addresses remembered at once; the oldest go first.
        int maxEntries = 100'000;
    };

    /// What begin() decided about one attempt, and the counts behind the decision (for the log).
    struct Attempt
    {
        /// How long the attempt must still wait; zero when it was let in.
        std::chrono::milliseconds wait{0};
        /// Failures of the account from this address, this one included when let in.
        int pairFailures = 0;
        /// Failures from this address, this one included when let in.
        int addressFailures = 0;
        /// Failures of the account from every address, this one included when let in.
        int accountFailures = 0;
        /// Let in only because the address has no failures while the account waits elsewhere.
        bool cleanAddressPassed = false;
        /// True when the attempt may run.
        bool admitted() const { return wait.count() == 0; }
    };

    /// A throttle with \a limits.
    explicit LoginThrottle(Limits limits);

    /// Decides whether an attempt for \a account from \a address may run now and, if so, counts it
    /// as a failure until succeeded() or cancelled() says otherwise.
    Attempt begin(const QString &account, const QString &address, Clock::time_point now);
    /// The attempt let in by begin() signed in: the account's failures are forgotten (the address
    /// keeps its earlier count, so one good account cannot clear the way for guessing others).
    void succeeded(const QString &account, const QString &address);
    /// The attempt let in by begin() was never judged (the database failed): its count is taken back.
    void cancelled(const QString &account, const QString &address);

private:
    struct Entry
    {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point blockedUntil;
    };
    using Table = QHash<QString, Entry>;

    Entry *live(Table &table, const QString &key, Clock::time_point now);
    int count(Table &table, const QString &key, int freeFailures, Clock::time_point now);
    void forgive(Table &table, const QString &key, int freeFailures);
    void prune(Table &table, Clock::time_point now);
    static QString pairKey(const QString &account, const QString &address);

    const Limits m_limits;
    std::mutex m_mutex;
    Table m_pairs;
    Table m_addresses;
    Table m_accounts;
};

} // namespace kw::service
