#pragma once

#include "ConnectionPool.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>

namespace kw::service {

/// The service's counters for a monitoring system, read as Prometheus text. Every label set is fixed and
/// small: the known function names (anything else is "other"), three results, the refusal reasons. A
/// count is one lock-free increment, so the path of a call stays cheap.
class ServiceMetrics
{
public:
    /// The functions counted by name.
    static constexpr std::array<const char *, 6> kFunctions{"SELECT", "SUBMIT", "RUNSQL", "RESHAPE", "sysfunction", "other"};
    /// How a call ended.
    enum class Result { Ok, Error, Refused, Count };
    /// Why a request or a connection was refused, by the HTTP front or by the statement policy.
    enum class Refusal {
        // The HTTP front.
        HeaderFields,          ///< more header fields than allowed
        HeaderBytes,           ///< request line and headers over their limit
        HeaderDeadline,        ///< headers (or the TLS handshake) not complete in time
        BodySize,              ///< body over its limit
        BodyDeadline,          ///< body not complete in time
        TlsHandshake,          ///< TLS handshake failed
        BadRequest,            ///< unreadable request
        NotFound,              ///< a path or method the service does not serve
        Connections,           ///< the limit of open connections
        ConnectionsPerAddress, ///< the limit of open connections from one address
        MetricsForbidden,      ///< /metrics from elsewhere without the administrator's token
        // The statement policy.
        AdminTokenMissing,
        SessionEnded,
        ChangeRecordNotAllowed,
        StatementNotAllowed,
        LoginThrottled,
        OtherPolicy,
        Count
    };
    /// Upper bounds of the latency histogram's buckets, in seconds (+Inf follows).
    static constexpr std::array<double, 12> kBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

    /// Counts a call of \a function that ended in \a result after \a micros microseconds.
    void call(const QString &function, Result result, qint64 micros);
    /// Counts a refusal.
    void refused(Refusal reason);
    /// Counts a refusal of the statement policy by the reason it gives the log.
    void refusedByPolicy(const QString &reason);

    /// What is read at the moment of a scrape rather than counted.
    struct Gauges
    {
        int openConnections = 0;
        PoolUse pool;
    };
    /// Every metric in the Prometheus text exposition format (version 0.0.4).
    QByteArray render(const Gauges &gauges) const;

private:
    using Counter = std::atomic<std::uint64_t>;
    std::array<std::array<Counter, std::size_t(Result::Count)>, kFunctions.size()> m_calls{};
    std::array<Counter, std::size_t(Refusal::Count)> m_refusals{};
    std::array<Counter, kBuckets.size() + 1> m_latency{}; // per bucket, not cumulative; the last is +Inf
    Counter m_latencyMicros{0};
};

} // namespace kw::service
