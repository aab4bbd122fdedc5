#include "HttpFront.h"

#include "Codec.h"
#include "Zstd.h"

// The cpp-httplib package's compile flags switch on its OpenSSL support (CPPHTTPLIB_OPENSSL_SUPPORT),
// which HTTPS needs; the same flags reach every file that includes httplib.h.
#include <httplib.h>

#include <QDateTime>
#include <QElapsedTimer>

#include <cstdio>
#include <mutex>

using kw::rpc::Codec;
using kw::rpc::Value;
using kw::rpc::Zstd;

namespace kw::service {

namespace {

constexpr const char *kCborType = "application/cbor";

std::mutex logMutex;

// One line per call for the operator. It names the function and the outcome only: SQL texts,
// database messages, tokens and keys may hold password digests, personal data or secrets, so they
// are never written here. A refusal is named by its reason, which holds none of them either.
void logCall(const QString &function, Value::Kind kind, qsizetype rows, qint64 ms, const QString &refused = {},
             qint64 written = -1)
{
    // Only the known names reach the log as given, so a caller cannot write lines of its own into it.
    static const QStringList known = {QStringLiteral("SELECT"), QStringLiteral("SUBMIT"), QStringLiteral("RUNSQL"),
                                      QStringLiteral("RESHAPE"), QStringLiteral("sysfunction"), QStringLiteral("(unreadable)")};
    const QString shown = known.contains(function) ? function : QStringLiteral("(unknown)");
    QString outcome = refused.isEmpty() ? Value::kindName(kind) : QStringLiteral("refused (%1)").arg(refused);
    if (kind == Value::Kind::RecordSet)
        outcome += QStringLiteral(" of %1 rows").arg(rows);
    if (written >= 0)
        outcome += QStringLiteral(", %1 rows written").arg(written);
    const QByteArray line = QStringLiteral("call %1 -> %2, %3 ms\n").arg(shown, outcome).arg(ms).toUtf8();
    std::lock_guard lock(logMutex);
    std::fputs(line.constData(), stderr);
}

// Compares secrets in time that does not depend on where they first differ.
bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::unique_ptr<httplib::Server> makeServer(const ServiceSettings &settings)
{
    if (settings.tlsCertificate.isEmpty())
        return std::make_unique<httplib::Server>();
    return std::make_unique<httplib::SSLServer>(settings.tlsCertificate.toLocal8Bit().constData(),
                                                settings.tlsKey.toLocal8Bit().constData());
}

bool acceptsZstd(const httplib::Request &req)
{
    return req.get_header_value("Accept-Encoding").find("zstd") != std::string::npos;
}

void send(httplib::Response &res, const AnswerEncoder::Encoded &e)
{
    if (e.compressed)
        res.set_header("Content-Encoding", "zstd");
    res.set_content(e.body.constData(), size_t(e.body.size()), kCborType);
}

void answer(const httplib::Request &req, httplib::Response &res, const Value &value, const ServiceSettings &settings)
{
    send(res, AnswerEncoder(settings, acceptsZstd(req)).encode(value));
}

} // namespace

HttpFront::HttpFront(FunctionModule &module, const ServiceSettings &settings)
    : m_module(module), m_settings(settings),
      m_sessions(settings.maxSessions, settings.sessionIdleSeconds),
      m_tokens(settings.sessionKey),
      m_server(makeServer(settings))
{
    registerRoutes();
}

HttpFront::~HttpFront() = default;

void HttpFront::registerRoutes()
{
    httplib::Server &svr = *m_server;
    const int threads = qMax(1, m_settings.threads);
    svr.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    svr.set_payload_max_length(size_t(m_settings.maxBodyBytes));
    svr.set_read_timeout(m_settings.readTimeoutSeconds, 0);
    svr.set_keep_alive_max_count(size_t(m_settings.keepAliveRequests));
    svr.set_tcp_nodelay(true);

    svr.Post(kModulePath, [this](const httplib::Request &req, httplib::Response &res) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray presented = QByteArray::fromStdString(req.get_header_value(kSessionHeader));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        CallContext context;
        context.address = QString::fromStdString(req.remote_addr);
        context.admin = sameSecret(QByteArray::fromStdString(req.get_header_value(kAdminHeader)), m_settings.adminToken);
        const SessionToken::Claims claims = m_tokens.verify(presented, now);
        context.session = claims.status;
        if (claims.status == SessionToken::Status::Valid)
            context.caller = Caller{claims.school, claims.schoolType};
        // The session header of the answer: a fresh token after a login and, sliding, after each call of
        // a signed-in session; nothing for a token that failed, so the client keeps it and every call
        // says why; else the unsigned session id.
        const auto sessionHeader = [&] {
            const qint64 expiry = now + m_settings.sessionLifetimeSeconds;
            if (context.signedIn)
                res.set_header(kSessionHeader, m_tokens.issue(context.signedIn->school, context.signedIn->schoolType, expiry).toStdString());
            else if (claims.status == SessionToken::Status::Valid)
                res.set_header(kSessionHeader, m_tokens.issue(claims.school, claims.schoolType, expiry).toStdString());
            else if (claims.status == SessionToken::Status::NotToken)
                res.set_header(kSessionHeader, m_sessions.resolve(QString::fromLatin1(presented)).toStdString());
        };

        QByteArray raw = QByteArray::fromRawData(req.body.data(), qsizetype(req.body.size()));
        QByteArray inflated;
        const std::string encoding = req.get_header_value("Content-Encoding");
        if (encoding == "zstd") {
            Zstd::Result r = Zstd::decompress(raw, m_settings.maxBodyBytes);
            if (!r.ok()) {
                const Value v = Value::exception(QStringLiteral("请求无法解压：%1").arg(r.error));
                logCall(QStringLiteral("(unreadable)"), v.kind(), 0, timer.elapsed());
                sessionHeader();
                return answer(req, res, v, m_settings);
            }
            inflated = std::move(r.data);
            raw = inflated;
        } else if (!encoding.empty() && encoding != "identity") {
            const Value v = Value::exception(QStringLiteral("不支持的请求编码 %1").arg(QString::fromStdString(encoding).left(32)));
            sessionHeader();
            return answer(req, res, v, m_settings);
        }
        const Codec::CallResult decoded = Codec::decodeCall(raw, m_settings.decodeLimits);
        if (!decoded.status.ok()) {
            const Value v = Value::exception(QStringLiteral("请求无法解析（第 %1 字节）：%2")
                                                 .arg(decoded.status.offset).arg(decoded.status.message));
            logCall(QStringLiteral("(unreadable)"), v.kind(), 0, timer.elapsed());
            sessionHeader();
            return answer(req, res, v, m_settings);
        }
        const AnswerEncoder encoder(m_settings, acceptsZstd(req));
        const AnswerEncoder::Encoded result = m_module.answer(decoded.call, encoder, context);
        sessionHeader();
        send(res, result);
        logCall(decoded.call.function, result.kind, result.rows, timer.elapsed(), context.refused, context.written);
    });

