#include "CallHandler.h"

#include "WireConstants.h"
#include "Zstd.h"

#include "ServiceLog.h"

#include <QDateTime>

using kw::rpc::Value;
using kw::rpc::Zstd;

namespace kw::service {

namespace {

// One line per call for the operator, for journald: when, the function, the outcome, how long, the bytes
// in and out, and the client's address. SQL texts, database messages, tokens and keys may hold password
// digests, personal data or secrets, so they are never written here. A refusal is named by its reason,
// which holds none of them either.
struct CallRecord
{
    QString function;
    Value::Kind kind = Value::Kind::Exception;
    qsizetype rows = 0;
    qint64 ms = 0;
    QString address;
    QString refused;
    qint64 written = -1;
    qsizetype bytesIn = 0;
    qsizetype bytesOut = 0;
};

void logCall(const CallRecord &r)
{
    // Only the known names reach the log as given, so a caller cannot write lines of its own into it.
    static const QStringList known = {QStringLiteral("SELECT"), QStringLiteral("SUBMIT"), QStringLiteral("RUNSQL"),
                                      QStringLiteral("RESHAPE"), QStringLiteral("sysfunction"), QStringLiteral("(unreadable)")};
    const QString shown = known.contains(r.function) ? r.function : QStringLiteral("(unknown)");
    QString outcome = r.refused.isEmpty() ? Value::kindName(r.kind) : QStringLiteral("refused (%1)").arg(r.refused);
    if (r.kind == Value::Kind::RecordSet)
        outcome += QStringLiteral(" of %1 rows").arg(r.rows);
    if (r.written >= 0)
        outcome += QStringLiteral(", %1 rows written").arg(r.written);
    ServiceLog::write(QStringLiteral("%1 call %2 -> %3, %4 ms, %5 bytes in, %6 bytes out, from %7")
                          .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), shown, outcome)
                          .arg(r.ms)
                          .arg(r.bytesIn)
                          .arg(r.bytesOut)
                          .arg(r.address));
}

FrontAnswer plainText(int status, const QByteArray &text, const char *contentType = "text/plain; charset=utf-8")
{
    FrontAnswer a;
    a.status = status;
    a.body = text;
    a.contentType = contentType;
    return a;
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

FrontAnswer toAnswer(const AnswerEncoder::Encoded &e)
{
    FrontAnswer a;
    a.body = e.body;
    a.compressed = e.compressed;
    return a;
}

} // namespace

void logRefusal(const QString &address, const QString &reason)
{
    ServiceLog::write(QStringLiteral("refused %1: %2").arg(address, reason));
}

CallHandler::CallHandler(FunctionModule &module, const ServiceSettings &settings)
    : m_module(module), m_settings(settings), m_sessions(settings.maxSessions, settings.sessionIdleSeconds),
      m_tokens(settings.sessionKey)
{
}

void CallHandler::identify(FrontRequest &request, const QByteArray &adminHeader) const
{
    request.admin = sameSecret(adminHeader, m_settings.adminToken);
    request.claims = m_tokens.verify(request.presented, request.now);
}

bool CallHandler::anonymous(const FrontRequest &request) const
{
    // Under the open policy every statement runs for anyone: no caller is a stranger there.
    return m_settings.policy != u"open" && !request.admin && request.claims.status != SessionToken::Status::Valid;
}

// The session header of the answer: a fresh token after a login and, sliding, after each call of a
// signed-in session; nothing for a token that failed, so the client keeps it and every call says why;
// else the unsigned session id.
QByteArray CallHandler::sessionHeader(const FrontRequest &request, const CallContext &context)
{
    const qint64 expiry = request.now + m_settings.sessionLifetimeSeconds;
    if (context.signedIn)
        return m_tokens.issue(context.signedIn->school, context.signedIn->schoolType, expiry);
    if (request.claims.status == SessionToken::Status::Valid)
        return m_tokens.issue(request.claims.school, request.claims.schoolType, expiry);
    if (request.claims.status == SessionToken::Status::NotToken)
        return m_sessions.resolve(QString::fromLatin1(request.presented)).toLatin1();
    return {};
}

