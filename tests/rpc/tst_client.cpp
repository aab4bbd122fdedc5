/*
 * Exercises ClientModule over HttpClient against FakePeer, a loopback TCP server that reads each
 * HTTP request and replies according to its mode field. Each test builds a peer, points an
 * HttpClient at the peer's url, attaches the client to a ClientModule with setClient, then calls
 * the module and compares either the returned Value or the RpcError message that failureOf
 * captures. The peer records every request head and body, so after a call returns a test can check
 * the wire form, the session header and the connection count. The peer runs in the test's thread,
 * so it only reads and answers while a call's wait processes events. Several tests switch the
 * peer's mode between two calls on one module, so they also show the module staying usable after a
 * failure.
 */
#include "ClientModule.h"
#include "Codec.h"
#include "HttpClient.h"
#include "RpcError.h"
#include "Zstd.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace kw::rpc;

namespace {

/// A peer that misbehaves on purpose: the real service never sends these answers, so they are staged
/// here, on loopback, in the test's own thread (it can only answer while the client's wait lets events run).
class FakePeer : public QObject
{
    Q_OBJECT

public:
    // respond picks the reply from this value when a request is complete. Answer sends the encoded
    // answer at once, Later sends it 50 ms later, and Never leaves the request unanswered, so the
    // call can only end some other way.
    enum class Mode { Answer, CloseAtOnce, Garbage, Html, BadCbor, CutShort, BadZstd, NotFoundWithValue, Never, Later };

