#pragma once

#include "FunctionModule.h"
#include "ServiceSettings.h"

#include <memory>

namespace kw::service {

/// The HTTP side of kwservice: "POST /dbservice" for the client, and for operators "GET /healthz" and
/// "GET /metrics" (loopback or the administrator's token). Connections wait on one event loop, where
/// every limit of the settings is checked while the bytes arrive; only a request that arrived whole goes
/// to one of the `threads` workers, which run the call. A slow, idle or half-open connection holds no
/// worker.
class HttpFront
{
public:
    /// Serves \a module under \a settings: HTTPS when the settings name a certificate, else HTTP.
    HttpFront(FunctionModule &module, const ServiceSettings &settings);
    ~HttpFront();

    /// Binds the listening socket; returns the port (the chosen one when the settings say 0), or -1.
    int bind();
    /// Serves until stop() is called; false when the server could not run.
    bool serve();
    /// Stops serving; safe from another thread.
    void stop();
    /// False when the certificate or key could not be loaded, or the TLS settings are not usable.
    bool isValid() const;
    /// "https" or "http".
    QString scheme() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace kw::service
