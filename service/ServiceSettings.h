#pragma once

#include "DecodeLimits.h"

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

    QString host = QStringLiteral("127.0.0.1");
    int port = kDefaultPort;
    QString database;      ///< "sqlite:FILE", "sqlite::memory:" or a "postgresql://" URL
    bool initDemo = false; ///< create and fill the demo tables before serving
    int threads = kDefaultThreads;
    qsizetype maxBodyBytes = kDefaultMaxBodyBytes;
    qsizetype maxSqlLength = kDefaultMaxSqlLength;
    qsizetype maxRows = kDefaultMaxRows;
    int compressionLevel = kDefaultCompressionLevel;
    qsizetype compressFrom = kDefaultCompressFrom;
    int sessionIdleSeconds = kDefaultSessionIdleSeconds;
    int maxSessions = kDefaultMaxSessions;
    int readTimeoutSeconds = kDefaultReadTimeoutSeconds;
    kw::rpc::DecodeLimits decodeLimits;
};

} // namespace kw::service
