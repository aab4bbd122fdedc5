/*
 * Turns the counters of ServiceMetrics into Prometheus text. The recording calls map a call or
 * refusal to a fixed array slot and bump an atomic there. render() reads every slot and writes
 * HELP and TYPE headers followed by samples, using label tables whose order must match the Result
 * and Refusal enums. Every sample of a family is written even when its count is zero.
 */
#include "Metrics.h"

#include <QStringList>

namespace kw::service {

namespace {

// Indexed by Result, so its order must stay Ok, Error, Refused.
constexpr std::array<const char *, std::size_t(ServiceMetrics::Result::Count)> kResults{"ok", "error", "refused"};

struct RefusalLabel
{
    const char *layer;
    const char *reason;
};
// In the order of ServiceMetrics::Refusal.
constexpr std::array<RefusalLabel, std::size_t(ServiceMetrics::Refusal::Count)> kRefusals{{
    {"front", "header_fields"},
    {"front", "header_bytes"},
    {"front", "header_deadline"},
    {"front", "body_size"},
    {"front", "body_deadline"},
    {"front", "tls_handshake"},
    {"front", "bad_request"},
    {"front", "not_found"},
    {"front", "connections"},
    {"front", "connections_per_address"},
    {"front", "metrics_forbidden"},
    {"policy", "admin_token_missing"},
    {"policy", "session_ended"},
    {"policy", "change_record_not_allowed"},
    {"policy", "statement_not_allowed"},
    {"policy", "login_throttled"},
    {"policy", "other"},
}};

// The reasons the function module gives the log for its refusals, in the order of the policy's
// Refusal values from AdminTokenMissing on.
const QStringList &policyReasons()
{
    // Position i maps to AdminTokenMissing + i; for example, "session ended" at 1 maps to
    // SessionEnded. A new reason therefore needs a matching enum value at the same place, before
    // OtherPolicy.
    static const QStringList reasons{QStringLiteral("administrator's token missing"), QStringLiteral("session ended"),
                                     QStringLiteral("change record not allowed"), QStringLiteral("statement not allowed"),
                                     QStringLiteral("login throttled")};
    return reasons;
}

std::uint64_t load(const std::atomic<std::uint64_t> &c)
{
    // Relaxed order suffices because each counter stands alone. A scrape may see the counts of one
    // call at slightly different moments, but never a torn value.
    return c.load(std::memory_order_relaxed);
}

void add(std::atomic<std::uint64_t> &c, std::uint64_t n = 1)
{
    c.fetch_add(n, std::memory_order_relaxed);
}

class Text
{
public:
    void family(const char *name, const char *type, const char *help)
    {
        // Writes the HELP and TYPE lines that head each family. The help text goes in unescaped,
        // so it must hold no line break or backslash.
        m_out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    }
    void sample(const QByteArray &name, const QByteArray &labels, const QByteArray &value)
    {
        m_out += name;
        // A sample without labels is written bare, as the name, a space and the value.
        if (!labels.isEmpty())
            m_out += '{' + labels + '}';
        m_out += ' ' + value + '\n';
    }
    void sample(const QByteArray &name, const QByteArray &labels, std::uint64_t value)
    {
        sample(name, labels, QByteArray::number(quint64(value)));
    }
    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_out;
};

QByteArray label(const char *name, const char *value)
{
    // The value is inserted without escaping. Every caller passes fixed strings that contain no
    // quote or backslash.
    return QByteArray(name) + "=\"" + value + '"';
}

} // namespace

void ServiceMetrics::call(const QString &function, Result result, qint64 micros)
{
    // Starts at the last slot, "other", and compares only the names before it, so any unknown
    // function lands there.
    std::size_t f = kFunctions.size() - 1;
    for (std::size_t i = 0; i + 1 < kFunctions.size(); ++i)
        if (function == QLatin1StringView(kFunctions[i]))
            f = i;
    add(m_calls[f][std::size_t(result)]);
    // Negative durations count as zero. For example, 30 000 µs is 0.03 s: it passes 0.005, 0.01
    // and 0.025 and stops at 0.05 (b = 3). Anything over 30 s ends at b = 12, the +Inf slot.
    const double seconds = double(qMax<qint64>(micros, 0)) / 1e6;
    std::size_t b = 0;
    while (b < kBuckets.size() && seconds > kBuckets[b])
        ++b;
    add(m_latency[b]);
    add(m_latencyMicros, std::uint64_t(qMax<qint64>(micros, 0)));
}

void ServiceMetrics::refused(Refusal reason)
{
    add(m_refusals[std::size_t(reason)]);
}

void ServiceMetrics::refusedByPolicy(const QString &reason)
{
    const qsizetype i = policyReasons().indexOf(reason);
    // A reason text not in the list counts as OtherPolicy.
    refused(i < 0 ? Refusal::OtherPolicy : Refusal(int(Refusal::AdminTokenMissing) + int(i)));
}

QByteArray ServiceMetrics::render(const Gauges &gauges) const
{
    Text t;
    t.family("kwservice_calls_total", "counter", "Calls of the remote functions, by function and result.");
    for (std::size_t f = 0; f < kFunctions.size(); ++f)
        for (std::size_t r = 0; r < kResults.size(); ++r)
            t.sample("kwservice_calls_total", label("function", kFunctions[f]) + ',' + label("result", kResults[r]), load(m_calls[f][r]));

    t.family("kwservice_refusals_total", "counter", "Requests and connections refused, by the HTTP front or the statement policy, by reason.");
    for (std::size_t r = 0; r < kRefusals.size(); ++r)
        t.sample("kwservice_refusals_total", label("layer", kRefusals[r].layer) + ',' + label("reason", kRefusals[r].reason),
                 load(m_refusals[r]));

    t.family("kwservice_logins_throttled_total", "counter", "Login attempts refused by the login throttle.");
    // Reads the same counter as the login_throttled refusal and exposes it again as a family of
    // its own.
    t.sample("kwservice_logins_throttled_total", {}, load(m_refusals[std::size_t(Refusal::LoginThrottled)]));

    t.family("kwservice_call_duration_seconds", "histogram", "Time from a request's last byte to its encoded answer, waiting for a worker included.");
    std::uint64_t cumulative = 0;
    // Buckets are stored per range and summed here into the cumulative form Prometheus expects, so
    // the +Inf bucket equals all calls.
    for (std::size_t b = 0; b < m_latency.size(); ++b) {
        cumulative += load(m_latency[b]);
        // Format 'g' with 6 digits prints the bounds as 0.005, 1, 2.5 or 30, without trailing
        // zeros.
        const QByteArray le = b < kBuckets.size() ? QByteArray::number(kBuckets[b], 'g', 6) : QByteArray("+Inf");
        t.sample("kwservice_call_duration_seconds_bucket", "le=\"" + le + '"', cumulative);
    }
    // The sum is kept in whole microseconds and shown as seconds with six decimals, so the
    // conversion loses nothing.
    t.sample("kwservice_call_duration_seconds_sum", {}, QByteArray::number(double(load(m_latencyMicros)) / 1e6, 'f', 6));
    // The count is the +Inf total from the same pass as the buckets, so the two agree. The sum is
    // read separately and may differ from them by a call in progress.
    t.sample("kwservice_call_duration_seconds_count", {}, cumulative);

    t.family("kwservice_http_connections_open", "gauge", "Client connections open now.");
    // Gauges are clamped at zero, so a negative value cannot wrap into a huge unsigned number.
    t.sample("kwservice_http_connections_open", {}, std::uint64_t(qMax(0, gauges.openConnections)));

    t.family("kwservice_db_pool_size", "gauge", "Most database connections the service opens.");
    t.sample("kwservice_db_pool_size", {}, std::uint64_t(qMax(0, gauges.pool.size)));
    t.family("kwservice_db_pool_connections", "gauge", "Database connections open now, by state.");
    t.sample("kwservice_db_pool_connections", label("state", "in_use"), std::uint64_t(qMax(0, gauges.pool.inUse)));
    // Idle connections are the open ones not in use, clamped at zero like the rest.
    t.sample("kwservice_db_pool_connections", label("state", "idle"),
             std::uint64_t(qMax(0, gauges.pool.open - gauges.pool.inUse)));
    t.family("kwservice_db_pool_waiting", "gauge", "Calls waiting for a free database connection now.");
    t.sample("kwservice_db_pool_waiting", {}, std::uint64_t(qMax(0, gauges.pool.waiting)));
    return t.take();
}

} // namespace kw::service