// Decompresses and runs the call of \a request; the module names its function in \a context.
AnswerEncoder::Encoded CallHandler::run(FrontRequest &request, const AnswerEncoder &encoder, CallContext &context)
{
    QByteArray raw = std::move(request.body);
    if (request.encoding == "zstd") {
        Zstd::Result r = Zstd::decompress(raw, request.inflateLimit);
        if (!r.ok())
            return encoder.encode(Value::exception(QStringLiteral("请求无法解压：%1").arg(r.error)));
        raw = std::move(r.data);
    } else if (!request.encoding.isEmpty() && request.encoding != "identity") {
        return encoder.encode(Value::exception(QStringLiteral("不支持的请求编码 %1").arg(QString::fromLatin1(request.encoding).left(32))));
    }
    // The module decides what the function and the session already refuse before it decodes the
    // parameters, so a stranger's huge change record is refused at a glance.
    return m_module.answerRequest(raw, encoder, context);
}

FrontAnswer CallHandler::answer(FrontRequest &request)
{
    if (request.arrived == std::chrono::steady_clock::time_point())
        request.arrived = std::chrono::steady_clock::now();
    CallContext context;
    context.address = request.address;
    context.admin = request.admin;
    context.session = request.claims.status;
    if (request.claims.status == SessionToken::Status::Valid)
        context.caller = Caller{request.claims.school, request.claims.schoolType};
    const AnswerEncoder encoder(m_settings, request.acceptZstd);
    CallRecord record;
    record.function = QStringLiteral("(unreadable)");
    record.address = request.address;
    record.bytesIn = request.body.size();
    FrontAnswer a;
    try {
        const AnswerEncoder::Encoded result = run(request, encoder, context);
        record.kind = result.kind;
        record.rows = result.rows;
        a = toAnswer(result);
        a.session = sessionHeader(request, context);
    } catch (const std::exception &) {
        a = toAnswer(encoder.encode(Value::exception(QStringLiteral("数据服务内部错误"))));
        record.kind = Value::Kind::Exception;
    }
    if (!context.function.isEmpty())
        record.function = context.function;
    record.refused = context.refused;
    record.written = context.written;
    record.bytesOut = a.body.size();
    const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - request.arrived).count();
    record.ms = micros / 1000;
    logCall(record);
    if (!record.refused.isEmpty())
        m_metrics.refusedByPolicy(record.refused);
    m_metrics.call(record.function, !record.refused.isEmpty()               ? ServiceMetrics::Result::Refused
                                    : record.kind == Value::Kind::Exception ? ServiceMetrics::Result::Error
                                                                            : ServiceMetrics::Result::Ok,
                   micros);
    return a;
}

FrontAnswer CallHandler::health()
{
    try {
        m_module.backend().checkHealth();
        if (!m_healthy.exchange(true))
            ServiceLog::write(QStringLiteral("health: the database answers again"));
        return plainText(200, "ok\n");
    } catch (const std::exception &e) {
        // The database's own message may name its host, file or user: it goes to the operator's log
        // only. The answer says what failed in the service's own words.
        const auto *own = dynamic_cast<const HealthFailure *>(&e);
        const QString reason = own ? own->message() : QStringLiteral("the database does not answer a trivial query");
        if (m_healthy.exchange(false))
            ServiceLog::write(QStringLiteral("health: database unavailable: %1").arg(QString::fromUtf8(e.what())));
        return plainText(503, "database unavailable: " + reason.toUtf8() + '\n');
    }
}

FrontAnswer CallHandler::healthTimedOut(int seconds)
{
    if (m_healthy.exchange(false))
        ServiceLog::write(QStringLiteral("health: database unavailable: no answer within %1 s").arg(seconds));
    return plainText(503, "database unavailable: no answer within " + QByteArray::number(seconds) + " s\n");
}

FrontAnswer CallHandler::metricsAnswer(int openConnections) const
{
    return plainText(200, m_metrics.render({openConnections, m_module.backend().poolUse()}),
                     "text/plain; version=0.0.4; charset=utf-8");
}

FrontAnswer CallHandler::metricsForbidden()
{
    return plainText(403, "forbidden: /metrics answers loopback, or the administrator's token elsewhere\n");
}

FrontAnswer CallHandler::refusal(int status, qsizetype limit, bool acceptZstd) const
{
    QString why;
    if (status == 413)
        why = QStringLiteral("请求超过 %1 字节的上限").arg(limit);
    else if (status == 431)
        why = QStringLiteral("请求头超过 %1 字节或 %2 行的上限").arg(m_settings.maxHeaderBytes).arg(m_settings.maxHeaderCount);
    else
        why = QStringLiteral("只接受 POST %1").arg(QLatin1StringView(kw::rpc::kModulePath));
    FrontAnswer a = toAnswer(AnswerEncoder(m_settings, acceptZstd).encode(Value::exception(QStringLiteral("HTTP %1：%2").arg(status).arg(why))));
    a.status = status;
    return a;
}

} // namespace kw::service
