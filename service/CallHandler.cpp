#include "CallHandler.h"

#include "Codec.h"
#include "WireConstants.h"
#include "Zstd.h"

#include <QElapsedTimer>

#include <cstdio>
#include <mutex>

using kw::rpc::Codec;
using kw::rpc::Value;
using kw::rpc::Zstd;

namespace kw::service {

namespace {

std::mutex logMutex;

void logLine(const QString &text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::lock_guard lock(logMutex);
    std::fputs(line.constData(), stderr);
}

// One line per call for the operator. It names the function, the outcome and the client's address only:
// SQL texts, database messages, tokens and keys may hold password digests, personal data or secrets, so
// they are never written here. A refusal is named by its reason, which holds none of them either.
void logCall(const QString &function, Value::Kind kind, qsizetype rows, qint64 ms, const QString &address,
             const QString &refused = {}, qint64 written = -1)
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
    logLine(QStringLiteral("call %1 -> %2, %3 ms, from %4").arg(shown, outcome).arg(ms).arg(address));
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
    logLine(QStringLiteral("refused %1: %2").arg(address, reason));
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

// The one place where a request's body becomes a call and its answer.
AnswerEncoder::Encoded CallHandler::answerCall(QByteArrayView body, const AnswerEncoder &encoder, CallContext &context,
                                               QString &function)
{
    // The module decides what the function and the session already refuse before it decodes the
    // parameters, so a stranger's huge change record is refused at a glance.
    AnswerEncoder::Encoded result = m_module.answerRequest(body, encoder, context);
    function = context.function.isEmpty() ? QStringLiteral("(unreadable)") : context.function;
    return result;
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

FrontAnswer CallHandler::answer(FrontRequest &request)
{
    QElapsedTimer timer;
    timer.start();
    CallContext context;
    context.address = request.address;
    context.admin = request.admin;
    context.session = request.claims.status;
    if (request.claims.status == SessionToken::Status::Valid)
        context.caller = Caller{request.claims.school, request.claims.schoolType};
    const AnswerEncoder encoder(m_settings, request.acceptZstd);
    try {
        QByteArray raw = std::move(request.body);
        if (request.encoding == "zstd") {
            Zstd::Result r = Zstd::decompress(raw, request.inflateLimit);
            if (!r.ok()) {
                const Value v = Value::exception(QStringLiteral("请求无法解压：%1").arg(r.error));
                logCall(QStringLiteral("(unreadable)"), v.kind(), 0, timer.elapsed(), request.address);
                FrontAnswer a = toAnswer(encoder.encode(v));
                a.session = sessionHeader(request, context);
                return a;
            }
            raw = std::move(r.data);
        } else if (!request.encoding.isEmpty() && request.encoding != "identity") {
            const Value v = Value::exception(QStringLiteral("不支持的请求编码 %1").arg(QString::fromLatin1(request.encoding).left(32)));
            FrontAnswer a = toAnswer(encoder.encode(v));
            a.session = sessionHeader(request, context);
            return a;
        }
        QString function;
        const AnswerEncoder::Encoded result = answerCall(raw, encoder, context, function);
        FrontAnswer a = toAnswer(result);
        a.session = sessionHeader(request, context);
        logCall(function, result.kind, result.rows, timer.elapsed(), request.address, context.refused, context.written);
        return a;
    } catch (const std::exception &) {
        return toAnswer(encoder.encode(Value::exception(QStringLiteral("数据服务内部错误"))));
    }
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
