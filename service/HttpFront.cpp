#include "HttpFront.h"

#include "Codec.h"
#include "Zstd.h"

#include <httplib.h>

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

// One line per call for the operator. It names the function and the outcome only: SQL texts and
// database messages may hold password digests and personal data, so they are never written here.
void logCall(const QString &function, Value::Kind kind, qsizetype rows, qint64 ms)
{
    // Only the known names reach the log as given, so a caller cannot write lines of its own into it.
    static const QStringList known = {QStringLiteral("SELECT"), QStringLiteral("SUBMIT"), QStringLiteral("RUNSQL"),
                                      QStringLiteral("RESHAPE"), QStringLiteral("sysfunction"), QStringLiteral("(unreadable)")};
    const QString shown = known.contains(function) ? function : QStringLiteral("(unknown)");
    QString outcome = Value::kindName(kind);
    if (kind == Value::Kind::RecordSet)
        outcome += QStringLiteral(" of %1 rows").arg(rows);
    const QByteArray line = QStringLiteral("call %1 -> %2, %3 ms\n").arg(shown, outcome).arg(ms).toUtf8();
    std::lock_guard lock(logMutex);
    std::fputs(line.constData(), stderr);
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
      m_server(std::make_unique<httplib::Server>())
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
        const QString session = m_sessions.resolve(QString::fromStdString(req.get_header_value(kSessionHeader)));
        res.set_header(kSessionHeader, session.toStdString());

        QByteArray raw = QByteArray::fromRawData(req.body.data(), qsizetype(req.body.size()));
        QByteArray inflated;
        const std::string encoding = req.get_header_value("Content-Encoding");
        if (encoding == "zstd") {
            Zstd::Result r = Zstd::decompress(raw, m_settings.maxBodyBytes);
            if (!r.ok()) {
                const Value v = Value::exception(QStringLiteral("请求无法解压：%1").arg(r.error));
                logCall(QStringLiteral("(unreadable)"), v.kind(), 0, timer.elapsed());
                return answer(req, res, v, m_settings);
            }
            inflated = std::move(r.data);
            raw = inflated;
        } else if (!encoding.empty() && encoding != "identity") {
            const Value v = Value::exception(QStringLiteral("不支持的请求编码 %1").arg(QString::fromStdString(encoding).left(32)));
            return answer(req, res, v, m_settings);
        }
        const Codec::CallResult decoded = Codec::decodeCall(raw, m_settings.decodeLimits);
        if (!decoded.status.ok()) {
            const Value v = Value::exception(QStringLiteral("请求无法解析（第 %1 字节）：%2")
                                                 .arg(decoded.status.offset).arg(decoded.status.message));
            logCall(QStringLiteral("(unreadable)"), v.kind(), 0, timer.elapsed());
            return answer(req, res, v, m_settings);
        }
        const AnswerEncoder encoder(m_settings, acceptsZstd(req));
        const AnswerEncoder::Encoded result = m_module.answer(decoded.call, encoder);
        send(res, result);
        logCall(decoded.call.function, result.kind, result.rows, timer.elapsed());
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

} // namespace kw::service
