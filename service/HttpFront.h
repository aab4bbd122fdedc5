#pragma once

#include "FunctionModule.h"
#include "ServiceSettings.h"
#include "SessionStore.h"
#include "SessionToken.h"

#include <memory>

namespace httplib { class Server; }

namespace kw::service {

/// The HTTP side of kwservice: one route, "POST /dbservice", served by a thread pool.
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
    /// False when the certificate or key could not be loaded.
    bool isValid() const;
    /// "https" or "http".
    QString scheme() const;

    /// The module path every call goes to.
    static constexpr const char *kModulePath = "/dbservice";
    /// Request and answer header carrying the session id or the signed session token.
    static constexpr const char *kSessionHeader = "X-Kw-Session";
    /// Request header carrying the administrator's token.
    static constexpr const char *kAdminHeader = "X-Kw-Admin";

private:
    void registerRoutes();

    FunctionModule &m_module;
    const ServiceSettings &m_settings;
    SessionStore m_sessions;
    SessionToken m_tokens;
    std::unique_ptr<httplib::Server> m_server;
};

} // namespace kw::service
