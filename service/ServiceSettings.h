#pragma once

#include "DecodeLimits.h"
#include "LoginThrottle.h"

#include <QByteArray>

#include <QString>

namespace kw::service {

/// Everything kwservice can be told on its command line; every limit has a named default.
struct ServiceSettings
{
    /// The deployment's port for the data service.
    static constexpr int kDefaultPort = 85;
    /// Worker threads serving connections.
    static constexpr int kDefaultThreads = 8;
    /// Largest request body, compressed or not (bytes).
    static constexpr qsizetype kDefaultMaxBodyBytes = 64 * 1024 * 1024;
    /// Longest SQL text a call may carry (characters).
    static constexpr qsizetype kDefaultMaxSqlLength = 1024 * 1024;
    /// Most rows one SELECT may answer; a larger result is refused, never cut short.
    static constexpr qsizetype kDefaultMaxRows = 1'000'000;
    /// zstd level of answers.
    static constexpr int kDefaultCompressionLevel = 1;
    /// Answers smaller than this travel uncompressed (bytes).
    static constexpr qsizetype kDefaultCompressFrom = 1024;
    /// A session unused this long is forgotten (seconds).
    static constexpr int kDefaultSessionIdleSeconds = 30 * 60;
    /// Most sessions kept at once; the least recently used goes first.
    static constexpr int kDefaultMaxSessions = 10'000;
    /// How long a connection may stall while sending a request (seconds).
    static constexpr int kDefaultReadTimeoutSeconds = 30;
    /// Requests one kept-alive connection may carry.
    static constexpr int kDefaultKeepAliveRequests = 1000;
    /// How long a signed-in session lasts after its last call: a working day, so a window left open
    /// over lunch still prints (seconds).
    static constexpr int kDefaultSessionLifetimeSeconds = 10 * 60 * 60;

    /// Address to listen on.
    QString host = QStringLiteral("127.0.0.1");
    /// Port to listen on; 0 picks a free one.
    int port = kDefaultPort;
    /// "sqlite:FILE", "sqlite::memory:" or a "postgresql://" URL.
    QString database;
    /// Create and fill the demo tables before serving.
    bool initDemo = false;
    /// Worker threads, and so database connections.
    int threads = kDefaultThreads;
    /// Largest request body in bytes.
    qsizetype maxBodyBytes = kDefaultMaxBodyBytes;
    /// Longest SQL text in characters.
    qsizetype maxSqlLength = kDefaultMaxSqlLength;
    /// Most rows one SELECT may answer.
    qsizetype maxRows = kDefaultMaxRows;
    /// zstd level of answers.
    int compressionLevel = kDefaultCompressionLevel;
    /// Smallest answer that is compressed, in bytes.
    qsizetype compressFrom = kDefaultCompressFrom;
    /// Seconds before an unused session is forgotten.
    int sessionIdleSeconds = kDefaultSessionIdleSeconds;
    /// Most sessions kept at once.
    int maxSessions = kDefaultMaxSessions;
    /// Seconds a connection may stall while sending a request.
    int readTimeoutSeconds = kDefaultReadTimeoutSeconds;
    /// Requests one kept-alive connection may carry before it is closed.
    int keepAliveRequests = kDefaultKeepAliveRequests;
    /// Limits for decoding request bodies.
    kw::rpc::DecodeLimits decodeLimits;

    /// Which statements run: "kwprint" (the built-in policy), "open" (all, for anyone) or a policy file.
    QString policy = QStringLiteral("kwprint");
    /// Key that signs session tokens (from --session-key-file; a random one per process when empty).
    QByteArray sessionKey;
    /// Seconds a signed-in session lasts after its last call.
    int sessionLifetimeSeconds = kDefaultSessionLifetimeSeconds;
    /// The administrator's token (from --admin-token-file); empty: administrative functions are off.
    QByteArray adminToken;
    /// Certificate chain (PEM) to serve HTTPS with; empty: plain HTTP.
    QString tlsCertificate;
    /// Private key (PEM) of the certificate.
    QString tlsKey;
    /// How failed logins are slowed.
    LoginThrottle::Limits loginThrottle;

    // Work a call may do once it is decoded.
    /// Longest a call may keep the database busy; a longer statement is stopped (seconds).
    static constexpr int kDefaultCallTimeLimitSeconds = 120;
    /// Seconds a call's statements may run before they are stopped.
    int callTimeLimitSeconds = kDefaultCallTimeLimitSeconds;
};

} // namespace kw::service
