/*
 * Turns kwservice's command line into ServiceOptions. Qt's parser is built from two option groups
 * and then processed. The values are checked in a fixed order: listen address, database, numbers,
 * front-end limits, metrics access, policy, secrets and the TLS pair. The first check that fails
 * prints a message on standard error and returns false. Settings filled in before that point stay
 * in place.
 */
#include "ServiceOptions.h"

#include "SessionToken.h"
#include "StartupFiles.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>

namespace kw::service {

namespace {

QString text(const char *s)
{
    return QString::fromUtf8(s);
}

void addServiceOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {text("listen"), text("Address to listen on (port 0 picks a free port)."), text("HOST:PORT"),
         QStringLiteral("127.0.0.1:%1").arg(ServiceSettings::kDefaultPort)},
        {text("db"), text("sqlite:FILE, sqlite::memory: or postgresql://…"), text("URL")},
        {text("init-demo"), text("Create and fill the demo tables first.")},
        {text("threads"), text("Worker threads."), text("N")},
        {text("max-body"), text("Largest request body in bytes."), text("BYTES")},
        {text("max-sql"), text("Longest SQL text in characters."), text("CHARS")},
        {text("max-rows"), text("Most rows one SELECT may answer."), text("N")},
        {text("compression"), text("zstd level of answers (1-19)."), text("LEVEL")},
        {text("session-idle"), text("Seconds before an unused session is forgotten."), text("S")},
        {text("policy"), text("Which statements run: kwprint (default), open, or a policy file."), text("POLICY"), text("kwprint")},
        {text("session-key-file"), text("File holding the key that signs session tokens."), text("FILE")},
        {text("session-lifetime"), text("Seconds a signed-in session lasts after its last call."), text("S")},
        {text("admin-token-file"), text("File holding the administrator's token."), text("FILE")},
        {text("tls-cert"), text("Certificate chain (PEM) to serve HTTPS with."), text("FILE")},
        {text("tls-key"), text("Private key (PEM) of the certificate."), text("FILE")},
        {text("call-time-limit"), text("Seconds a call's statements may run."), text("S")},
    });
}

void addFrontOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {text("max-header-bytes"), text("Largest request line and header fields together, in bytes."), text("BYTES")},
        {text("max-header-count"), text("Most header fields of one request."), text("N")},
        {text("max-inflated"), text("Largest request body after decompression, in bytes (default: --max-body)."), text("BYTES")},
        {text("max-anonymous-body"), text("Largest body of a caller without a session or the administrator's token."), text("BYTES")},
        {text("header-deadline"), text("Seconds until a request's headers must have arrived."), text("S")},
        {text("body-deadline"), text("Seconds until a request's body must have arrived, after its headers."), text("S")},
        {text("answer-deadline"), text("Seconds for sending one answer."), text("S")},
        {text("max-connections"), text("Connections open at once."), text("N")},
        {text("max-connections-per-address"), text("Connections open at once from one client address."), text("N")},
        {text("listen-backlog"), text("Connections queued before they are accepted (at least the system's maximum)."), text("N")},
        {text("trusted-proxies"), text("Proxies whose X-Forwarded-For is read: addresses or subnets, comma-separated."), text("LIST")},
        {text("tls-ciphers"), text("TLS 1.2 cipher suites (OpenSSL's list syntax)."), text("LIST")},
        {text("metrics-from"), text("Who may read GET /metrics without the administrator's token: loopback (default) or any."),
         text("WHO"), text("loopback")},
    });
}

bool parseListen(const QString &listen, ServiceSettings &s)
{
    // Splitting at the last colon lets an IPv6 host keep its colons. For "[::1]:8080" the host is
    // "[::1]", then "::1", and the port is 8080. A result of -1 (no colon) or 0 (":80", empty
    // host) is rejected.
    const qsizetype colon = listen.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = listen.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    // Port 0 is accepted. An empty or non-numeric port such as "host:" or "host:x" fails toInt and
    // is rejected.
    const int port = listen.mid(colon + 1).toInt(&ok);
    if (!ok || port < 0 || port > 65535 || host.isEmpty())
        return false;
    s.host = host;
    s.port = port;
    return true;
}