    // Refusals made by the HTTP layer itself (wrong path, body too large) still answer a value.
    svr.set_error_handler([this](const httplib::Request &req, httplib::Response &res) {
        const Value v = Value::exception(QStringLiteral("HTTP %1：%2").arg(res.status).arg(
            res.status == 413 ? QStringLiteral("请求超过 %1 字节的上限").arg(m_settings.maxBodyBytes)
                              : QStringLiteral("只接受 POST %1").arg(QLatin1StringView(kModulePath))));
        answer(req, res, v, m_settings);
    });
    svr.set_exception_handler([this](const httplib::Request &req, httplib::Response &res, std::exception_ptr) {
        res.status = 200;
        answer(req, res, Value::exception(QStringLiteral("数据服务内部错误")), m_settings);
    });
}

int HttpFront::bind()
{
    const std::string host = m_settings.host.toStdString();
    if (m_settings.port == 0)
        return m_server->bind_to_any_port(host);
    return m_server->bind_to_port(host, m_settings.port) ? m_settings.port : -1;
}

bool HttpFront::serve()
{
    return m_server->listen_after_bind();
}

void HttpFront::stop()
{
    m_server->stop();
}

bool HttpFront::isValid() const
{
    return m_server->is_valid();
}

QString HttpFront::scheme() const
{
    return m_settings.tlsCertificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
}

} // namespace kw::service
