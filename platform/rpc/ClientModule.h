#pragma once

#include "DecodeLimits.h"
#include "Record.h"
#include "Value.h"
#include "WireConstants.h"

#include <QObject>

namespace kw::rpc {

class HttpClient;

/// The client of the data service's function module: sends a call over HTTP and waits for its one
/// value, without a time limit unless one is set (setCallTimeout, for unattended runs), under the wait rules of kw::sys::CallWait (windows paint, timers run,
/// input that would start another command is held back, closing the last window ends the wait).
/// A call that gets no value throws RpcError with one of the five fixed texts; a value of any kind,
/// exceptions included, is returned for the caller to judge.
class ClientModule : public QObject
{
    Q_OBJECT

public:
    /// How strongly request bodies are compressed.
    enum class Compression { None, Fast, Default, Max };

    /// A module with the deployment defaults: path "/dbservice", strongest compression, automatic sessions.
    explicit ClientModule(QObject *parent = nullptr);
    ~ClientModule() override;

    /// The connection that carries the calls (not owned).
    void setClient(HttpClient *client) { m_client = client; }
    /// The connection that carries the calls.
    HttpClient *client() const { return m_client; }
    /// The request path of the function module.
    void setModuleFileName(const QString &path) { m_moduleFileName = path; }
    /// The request path of the function module.
    QString moduleFileName() const { return m_moduleFileName; }
    /// Compression of request bodies (answers are always accepted compressed).
    void setCompression(Compression compression) { m_compression = compression; }
    /// Compression of request bodies.
    Compression compression() const { return m_compression; }
    /// Whether the module keeps the session id the service hands out and sends it back.
    void setAutoSessions(bool on) { m_autoSessions = on; }
    /// Whether the module keeps the session id the service hands out and sends it back.
    bool autoSessions() const { return m_autoSessions; }
    /// Limits for decoding answers.
    void setDecodeLimits(const DecodeLimits &limits) { m_limits = limits; }

    /// The session id the service handed out; empty before the first answer.
    QString sessionId() const { return m_sessionId; }
    /// Calls \a function with \a params and waits for its value; throws RpcError when none comes.
    Value call(const QString &function, const Record &params);

    /// The administrator's token sent with every call (empty: none is sent).
    void setAdminToken(const QByteArray &token) { m_adminToken = token; }

    /// The longest a call may take from sending to its whole answer, in milliseconds; a call that
    /// runs longer is cut off and throws RpcError TimedOut. 0 (the default): no limit, as the
    /// client's windows wait.
    void setCallTimeout(int msecs) { m_callTimeout = msecs; }
    /// The longest a call may take, in milliseconds; 0: no limit.
    int callTimeout() const { return m_callTimeout; }

private:
    QUrl endpoint() const;

    HttpClient *m_client = nullptr;
    QString m_moduleFileName = QString::fromLatin1(kModulePath);
    Compression m_compression = Compression::Max;
    bool m_autoSessions = true;
    DecodeLimits m_limits;
    QString m_sessionId;
    QByteArray m_adminToken;
    int m_callTimeout = 0;
};

} // namespace kw::rpc
