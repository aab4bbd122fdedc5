// kwservice: the data service. Serves the remote functions of the exam-affairs client over HTTP.
#include "Backend.h"
#include "DemoData.h"
#include "Error.h"
#include "Backup.h"
#include "FunctionModule.h"
#include "HttpFront.h"
#include "ServiceOptions.h"
#include "WireConstants.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

using namespace kw::service;

namespace {

// Every open connection is a descriptor: the soft limit (often 1,024) would refuse connections long
// before the connection limit does, so it is raised to the hard one.
void raiseDescriptorLimit(const ServiceSettings &settings)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    // Database connections, the log and the listening socket need a few of their own.
    if (limit.rlim_cur != RLIM_INFINITY && rlim_t(settings.maxConnections) + 64 > limit.rlim_cur)
        std::fprintf(stderr, "kwservice: only %llu descriptors: fewer connections than --max-connections %d can be open\n",
                     static_cast<unsigned long long>(limit.rlim_cur), settings.maxConnections);
}

// Signals go to one waiting thread, which stops the server in an orderly way.
sigset_t blockStopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

std::unique_ptr<Backend> openBackend(const ServiceSettings &settings)
{
    try {
        std::unique_ptr<Backend> backend = Backend::open(settings.database, settings.threads);
        if (settings.initDemo)
            DemoData::install(*backend);
        return backend;
    } catch (const kw::Error &e) {
        std::fprintf(stderr, "kwservice: %s\n", e.what());
        return nullptr;
    }
}

int serve(const ServiceOptions &options, Backend &backend, const sigset_t &signals)
{
    const ServiceSettings &settings = options.settings;
    FunctionModule module(backend, settings, options.policy ? &*options.policy : nullptr);
    HttpFront front(module, settings);
    if (!front.isValid()) {
        std::fprintf(stderr, "kwservice: cannot serve with the certificate, key, TLS cipher list or trusted proxies given\n");
        return 1;
    }
    const int port = front.bind();
    if (port <= 0) {
        std::fprintf(stderr, "kwservice: cannot listen on %s:%d\n", qPrintable(settings.host), settings.port);
        return 1;
    }
    const QString shownHost = settings.host.contains(u':') ? u'[' + settings.host + u']' : settings.host;
    // The open policy is said on the one start-up line itself, so no operator can miss it.
    const char *openWarning = options.policy ? "" : " (policy open: every statement runs for every caller)";
    std::printf("listening on %s://%s:%d%s%s\n", qPrintable(front.scheme()), qPrintable(shownHost), port, kw::rpc::kModulePath,
                openWarning);
    std::fflush(stdout);

    std::thread([&front, signals] {
        int received = 0;
        sigwait(&signals, &received);
        front.stop();
    }).detach();
    return front.serve() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "backup") == 0)
        return runBackup(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kwservice"));
    ServiceOptions options;
    if (!readServiceOptions(QCoreApplication::arguments(), options))
        return 2;
    raiseDescriptorLimit(options.settings);
    const sigset_t signals = blockStopSignals();
    const std::unique_ptr<Backend> backend = openBackend(options.settings);
    if (!backend)
        return 1;
    return serve(options, *backend, signals);
}
