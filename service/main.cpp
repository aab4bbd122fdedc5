// kwservice: the data service. Serves the remote functions of the exam-affairs client over HTTP.
#include "Backend.h"
#include "Backup.h"
#include "DemoData.h"
#include "Error.h"
#include "FunctionModule.h"
#include "HttpFront.h"
#include "ServiceSettings.h"
#include "SessionToken.h"
#include "StatementPolicy.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>

#include <csignal>
#include <optional>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <thread>

using namespace kw::service;

namespace {

bool parseListen(const QString &text, ServiceSettings &s)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    if (!ok || port < 0 || port > 65535 || host.isEmpty())
        return false;
    s.host = host;
    s.port = port;
    return true;
}

bool parseNumber(const QCommandLineParser &p, const QString &name, qsizetype &target)
{
    if (!p.isSet(name))
        return true;
    bool ok = false;
    const qlonglong v = p.value(name).toLongLong(&ok);
    if (!ok || v <= 0)
        return false;
    target = qsizetype(v);
    return true;
}

// A secret from a file: its bytes without the line break an editor leaves at the end. Secrets are
// never taken from the command line, where any user of the machine could read them.
bool readSecret(const QString &path, qsizetype minBytes, QByteArray &secret, const char *what)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kwservice: cannot read the %s file: %s\n", what, qPrintable(f.errorString()));
        return false;
    }
    secret = f.read(64 * 1024);
    while (secret.endsWith('\n') || secret.endsWith('\r'))
        secret.chop(1);
    if (secret.size() < minBytes) {
        std::fprintf(stderr, "kwservice: the %s file holds less than %lld bytes\n", what, static_cast<long long>(minBytes));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "backup") == 0)
        return runBackup(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kwservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The kwprint data service."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("listen"), QStringLiteral("Address to listen on (port 0 picks a free port)."),
                      QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:%1").arg(ServiceSettings::kDefaultPort)});
    parser.addOption({QStringLiteral("db"), QStringLiteral("sqlite:FILE, sqlite::memory: or postgresql://…"), QStringLiteral("URL")});
    parser.addOption({QStringLiteral("init-demo"), QStringLiteral("Create and fill the demo tables first.")});
    parser.addOption({QStringLiteral("threads"), QStringLiteral("Worker threads."), QStringLiteral("N")});
    parser.addOption({QStringLiteral("max-body"), QStringLiteral("Largest request body in bytes."), QStringLiteral("BYTES")});
    parser.addOption({QStringLiteral("max-sql"), QStringLiteral("Longest SQL text in characters."), QStringLiteral("CHARS")});
    parser.addOption({QStringLiteral("max-rows"), QStringLiteral("Most rows one SELECT may answer."), QStringLiteral("N")});
    parser.addOption({QStringLiteral("compression"), QStringLiteral("zstd level of answers (1-19)."), QStringLiteral("LEVEL")});
    parser.addOption({QStringLiteral("session-idle"), QStringLiteral("Seconds before an unused session is forgotten."), QStringLiteral("S")});
    parser.addOption({QStringLiteral("policy"), QStringLiteral("Which statements run: kwprint (default), open, or a policy file."),
                      QStringLiteral("POLICY"), QStringLiteral("kwprint")});
    parser.addOption({QStringLiteral("session-key-file"), QStringLiteral("File holding the key that signs session tokens."), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("session-lifetime"), QStringLiteral("Seconds a signed-in session lasts after its last call."), QStringLiteral("S")});
    parser.addOption({QStringLiteral("admin-token-file"), QStringLiteral("File holding the administrator's token."), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("tls-cert"), QStringLiteral("Certificate chain (PEM) to serve HTTPS with."), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("tls-key"), QStringLiteral("Private key (PEM) of the certificate."), QStringLiteral("FILE")});
    parser.process(app);

    ServiceSettings settings;
    if (!parseListen(parser.value(QStringLiteral("listen")), settings)) {
        std::fprintf(stderr, "kwservice: --listen wants HOST:PORT\n");
        return 2;
    }
    settings.database = parser.value(QStringLiteral("db"));
    if (settings.database.isEmpty()) {
        std::fprintf(stderr, "kwservice: --db is required\n");
        return 2;
    }
    settings.initDemo = parser.isSet(QStringLiteral("init-demo"));
    qsizetype threads = settings.threads, level = settings.compressionLevel, idle = settings.sessionIdleSeconds,
              lifetime = settings.sessionLifetimeSeconds;
    if (!parseNumber(parser, QStringLiteral("threads"), threads) || !parseNumber(parser, QStringLiteral("max-body"), settings.maxBodyBytes)
        || !parseNumber(parser, QStringLiteral("max-sql"), settings.maxSqlLength) || !parseNumber(parser, QStringLiteral("max-rows"), settings.maxRows)
        || !parseNumber(parser, QStringLiteral("compression"), level) || !parseNumber(parser, QStringLiteral("session-idle"), idle)
        || !parseNumber(parser, QStringLiteral("session-lifetime"), lifetime) || level > 19) {
        std::fprintf(stderr, "kwservice: numeric options want a positive number\n");
        return 2;
    }
    settings.threads = int(threads);
    settings.compressionLevel = int(level);
    settings.sessionIdleSeconds = int(idle);
    settings.sessionLifetimeSeconds = int(qMin<qsizetype>(lifetime, 366 * 24 * 3600));

    // The statement policy.
    settings.policy = parser.value(QStringLiteral("policy"));
    std::optional<StatementPolicy> policy;
    if (settings.policy == u"kwprint") {
        policy = StatementPolicy::builtIn();
    } else if (settings.policy != u"open") {
        QFile f(settings.policy);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "kwservice: --policy wants kwprint, open or a policy file: %s\n", qPrintable(f.errorString()));
            return 2;
        }
        StatementPolicy::ParseStatus status;
        policy = StatementPolicy::parse(QString::fromUtf8(f.read(1024 * 1024)), &status);
        if (!status.ok()) {
            std::fprintf(stderr, "kwservice: policy file line %d: %s\n", status.line, qPrintable(status.error));
            return 2;
        }
    }

    // Session tokens: a shared key lets every instance, and this one after a restart, accept them.
    if (parser.isSet(QStringLiteral("session-key-file"))) {
        if (!readSecret(parser.value(QStringLiteral("session-key-file")), SessionToken::kMinKeyBytes, settings.sessionKey, "session key"))
            return 2;
    } else {
        settings.sessionKey.resize(SessionToken::kMinKeyBytes);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(settings.sessionKey.data()),
                                              settings.sessionKey.size() / qsizetype(sizeof(quint32)));
        std::fprintf(stderr, "kwservice: no --session-key-file: sign-ins end when this process stops and hold on no other instance\n");
    }
    if (parser.isSet(QStringLiteral("admin-token-file"))
        && !readSecret(parser.value(QStringLiteral("admin-token-file")), 16, settings.adminToken, "administrator's token"))
        return 2;
    settings.tlsCertificate = parser.value(QStringLiteral("tls-cert"));
    settings.tlsKey = parser.value(QStringLiteral("tls-key"));
    if (settings.tlsCertificate.isEmpty() != settings.tlsKey.isEmpty()) {
        std::fprintf(stderr, "kwservice: --tls-cert and --tls-key go together\n");
        return 2;
    }
    settings.decodeLimits.maxInputBytes = settings.maxBodyBytes;

    // Signals go to one waiting thread, which stops the server in an orderly way.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<Backend> backend;
    try {
        backend = Backend::open(settings.database, settings.threads);
        if (settings.initDemo)
            DemoData::install(*backend);
    } catch (const kw::Error &e) {
        std::fprintf(stderr, "kwservice: %s\n", e.what());
        return 1;
    }

    FunctionModule module(*backend, settings, policy ? &*policy : nullptr);
    HttpFront front(module, settings);
    if (!front.isValid()) {
        std::fprintf(stderr, "kwservice: cannot serve HTTPS with the certificate and key given\n");
        return 1;
    }
    const int port = front.bind();
    if (port <= 0) {
        std::fprintf(stderr, "kwservice: cannot listen on %s:%d\n", qPrintable(settings.host), settings.port);
        return 1;
    }
    const QString shownHost = settings.host.contains(u':') ? u'[' + settings.host + u']' : settings.host;
    // The open policy is said on the one start-up line itself, so no operator can miss it.
    const char *openWarning = policy ? "" : " (policy open: every statement runs for every caller)";
    std::printf("listening on %s://%s:%d%s%s\n", qPrintable(front.scheme()), qPrintable(shownHost), port, HttpFront::kModulePath,
                openWarning);
    std::fflush(stdout);

    std::thread([&front, signals] {
        int received = 0;
        sigwait(&signals, &received);
        front.stop();
    }).detach();

    return front.serve() ? 0 : 1;
}
