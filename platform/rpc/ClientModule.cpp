#include "ClientModule.h"

#include "CallWait.h"
#include "Codec.h"
#include "HttpClient.h"
#include "RpcError.h"
#include "Zstd.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace kw::rpc {

namespace {

int zstdLevel(ClientModule::Compression c)
{
    switch (c) {
    case ClientModule::Compression::Fast: return 1;
    case ClientModule::Compression::Default: return Zstd::kDefaultLevel;
    case ClientModule::Compression::Max: return Zstd::kMaxLevel;
    case ClientModule::Compression::None: break;
    }
    return 0;
}

// Which of the five texts a network failure is. Errors with an HTTP status are judged by their body.
RpcError::Kind failureKind(QNetworkReply::NetworkError error, bool anyAnswer)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return RpcError::Kind::TimedOut;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::OperationCanceledError:
        return RpcError::Kind::NoResponse;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return RpcError::Kind::UnknownMessage;
    default:
        return anyAnswer ? RpcError::Kind::UnknownMessage : RpcError::Kind::Connection;
    }
}

} // namespace

ClientModule::ClientModule(QObject *parent) : QObject(parent)
{
}

ClientModule::~ClientModule() = default;

QUrl ClientModule::endpoint() const
{
    QUrl url = m_client->serverUrl();
    QString path = url.path();
    if (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + m_moduleFileName);
    return url;
}

Value ClientModule::call(const QString &function, const Record &params)
{
    Q_ASSERT(QCoreApplication::instance());
    Q_ASSERT(m_client);
    if (QCoreApplication::closingDown())
        throw RpcError(RpcError::Kind::Terminating);
    if (!m_client->prepareCall())
        throw RpcError(RpcError::Kind::Connection);

    QByteArray body = Codec::encodeCall({function, params});
    QNetworkRequest request(endpoint());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/cbor"));
    // Naming our own encoding turns off Qt's transparent gzip, so the body arrives as sent.
    request.setRawHeader("Accept-Encoding", "zstd");
    if (const int level = zstdLevel(m_compression)) {
        body = Zstd::compress(body, level);
        request.setRawHeader("Content-Encoding", "zstd");
    }
    if (m_autoSessions && !m_sessionId.isEmpty())
        request.setRawHeader(kSessionHeader, m_sessionId.toLatin1());
    if (!m_adminToken.isEmpty())
        request.setRawHeader(kAdminHeader, m_adminToken);
    if (request.url().scheme() == u"https")
        request.setSslConfiguration(m_client->sslConfiguration());
    // A call waits as long as the service works (or up to the call time limit, below); a redirect
    // is never followed with the call's body.
    request.setTransferTimeout(0);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        m_client->network()->post(request, body), [](QNetworkReply *r) { r->deleteLater(); });
    if (!reply->isFinished()) {
        // The one wait of every call: windows paint and timers run, input that would start another
        // command is held back, and only the program ending cuts the wait short.
        kw::sys::CallWait wait;
        connect(reply.get(), &QNetworkReply::finished, &wait, &kw::sys::CallWait::finish);
        // A service that accepts the call and never answers would otherwise hold an unattended run for ever.
        QTimer limit;
        bool timedOut = false;
        if (m_callTimeout > 0) {
            limit.setSingleShot(true);
            connect(&limit, &QTimer::timeout, &wait, [&] {
                timedOut = true;
                wait.finish();
            });
            limit.start(m_callTimeout);
        }
        const kw::sys::CallWait::Outcome outcome = wait.exec();
        if (outcome == kw::sys::CallWait::Outcome::Terminating) {
            reply->abort();
            throw RpcError(RpcError::Kind::Terminating);
        }
        if (timedOut && !reply->isFinished()) {
            reply->abort(); // closes its connection: a late answer cannot be taken for the next call's
            throw RpcError(RpcError::Kind::TimedOut,
                           QStringLiteral("no answer within %1 s").arg(QString::number(m_callTimeout / 1000.0, 'g', 4)));
        }
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray raw = reply->readAll();
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError && (!status.isValid() || raw.isEmpty())) {
        const RpcError::Kind kind = failureKind(error, status.isValid());
        if (kind == RpcError::Kind::NoResponse)
            m_client->connectionLost();
        // The network layer's reason (a refused certificate, an unknown host …) goes with the fixed text.
        throw RpcError(kind, reply->errorString());
    }
    // The answer was cut short. Depending on when the close arrives, Qt reports it as a closed
    // connection or delivers the partial body without an error: the announced length tells.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (error == QNetworkReply::RemoteHostClosedError
        || (announced.isValid() && announced.toLongLong() > raw.size()))
        throw RpcError(RpcError::Kind::NoResponse);

    if (m_autoSessions) {
        const QByteArray session = reply->rawHeader(kSessionHeader);
        if (!session.isEmpty())
            m_sessionId = QString::fromLatin1(session);
    }
    if (!reply->header(QNetworkRequest::ContentTypeHeader).toString().startsWith(u"application/cbor"))
        throw RpcError(RpcError::Kind::UnknownMessage);
    QByteArray plain = raw;
    const QByteArray encoding = reply->rawHeader("Content-Encoding");
    if (encoding == "zstd") {
        Zstd::Result r = Zstd::decompress(raw, m_limits.maxInputBytes);
        if (!r.ok())
            throw RpcError(RpcError::Kind::UnknownMessage);
        plain = std::move(r.data);
    } else if (!encoding.isEmpty() && encoding != "identity") {
        throw RpcError(RpcError::Kind::UnknownMessage);
    }
    Codec::ValueResult decoded = Codec::decode(plain, m_limits);
    if (!decoded.status.ok())
        throw RpcError(RpcError::Kind::UnknownMessage);
    return std::move(decoded.value);
}

} // namespace kw::rpc