// A positive number option into \a target (left as it is when the option is absent); false when the
// value is not a positive number or above \a most.
template <class T> bool parseNumber(const QCommandLineParser &p, const char *name, T &target, qlonglong most = 1LL << 50)
{
    // An absent option counts as success, so a preset default survives.
    if (!p.isSet(text(name)))
        return true;
    bool ok = false;
    // Zero, negatives and non-integers such as "1.5" fail. A value above most is rejected, not
    // clamped. Without an explicit limit the ceiling is 2^50.
    const qlonglong v = p.value(text(name)).toLongLong(&ok);
    if (!ok || v <= 0 || v > most)
        return false;
    target = T(v);
    return true;
}

bool readNumbers(const QCommandLineParser &p, ServiceSettings &s)
{
    constexpr qlonglong kInt = std::numeric_limits<int>::max();
    // The && chain stops at the first bad option, so options after it are not read. The explicit
    // caps are 4096 threads, compression level 19 and a call time limit of 86400 seconds (one
    // day).
    const bool ok = parseNumber(p, "threads", s.threads, 4096) && parseNumber(p, "max-body", s.maxBodyBytes)
        && parseNumber(p, "max-sql", s.maxSqlLength) && parseNumber(p, "max-rows", s.maxRows)
        && parseNumber(p, "compression", s.compressionLevel, 19) && parseNumber(p, "session-idle", s.sessionIdleSeconds, kInt)
        && parseNumber(p, "session-lifetime", s.sessionLifetimeSeconds, kInt)
        && parseNumber(p, "call-time-limit", s.callTimeLimitSeconds, 24 * 3600);
    // The lifetime is clamped, not rejected, and the clamp also runs when parsing failed. A value
    // of 40000000 is accepted and becomes 31622400 (366 days).
    s.sessionLifetimeSeconds = qMin(s.sessionLifetimeSeconds, 366 * 24 * 3600);
    return ok;
}

bool readFrontLimits(const QCommandLineParser &p, ServiceSettings &s)
{
    constexpr qlonglong kInt = std::numeric_limits<int>::max();
    // The inflated-body limit defaults to the body limit. That needs readNumbers to have run
    // first, which the || in readServiceOptions ensures. If --max-inflated is given, it replaces
    // this default.
    s.maxInflatedBytes = s.maxBodyBytes;
    const bool ok = parseNumber(p, "max-header-bytes", s.maxHeaderBytes, kInt) && parseNumber(p, "max-header-count", s.maxHeaderCount, kInt)
        && parseNumber(p, "max-inflated", s.maxInflatedBytes) && parseNumber(p, "max-anonymous-body", s.maxAnonymousBodyBytes)
        && parseNumber(p, "header-deadline", s.headerDeadlineSeconds, kInt) && parseNumber(p, "body-deadline", s.bodyDeadlineSeconds, kInt)
        && parseNumber(p, "answer-deadline", s.answerDeadlineSeconds, kInt) && parseNumber(p, "max-connections", s.maxConnections, kInt)
        && parseNumber(p, "max-connections-per-address", s.maxConnectionsPerAddress, kInt)
        && parseNumber(p, "listen-backlog", s.listenBacklog, kInt);
    if (!ok)
        return false;
    if (p.isSet(text("trusted-proxies")))
        s.trustedProxies = p.value(text("trusted-proxies")).split(u',', Qt::SkipEmptyParts);
    for (QString &proxy : s.trustedProxies)
        proxy = proxy.trimmed();
    if (p.isSet(text("tls-ciphers")))
        s.tlsCiphers = p.value(text("tls-ciphers"));
    // The decoder reads what decompression produced.
    s.decodeLimits.maxInputBytes = s.maxInflatedBytes;
    return true;
}

