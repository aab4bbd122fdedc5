#pragma once

#include "FunctionModule.h"
#include "Metrics.h"
#include "ServiceSettings.h"
#include "SessionStore.h"
#include "SessionToken.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>

namespace kw::service {

/// One request that arrived whole, with what its headers said.
struct FrontRequest
{
    /// The body as sent (compressed when `encoding` says so).
    QByteArray body;
    /// The Content-Encoding header.
    QByteArray encoding;
    /// The caller reads zstd answers.
    bool acceptZstd = false;
    /// The session header as presented.
    QByteArray presented;
    /// The caller presented the administrator's token.
    bool admin = false;
    /// The presented session header read as a token.
    SessionToken::Claims claims;
    /// The client's address (the socket's, or a trusted proxy's X-Forwarded-For).
    QString address;
    /// Most bytes the body may decompress to.
    qsizetype inflateLimit = 0;
    /// When the headers were read (seconds since the epoch).
    qint64 now = 0;
    /// When the request had arrived whole; a call's time counts from here, its wait for a worker included.
    std::chrono::steady_clock::time_point arrived;
};

/// What goes back for one request.
struct FrontAnswer
{
    int status = 200;
    QByteArray body;
    bool compressed = false;
    /// The session header of the answer; empty: none.
    QByteArray session;
    /// The Content-Type; empty: a CBOR answer of the module.
    QByteArray contentType;
};

/// Answers requests: the judgement of the headers on the event loop (who calls), the call itself on a
/// worker, and the answers of refusals. Thread-safe.
class CallHandler
{
public:
    CallHandler(FunctionModule &module, const ServiceSettings &settings);

    /// Fills in what \a request's headers say about the caller: the token's claims and the administrator's
    /// token; \a adminHeader is the administrator's header as presented.
    void identify(FrontRequest &request, const QByteArray &adminHeader) const;
    /// True when \a request comes from a caller the settings limit to a login's size.
    bool anonymous(const FrontRequest &request) const;
    /// Decompresses, decodes and runs the call of \a request; never throws.
    FrontAnswer answer(FrontRequest &request);
    /// The answer of a refusal by the HTTP layer itself: \a status with an exception value saying why.
    FrontAnswer refusal(int status, qsizetype limit, bool acceptZstd) const;

    /// GET /healthz: 200 when the database answers a trivial query, else 503 and why (plain text).
    /// Runs a query: call it on a worker.
    FrontAnswer health();
    /// GET /healthz when the query has not answered within \a seconds: 503.
    FrontAnswer healthTimedOut(int seconds);
    /// GET /metrics: the counters with \a openConnections, in the Prometheus text format.
    FrontAnswer metricsAnswer(int openConnections) const;
    /// The refusal of /metrics to a caller neither on loopback nor holding the administrator's token.
    static FrontAnswer metricsForbidden();
    /// The counters, for the HTTP front's refusals.
    ServiceMetrics &metrics() { return m_metrics; }

private:
    QByteArray sessionHeader(const FrontRequest &request, const CallContext &context);
    AnswerEncoder::Encoded run(FrontRequest &request, const AnswerEncoder &encoder, CallContext &context);

    FunctionModule &m_module;
    const ServiceSettings &m_settings;
    SessionStore m_sessions;
    SessionToken m_tokens;
    ServiceMetrics m_metrics;
    // Whether the last health check passed: a failure is logged once, not at every probe.
    std::atomic<bool> m_healthy{true};
};

/// Logs a refusal of the HTTP layer: one line with the client's address and the reason.
void logRefusal(const QString &address, const QString &reason);

} // namespace kw::service