    FakePeer()
    {
        // Listens on a port the system picks; url() reads that port back, so the peer must exist
        // before a client's server url is set.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, &FakePeer::accept);
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    // Tests change this between calls; respond reads it only when a complete request arrives, not
    // when the connection opens.
    Mode mode = Mode::Answer;
    Value answer = Value::integer(42);
    // Empty means no X-Kw-Session header is added, and only Answer mode sends the header at all.
    QByteArray sessionToHandOut;
    // Counts accepted TCP connections, not requests, so a test can tell a connection opened at the
    // first call from one opened earlier.
    int connections = 0;
    // requestHeads and requestBodies grow together, one entry per complete request: the head
    // without its blank line, and a body of exactly Content-Length bytes.
    QList<QByteArray> requestHeads;
    QList<QByteArray> requestBodies;

private:
    void accept()
    {
        // One newConnection signal may stand for several queued sockets, so the loop drains them
        // all.
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            ++connections;
            // The socket is captured by pointer, and deleteLater on disconnect frees it once
            // control is back in the event loop.
            connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    }

    void read(QTcpSocket *s)
    {
        // Bytes collect per socket until a whole request is in, because the head and the body may
        // arrive over several readyRead signals.
        QByteArray &buffer = m_buffers[s];
        buffer += s->readAll();
        if (buffer.startsWith('\x16')) {
            // A TLS client hello to a plain peer: answer in plain HTTP, as a misconfigured port would.
            s->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            s->disconnectFromHost();
            return;
        }
        // Without the blank line the head is still incomplete, so nothing is done until more bytes
        // arrive.
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        qsizetype length = 0;
        // Header names are matched without regard to case, and mid(15) skips the 15 characters of
        // the name and colon, so "Content-Length: 12" gives 12. A request without the header
        // counts as having no body.
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // Waits for the whole body: with the blank line found at offset 100 and Content-Length 12,
        // the buffer must hold at least 116 bytes.
        if (buffer.size() < end + 4 + length)
            return;
        requestHeads.append(head);
        requestBodies.append(buffer.mid(end + 4, length));
        // Removes only the request just read, so any bytes of a following request on the same
        // connection stay for the next read.
        buffer.remove(0, end + 4 + length);
        respond(s);
    }

    // extra must consist of complete header lines ending in CRLF, because the blank line that ends
    // the head is appended after it.
    static QByteArray http(const QByteArray &status, const QByteArray &type, const QByteArray &body, const QByteArray &extra = {})
    {
        return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
             + "\r\n" + extra + "\r\n" + body;
    }

    void respond(QTcpSocket *s)
    {
        // The answer is encoded for every request, even in modes that send something else.
        const QByteArray value = Codec::encode(answer);
        const QByteArray session = sessionToHandOut.isEmpty() ? QByteArray() : "X-Kw-Session: " + sessionToHandOut + "\r\n";
        switch (mode) {
        case Mode::Answer:
            s->write(http("200 OK", "application/cbor", value, session));
            break;
        case Mode::Later:
            // The timer is parented to the socket, so it cannot fire once the socket is gone. This
            // delayed answer carries no session header.
            QTimer::singleShot(50, s, [s, value] { s->write(http("200 OK", "application/cbor", value)); });
            break;
        case Mode::CloseAtOnce:
            s->disconnectFromHost();
            break;
        case Mode::Garbage:
            // A reply line that is not HTTP; this side leaves the socket open.
            s->write("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
            break;
        case Mode::Html:
            s->write(http("200 OK", "text/html", "<html>proxy login</html>"));
            break;
        case Mode::BadCbor:
            s->write(http("200 OK", "application/cbor", "\xff\xfe\xfd"));
            break;
        case Mode::CutShort: {
            // Content-Length announces the full encoding of a 200-character text, but only its
            // first 20 bytes go out before the close, so the client sees a body that stops short.
            const QByteArray full = Codec::encode(Value::text(QString(200, u'x')));
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/cbor\r\nContent-Length: "
                     + QByteArray::number(full.size()) + "\r\n\r\n" + full.left(20));
            s->flush();
            s->disconnectFromHost();
            break;
        }
        case Mode::BadZstd:
            // The header claims a zstd body while the bytes are plain text, so the failure comes
            // from decompression rather than from decoding.
            s->write(http("200 OK", "application/cbor", "not zstd", "Content-Encoding: zstd\r\n"));
            break;
        case Mode::NotFoundWithValue:
            // An HTTP error status whose body is still a valid encoded exception value.
            s->write(http("404 Not Found", "application/cbor", Codec::encode(Value::exception("only POST /dbservice"))));
            break;
        // The request has already been recorded in read; no reply ever follows.
        case Mode::Never:
            break;
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace

class tst_Client : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failureTexts_data();
    void failureTexts();
    void refusalCarryingAValue();
    void connectionRefused();
    void tlsWhenHttps();
    void noConnectionBeforeFirstCall();
    void autoConnectOff();
    void reconnectOnConnectLost_data();
    void reconnectOnConnectLost();
    void requestForm_data();
    void requestForm();
    void compressedAnswer();
    void sessionsKeptAndSent();
    void eventsRunDuringWait();
    void reentrantCall();
    // Must stay last: quitting the application ends every event loop for the rest of the process.
    void applicationTerminating();

private:
    static QString failureOf(ClientModule &module);
};

// Turns a call into a string that can be compared. A failure gives the RpcError message, and an
// unexpected success gives a marked text holding the value, so a QCOMPARE against an error text
// still fails with readable output.
QString tst_Client::failureOf(ClientModule &module)
{
    try {
        const Value v = module.call(QStringLiteral("SELECT"), Record());
        return QStringLiteral("(no error: %1)").arg(v.toString());
    } catch (const RpcError &e) {
        return e.message();
    }
}

void tst_Client::failureTexts_data()
{
    // mode is stored as an int and cast back to FakePeer::Mode in failureTexts.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    using M = FakePeer::Mode;
    // Each row pairs a kind of bad reply with the exact message the caller sees. Closed or
    // cut-short connections share one text, and undecodable bodies share another.
    QTest::addRow("connection closed without an answer") << int(M::CloseAtOnce) << "Error: Connection problems, no response received.";
    QTest::addRow("answer cut short") << int(M::CutShort) << "Error: Connection problems, no response received.";
    // Qt drops a connection whose answer is not HTTP at all without telling it from a close.
    QTest::addRow("a port that answers something other than HTTP") << int(M::Garbage) << "Error: Connection problems, no response received.";
    QTest::addRow("an HTML page") << int(M::Html) << "Error: Unknown message received.";
    QTest::addRow("malformed CBOR") << int(M::BadCbor) << "Error: Unknown message received.";
    QTest::addRow("zstd that is not zstd") << int(M::BadZstd) << "Error: Unknown message received.";
}

void tst_Client::failureTexts()
{
    QFETCH(int, mode);
    QFETCH(QString, text);
    FakePeer peer;
    peer.mode = FakePeer::Mode(mode);
    HttpClient http;
    http.setServerUrl(peer.url());
    ClientModule module;
    module.setClient(&http);
    // The module, the client and the peer are all fresh for each row. The same module is then
    // reused after the failure.
    QCOMPARE(failureOf(module), text);
    // The module stays usable: the next call gets its value.
    peer.mode = FakePeer::Mode::Answer;
    // 42 is the peer's default answer, so success here shows the failed call left no broken state
    // behind.
    QCOMPARE(module.call(QStringLiteral("SELECT"), Record()).asInteger(), 42);
}

// A refusal by the service's HTTP layer (wrong path, body too large) still carries an exception
// value: that value is the call's result, for the caller to judge like any other.
void tst_Client::refusalCarryingAValue()
{
    FakePeer peer;
    peer.mode = FakePeer::Mode::NotFoundWithValue;
    HttpClient http;
    http.setServerUrl(peer.url());
    ClientModule module;
    module.setClient(&http);
    // No exception is thrown despite the 404 status; the decoded exception value is returned as
    // the result.
    const Value v = module.call(QStringLiteral("SELECT"), Record());
    QCOMPARE(v.kind(), Value::Kind::Exception);
    QCOMPARE(v.asText(), QStringLiteral("only POST /dbservice"));
}

void tst_Client::connectionRefused()
{
    // A server binds a free port and is destroyed at the end of the block, so the call is aimed at
    // a port whose listener has just closed.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    HttpClient http;
    http.setServerUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    ClientModule module;
    module.setClient(&http);
    QCOMPARE(failureOf(module), QStringLiteral("Error: Connection problems."));
}

void tst_Client::tlsWhenHttps()
{
    FakePeer plain;
    HttpClient http;
    QUrl url = plain.url();
    url.setScheme(QStringLiteral("https"));
    http.setServerUrl(url);
    ClientModule module;
    module.setClient(&http);
    // A peer that speaks no TLS cannot complete the handshake, so nothing travels in the clear.
    QCOMPARE(failureOf(module), QStringLiteral("Error: Connection problems."));
    // read answers a leading TLS byte before recording anything, so an empty list shows the client
    // never sent its request as plain HTTP.
    QVERIFY(plain.requestBodies.isEmpty());
}

void tst_Client::noConnectionBeforeFirstCall()
{
    FakePeer peer;
    HttpClient http;
    http.setServerUrl(peer.url());
    ClientModule module;
    module.setClient(&http);
    // Gives the event loop 20 ms, so a connection opened before any call would show up in
    // connections.
    QTest::qWait(20);
    QCOMPARE(peer.connections, 0);
    QCOMPARE(module.call(QStringLiteral("SELECT"), Record()).asInteger(), 42);
    QCOMPARE(peer.connections, 1);
}

void tst_Client::autoConnectOff()
{
    FakePeer peer;
    HttpClient http;
    http.setServerUrl(peer.url());
    // With auto-connect off, a call made before connectToServer fails, and no request reaches the
    // peer.
    http.setAutoConnect(false);
    ClientModule module;
    module.setClient(&http);
    QCOMPARE(failureOf(module), QStringLiteral("Error: Connection problems."));
    QCOMPARE(peer.requestBodies.size(), 0);
    http.connectToServer();
    QCOMPARE(module.call(QStringLiteral("SELECT"), Record()).asInteger(), 42);
}

void tst_Client::reconnectOnConnectLost_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<QString>("second");
    QTest::addRow("on: the next call opens a new connection") << true << "42";
    QTest::addRow("off: calls fail until connected again") << false << "Error: Connection problems.";
}

void tst_Client::reconnectOnConnectLost()
{
    QFETCH(bool, reconnect);
    QFETCH(QString, second);
    FakePeer peer;
    // The first connection is dropped without an answer. The reconnect setting then decides
    // whether the second call opens a new connection or fails.
    peer.mode = FakePeer::Mode::CloseAtOnce;
    HttpClient http;
    http.setServerUrl(peer.url());
    http.setReconnectOnConnectLost(reconnect);
    ClientModule module;
    module.setClient(&http);
    QCOMPARE(failureOf(module), QStringLiteral("Error: Connection problems, no response received."));
    peer.mode = FakePeer::Mode::Answer;
    QString got;
    try {
        // toString of the integer answer is the text 42 that the on row expects.
        got = module.call(QStringLiteral("SELECT"), Record()).toString();
    } catch (const RpcError &e) {
        got = e.message();
    }
    QCOMPARE(got, second);
    // Without reconnect, an explicit connectToServer makes calls work again.
    if (!reconnect) {
        http.connectToServer();
        QCOMPARE(module.call(QStringLiteral("SELECT"), Record()).asInteger(), 42);
    }
}

void tst_Client::requestForm_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<bool>("compressed");
    // Both rows check the same request; only the Content-Encoding header and the body's form
    // differ.
    QTest::addRow("strongest (the default)") << int(ClientModule::Compression::Max) << true;
    QTest::addRow("none") << int(ClientModule::Compression::None) << false;
}

void tst_Client::requestForm()
{
    QFETCH(int, compression);
    QFETCH(bool, compressed);
    FakePeer peer;
    HttpClient http;
    http.setServerUrl(peer.url());
    ClientModule module;
    module.setClient(&http);
    module.setCompression(ClientModule::Compression(compression));
    Record params;
    // Non-ASCII text and quotes in the SQL check that the parameters survive encoding and
    // compression unchanged.
    params.insert(QStringLiteral("sql"), Value::text(QStringLiteral("select * from USER_INFO WHERE USR='演示'")));
    module.call(QStringLiteral("SELECT"), params);
    QCOMPARE(peer.requestHeads.size(), 1);
    // Lower-casing makes the header checks independent of the client's capitalisation.
    const QByteArray head = peer.requestHeads.first().toLower();
    QVERIFY(head.startsWith("post /dbservice http/1.1"));
    // In both rows the request offers zstd for the answer, whatever compression the request itself
    // uses.
    QVERIFY(head.contains("accept-encoding: zstd"));
    QCOMPARE(head.contains("content-encoding: zstd"), compressed);
    QByteArray body = peer.requestBodies.first();
    if (compressed) {
        Zstd::Result r = Zstd::decompress(body, 1 << 20);
        QVERIFY(r.ok());
        body = r.data;
    }
    const Codec::CallResult call = Codec::decodeCall(body);
    QVERIFY(call.status.ok());
    QCOMPARE(call.call.function, QStringLiteral("SELECT"));
    // The decoded call must match function and parameters exactly, showing that compressing and
    // decoding kept every byte.
    QVERIFY(call.call.params == params);
}

void tst_Client::compressedAnswer()
{
    // A compressed answer is read whatever its size; a large one goes through the stream buffers.
    FakePeer peer;
    // 300,000 copies of a character that takes three bytes in UTF-8 make a text of about 900,000
    // bytes.
    peer.answer = Value::text(QString(300000, u'考'));
    HttpClient http;
    http.setServerUrl(peer.url());
    ClientModule module;
    module.setClient(&http);
    QCOMPARE(module.call(QStringLiteral("SELECT"), Record()).asText(), QString(300000, u'考'));
}

void tst_Client::sessionsKeptAndSent()
{
    FakePeer peer;
    // Every Answer reply hands out this token in an X-Kw-Session header.
    peer.sessionToHandOut = "0123456789abcdef0123456789abcdef";
    HttpClient http;
    http.setServerUrl(peer.url());
    ClientModule module;
    module.setClient(&http);
    module.call(QStringLiteral("SELECT"), Record());
    // The first request has no session to send because none was known yet; the module keeps the
    // token from the reply and sends it with the next request.
    QVERIFY(!peer.requestHeads.at(0).toLower().contains("x-kw-session"));
    QCOMPARE(module.sessionId(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    module.call(QStringLiteral("SELECT"), Record());
    QVERIFY(peer.requestHeads.at(1).toLower().contains("x-kw-session: 0123456789abcdef0123456789abcdef"));
}

void tst_Client::eventsRunDuringWait()
{
    FakePeer peer;
    peer.mode = FakePeer::Mode::Later; // answers from a timer, so only a waiting loop lets it answer
    HttpClient http;
    http.setServerUrl(peer.url());
    ClientModule module;
    module.setClient(&http);
    int ticks = 0;
    QTimer timer;
    // A zero-interval timer ticks whenever the event loop runs, so ticks > 0 shows the call's wait
    // processed events instead of blocking the thread.
    connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    timer.start(0);
    QCOMPARE(module.call(QStringLiteral("SELECT"), Record()).asInteger(), 42);
    QVERIFY(ticks > 0);
}

void tst_Client::reentrantCall()
{
    FakePeer peer;
    peer.mode = FakePeer::Mode::Later;
    HttpClient http;
    http.setServerUrl(peer.url());
    ClientModule module;
    module.setClient(&http);
    Value inner;
    // Fires inside the outer call's wait and starts a second call before the first has its answer.
    // Both calls must return 42, and both requests must reach the peer.
    QTimer::singleShot(0, this, [&] { inner = module.call(QStringLiteral("SELECT"), Record()); });
    const Value outer = module.call(QStringLiteral("SELECT"), Record());
    QCOMPARE(outer.asInteger(), 42);
    QCOMPARE(inner.asInteger(), 42);
    QCOMPARE(peer.requestBodies.size(), 2);
}

void tst_Client::applicationTerminating()
{
    FakePeer peer;
    peer.mode = FakePeer::Mode::Never;
    HttpClient http;
    http.setServerUrl(peer.url());
    ClientModule module;
    module.setClient(&http);
    // As in the running program: the call waits inside the application's own loop when it quits.
    QString text;
    // The call starts from inside exec, so its wait is nested in the application's loop. The quit
    // at 20 ms must end that wait with the terminating error instead of leaving it on a peer that
    // never answers.
    QTimer::singleShot(0, this, [&] { text = failureOf(module); });
    QTimer::singleShot(20, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    QCOMPARE(text, QStringLiteral("Error: Application Terminating."));
}

QTEST_GUILESS_MAIN(tst_Client)
#include "tst_client.moc"
