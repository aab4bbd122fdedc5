#pragma once

#include "DecodeLimits.h"
#include "LoginThrottle.h"

#include <QByteArray>

#include <QString>
#include <QStringList>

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

    // The HTTP front's limits: each is checked while a request's bytes arrive, before anything past
    // it is kept, so a stranger's connection costs bounded memory and never a worker.

    /// Bytes of a request's line and header fields together.
    static constexpr qsizetype kDefaultMaxHeaderBytes = 16 * 1024;
    /// Header fields of one request.
    static constexpr int kDefaultMaxHeaderCount = 64;
    /// Largest body of a caller with neither a valid session token nor the administrator's token,
    /// compressed or not: a login needs far less (bytes).
    static constexpr qsizetype kDefaultMaxAnonymousBodyBytes = 64 * 1024;
    /// From the first byte of a connection (its TLS handshake included), or from the end of the last
    /// answer on a kept-alive one, until a request's headers are complete (seconds).
    static constexpr int kDefaultHeaderDeadlineSeconds = 10;
    /// From the end of the headers until the whole body has arrived (seconds).
    static constexpr int kDefaultBodyDeadlineSeconds = 120;
    /// For sending one answer whole, to a client that reads slowly (seconds).
    static constexpr int kDefaultAnswerDeadlineSeconds = 600;
    /// Connections open at once, from everyone.
    static constexpr int kDefaultMaxConnections = 4096;
    /// Connections open at once from one client address (a trusted proxy counts only in the total).
    static constexpr int kDefaultMaxConnectionsPerAddress = 256;
    /// Connections the system may queue before they are accepted; the system's own maximum
    /// (net.core.somaxconn) is used when it is larger.
    static constexpr int kDefaultListenBacklog = 4096;
    /// TLS 1.2 suites (OpenSSL's cipher list): forward-secret AEAD only. TLS 1.3 offers only such.
    static constexpr char kDefaultTlsCiphers[] = "ECDHE+AESGCM:ECDHE+CHACHA20";

    /// Bytes of a request's line and header fields together.
    qsizetype maxHeaderBytes = kDefaultMaxHeaderBytes;
    /// Header fields of one request.
    int maxHeaderCount = kDefaultMaxHeaderCount;
    /// Largest body after zstd decompression (bytes); decompression stops there.
    qsizetype maxInflatedBytes = kDefaultMaxBodyBytes;
    /// Largest body of an anonymous caller (bytes); under the open policy no caller is anonymous.
    qsizetype maxAnonymousBodyBytes = kDefaultMaxAnonymousBodyBytes;
    /// Seconds until a request's headers must be complete.
    int headerDeadlineSeconds = kDefaultHeaderDeadlineSeconds;
    /// Seconds until a request's body must be complete, from the end of its headers.
    int bodyDeadlineSeconds = kDefaultBodyDeadlineSeconds;
    /// Seconds for sending one answer.
    int answerDeadlineSeconds = kDefaultAnswerDeadlineSeconds;
    /// Connections open at once.
    int maxConnections = kDefaultMaxConnections;
    /// Connections open at once from one client address.
    int maxConnectionsPerAddress = kDefaultMaxConnectionsPerAddress;
    /// Listen backlog asked for (at least the system's maximum is used).
    int listenBacklog = kDefaultListenBacklog;
    /// Proxies whose X-Forwarded-For names the client: addresses or subnets ("10.0.0.0/8").
    QStringList trustedProxies;
    /// TLS 1.2 suites allowed (OpenSSL's cipher list syntax).
    QString tlsCiphers = QLatin1StringView(kDefaultTlsCiphers);
    /// GET /metrics answers every client address, not only loopback ones (the administrator's token
    /// is let in from anywhere either way).
    bool metricsFromAnyAddress = false;
};

} // namespace kw::service
