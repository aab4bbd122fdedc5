/*
 * Acts as an HTTP relay on a local TCP port. accept adopts each client socket, and read splits its
 * byte stream into whole requests using the blank line and Content-Length. Each decoded call is
 * recorded and received is emitted, then the request is answered from the staged table, parked in
 * the connection's held list, or relayed. relay opens one upstream socket per client connection
 * and pipes the service's answer bytes back unparsed. release flushes held requests in each
 * connection's own order.
 */
#include "LoopbackPeer.h"

#include "Codec.h"
#include "Zstd.h"

#include <QTcpSocket>

namespace kw::test {

namespace {

// Upper bound passed to Zstd::decompress for a request body's decoded size, 64 MiB.
constexpr qsizetype kMaxPlainCall = 64 * 1024 * 1024;

// The line's header name is lowercased before comparing, so name must be given in lowercase;
// trimmed also removes each line's trailing CR.
QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// The call a request body carries, as the service decodes it (zstd first when the client says so).
kw::rpc::Call decodeBody(const QByteArray &head, const QByteArray &body)
{
    QByteArray plain = body;
    if (headerValue(head, "content-encoding") == "zstd")
        plain = kw::rpc::Zstd::decompress(body, kMaxPlainCall).data;
    return kw::rpc::Codec::decodeCall(plain).call;
}

} // namespace

LoopbackPeer::LoopbackPeer(const QUrl &upstream) : m_upstream(upstream)
{
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackPeer::accept);
}

// The upstream socket goes first because its handlers reach c->client, which is still alive while
// upstream is torn down.
LoopbackPeer::~LoopbackPeer()
{
    for (Connection *c : std::as_const(m_connections)) {
        delete c->upstream;
        delete c->client;
        delete c;
    }
}

QUrl LoopbackPeer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

QStringList LoopbackPeer::sqlTexts() const
{
    QStringList texts;
    for (const kw::rpc::Call &call : m_calls)
        texts << call.params.value(u"sql").asText();
    return texts;
}

void LoopbackPeer::release()
{
    m_holdFrom = -1;
    for (Connection *c : std::as_const(m_connections))
        for (const QByteArray &request : std::exchange(c->held, {}))
            relay(c, request);
}

void LoopbackPeer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // The socket is detached from the server so that the destructor alone owns and deletes it.
        socket->setParent(nullptr);
        auto *c = new Connection;
        c->client = socket;
        m_connections << c;
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { read(c); });
    }
}

void LoopbackPeer::read(Connection *c)
{
    c->buffer += c->client->readAll();
    for (;;) {
        const qsizetype end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = c->buffer.left(end);
        // A missing Content-Length reads as 0. Example: if the head ends at offset 100 with length
        // 20, the request spans 100+4+20 = 124 bytes; with fewer buffered, read waits for more.
        const qsizetype length = headerValue(head, "content-length").toLongLong();
        if (c->buffer.size() < end + 4 + length)
            return;
        const QByteArray request = c->buffer.left(end + 4 + length);
        c->buffer.remove(0, request.size());

        const qsizetype index = m_calls.size();
        m_calls << decodeBody(head, request.mid(end + 4));
        Q_EMIT received(index);
        // A staged answer takes precedence over holding. The hold threshold counts calls across
        // all connections, not per connection.
        const auto staged = m_answers.constFind(m_calls.last().function);
        if (staged != m_answers.constEnd()) {
            const QByteArray value = kw::rpc::Codec::encode(*staged);
            c->client->write("HTTP/1.1 200 OK\r\nContent-Type: application/cbor\r\nContent-Length: "
                             + QByteArray::number(value.size()) + "\r\n\r\n" + value);
        } else if (m_holdFrom >= 0 && index >= m_holdFrom) {
            c->held << request;
        } else {
            relay(c, request);
        }
    }
}

void LoopbackPeer::relay(Connection *c, const QByteArray &request)
{
    // With no upstream, the request is dropped and the client waits unanswered.
    if (!m_upstream.isValid())
        return;
    if (!c->upstream) {
        c->upstream = new QTcpSocket;
        connect(c->upstream, &QTcpSocket::readyRead, this, [c] { c->client->write(c->upstream->readAll()); });
        // The service closing an idle connection closes the client's too; its next call opens a new one.
        connect(c->upstream, &QTcpSocket::disconnected, this, [c] { c->client->disconnectFromHost(); });
        c->upstream->connectToHost(m_upstream.host(), quint16(m_upstream.port()));
    }
    // Bytes written before the connection is up are sent once it is.
    c->upstream->write(request);
}

} // namespace kw::test