bool loadPolicy(const QCommandLineParser &parser, ServiceOptions &options)
{
    ServiceSettings &settings = options.settings;
    settings.policy = parser.value(text("policy"));
    // "kwprint" selects the built-in policy. "open" returns without setting a policy. Any other
    // value is read as a policy file path, so a file named "open" has to be given as "./open".
    if (settings.policy == u"kwprint") {
        options.policy = StatementPolicy::builtIn();
        return true;
    }
    if (settings.policy == u"open")
        return true;
    StatementPolicy fromFile;
    QString error;
    // A failed read prints the reason and leaves options.policy untouched.
    if (!StartupFiles::readPolicy(settings.policy, &fromFile, &error)) {
        std::fprintf(stderr, "kwservice: %s\n", qPrintable(error));
        return false;
    }
    options.policy = std::move(fromFile);
    return true;
}

// A secret from a file that only the service's user may read. Secrets are never taken from the command
// line, where any user of the machine could read them.
bool readSecret(const QString &path, qsizetype minBytes, QByteArray &secret, const char *what)
{
    QString error;
    if (StartupFiles::readSecret(path, minBytes, QString::fromUtf8(what), &secret, &error))
        return true;
    std::fprintf(stderr, "kwservice: %s\n", qPrintable(error));
    return false;
}

bool loadSecrets(const QCommandLineParser &parser, ServiceSettings &settings)
{
    // Session tokens: a shared key lets every instance, and this one after a restart, accept them.
    if (parser.isSet(text("session-key-file"))) {
        if (!readSecret(parser.value(text("session-key-file")), SessionToken::kMinKeyBytes, settings.sessionKey, "session key"))
            return false;
    } else {
        // Without a key file, a fresh key of the minimum length is drawn from the system random
        // source, one 32-bit word at a time.
        settings.sessionKey.resize(SessionToken::kMinKeyBytes);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(settings.sessionKey.data()),
                                              settings.sessionKey.size() / qsizetype(sizeof(quint32)));
        std::fprintf(stderr, "kwservice: no --session-key-file: sign-ins end when this process stops and hold on no other instance\n");
    }
    // The administrator's token is optional. When it is absent, adminToken keeps its value. When a
    // file is given, it must hold at least 16 bytes.
    return !parser.isSet(text("admin-token-file"))
        || readSecret(parser.value(text("admin-token-file")), 16, settings.adminToken, "administrator's token");
}

} // namespace

bool readServiceOptions(const QStringList &arguments, ServiceOptions &options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(text("The kwprint data service."));
    parser.addHelpOption();
    addServiceOptions(parser);
    addFrontOptions(parser);
    // Qt's process() prints the help text and ends the process for "--help". It also ends the
    // process on an unknown option or a missing value, so nothing after this line runs in those
    // cases.
    parser.process(arguments);

    ServiceSettings &settings = options.settings;
    if (!parseListen(parser.value(text("listen")), settings)) {
        std::fprintf(stderr, "kwservice: --listen wants HOST:PORT\n");
        return false;
    }
    settings.database = parser.value(text("db"));
    if (settings.database.isEmpty()) {
        std::fprintf(stderr, "kwservice: --db is required\n");
        return false;
    }
    settings.initDemo = parser.isSet(text("init-demo"));
    // The order matters here, because readFrontLimits copies the maxBodyBytes that readNumbers has
    // just set.
    if (!readNumbers(parser, settings) || !readFrontLimits(parser, settings)) {
        std::fprintf(stderr, "kwservice: numeric options want a positive number\n");
        return false;
    }
    const QString metricsFrom = parser.value(text("metrics-from"));
    if (metricsFrom != u"loopback" && metricsFrom != u"any") {
        std::fprintf(stderr, "kwservice: --metrics-from wants loopback or any\n");
        return false;
    }
    settings.metricsFromAnyAddress = metricsFrom == u"any";
    // The policy is loaded before the secrets, so a bad policy stops startup before any key file
    // is read.
    if (!loadPolicy(parser, options) || !loadSecrets(parser, settings))
        return false;
    settings.tlsCertificate = parser.value(text("tls-cert"));
    settings.tlsKey = parser.value(text("tls-key"));
    // Either both TLS paths are empty or both are given. Exactly one of them is rejected.
    if (settings.tlsCertificate.isEmpty() != settings.tlsKey.isEmpty()) {
        std::fprintf(stderr, "kwservice: --tls-cert and --tls-key go together\n");
        return false;
    }
    return true;
}

} // namespace kw::service
