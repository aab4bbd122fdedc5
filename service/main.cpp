// kwservice: the data service. Serves the remote functions of the exam-affairs client over HTTP.
#include "Backend.h"
#include "DemoData.h"
#include "Error.h"
#include "FunctionModule.h"
#include "HttpFront.h"
#include "ServiceSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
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

} // namespace

int main(int argc, char **argv)
{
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
    qsizetype threads = settings.threads, level = settings.compressionLevel, idle = settings.sessionIdleSeconds;
    if (!parseNumber(parser, QStringLiteral("threads"), threads) || !parseNumber(parser, QStringLiteral("max-body"), settings.maxBodyBytes)
        || !parseNumber(parser, QStringLiteral("max-sql"), settings.maxSqlLength) || !parseNumber(parser, QStringLiteral("max-rows"), settings.maxRows)
        || !parseNumber(parser, QStringLiteral("compression"), level) || !parseNumber(parser, QStringLiteral("session-idle"), idle)
        || level > 19) {
        std::fprintf(stderr, "kwservice: numeric options want a positive number\n");
        return 2;
    }
    settings.threads = int(threads);
    settings.compressionLevel = int(level);
    settings.sessionIdleSeconds = int(idle);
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

    FunctionModule module(*backend, settings);
    HttpFront front(module, settings);
    const int port = front.bind();
    if (port <= 0) {
        std::fprintf(stderr, "kwservice: cannot listen on %s:%d\n", qPrintable(settings.host), settings.port);
        return 1;
    }
    const QString shownHost = settings.host.contains(u':') ? u'[' + settings.host + u']' : settings.host;
    std::printf("listening on http://%s:%d%s\n", qPrintable(shownHost), port, HttpFront::kModulePath);
    std::fflush(stdout);

    std::thread([&front, signals] {
        int received = 0;
        sigwait(&signals, &received);
        front.stop();
    }).detach();

    return front.serve() ? 0 : 1;
}
