#include "ClientModule.h"
#include "Codec.h"
#include "HttpClient.h"
#include "RawHttp.h"
#include "RecordSet.h"
#include "ServiceProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace kw::rpc;
using kw::test::RawConnection;
using kw::test::ServiceProcess;

namespace {

// The service's limits in these tests: short deadlines so a cut is seen quickly, small bodies so a
// limit is passed cheaply, and two workers, fewer than the attacking connections.
constexpr int kDeadlineSeconds = 3;
constexpr int kMaxBody = 1'000'000;
constexpr int kAnonymousBody = 65'536;
constexpr int kHeaderBytes = 8192;
constexpr int kHeaderCount = 40;
// How long a login may take while an attack is in flight: well below the deadline (3 s), until which
// an attack that held the workers would hold the login; well above a login's time on a busy machine.
constexpr int kQuickMs = 2000;

QStringList limitArguments(const QStringList &more = {})
{
    const auto n = [](int v) { return QString::number(v); };
    return QStringList{QStringLiteral("--threads"), QStringLiteral("2"), QStringLiteral("--header-deadline"), n(kDeadlineSeconds),
                       QStringLiteral("--body-deadline"), n(kDeadlineSeconds), QStringLiteral("--max-body"), n(kMaxBody),
                       QStringLiteral("--max-anonymous-body"), n(kAnonymousBody), QStringLiteral("--max-header-bytes"), n(kHeaderBytes),
                       QStringLiteral("--max-header-count"), n(kHeaderCount), QStringLiteral("--max-connections-per-address"),
                       QStringLiteral("150")}
         + more;
}

QByteArray loginBody()
{
    Record params;
    params.insert(QStringLiteral("sql"), Value::text(kw::test::loginStatement(QStringLiteral("demo"), "demo123")));
    return Codec::encodeCall({QStringLiteral("SELECT"), params});
}

// The highest resident memory of process \a pid so far, in bytes.
qint64 peakMemory(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

QByteArray chunk(qsizetype size)
{
    return QByteArray::number(size, 16) + "\r\n" + QByteArray(size, 'x') + "\r\n";
}

enum class Attack {
    HeaderTrickle,    ///< a header line every 250 ms, never the end of the headers
    BodyTrickle,      ///< the headers, then one body byte every 250 ms
    ChunkedSignedIn,  ///< a signed-in caller's chunked body far over the body limit
    ChunkedAnonymous, ///< a stranger's chunked body over the anonymous limit
    AnonymousLength,  ///< a stranger announcing a body over the anonymous limit
    SignedInLength,   ///< the same body from a signed-in caller: within its limit
    HeaderCount,      ///< more header fields than allowed
    HeaderBytes,      ///< one header field longer than the header limit
    EndlessHeaders,   ///< header lines of 1 KB without end
};

} // namespace

Q_DECLARE_METATYPE(Attack)

/// The HTTP front against a stranger's tricks: each attack meets its limit while a normal login still
/// answers at once.
class tst_Front : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void attacks_data();
    void attacks();
    void burstOfConnections();
    void connectionsPerAddress();
    void forwardedFor_data();
    void forwardedFor();
    void tlsVersionsAndSuites_data();
    void tlsVersionsAndSuites();
    void slowTlsHandshake();

private:
    int port(const ServiceProcess &service) const { return service.baseUrl().port(); }
    void loginAnswersQuickly(ClientModule &client);
    bool start(Attack attack, RawConnection &c);
    qsizetype goOn(Attack attack, RawConnection &c);
    bool startTls(QString *error);

    ServiceProcess m_service{limitArguments()};
    HttpClient m_http;
    ClientModule m_client;
    QByteArray m_token; // a session signed in for the demo school
    qint64 m_peakAtStart = 0;
    QTemporaryDir m_tlsDir;
    std::unique_ptr<ServiceProcess> m_tls;
};

void tst_Front::initTestCase()
{
    QString error;
    QVERIFY2(m_service.start(ServiceProcess::Backend::Sqlite, &error), qPrintable(error));
    m_http.setServerUrl(m_service.baseUrl());
    m_client.setClient(&m_http);
    RawConnection c;
    QVERIFY(c.open(port(m_service)));
    QVERIFY(c.send(RawConnection::post(loginBody())));
    const QByteArray answer = c.readAnswer(10000);
    QCOMPARE(RawConnection::status(answer), 200);
    m_token = RawConnection::header(answer, "X-Kw-Session");
    QVERIFY2(m_token.startsWith("k1."), m_token.constData());
    m_peakAtStart = peakMemory(m_service.processId());
    QVERIFY(m_peakAtStart > 0);
}

void tst_Front::cleanupTestCase()
{
    // Whatever was sent, the service never held much of it.
    const qint64 peak = peakMemory(m_service.processId());
    QVERIFY2(peak - m_peakAtStart < 32 * 1024 * 1024, qPrintable(QStringLiteral("peak grew by %1 bytes").arg(peak - m_peakAtStart)));
    m_service.stop();
    if (m_tls)
        m_tls->stop();
}

void tst_Front::loginAnswersQuickly(ClientModule &client)
{
    Record params;
    params.insert(QStringLiteral("sql"), Value::text(kw::test::loginStatement(QStringLiteral("demo"), "demo123")));
    QElapsedTimer timer;
    timer.start();
    const Value v = client.call(QStringLiteral("SELECT"), params);
    QVERIFY2(v.kind() == Value::Kind::RecordSet && v.asRecordSet().rowCount() == 1, qPrintable(v.toString()));
    QVERIFY2(timer.elapsed() < kQuickMs, qPrintable(QStringLiteral("the login took %1 ms").arg(timer.elapsed())));
}

// Sends the opening bytes of \a attack; false when the service cut the connection meanwhile.
bool tst_Front::start(Attack attack, RawConnection &c)
{
    const QByteArray head = "POST /dbservice HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const QByteArray signedIn = "X-Kw-Session: " + m_token + "\r\n";
    switch (attack) {
    case Attack::HeaderTrickle:
        return c.send(head);
    case Attack::BodyTrickle:
        return c.send(head + "Content-Length: 100\r\n\r\n");
    case Attack::ChunkedSignedIn:
        return c.send(head + signedIn + "Transfer-Encoding: chunked\r\n\r\n");
    case Attack::ChunkedAnonymous:
        return c.send(head + "Transfer-Encoding: chunked\r\n\r\n");
    case Attack::AnonymousLength:
        return c.send(head + "Content-Length: 100000\r\n\r\n");
    case Attack::SignedInLength:
        return c.send(head + signedIn + "Content-Length: 100000\r\n\r\n" + QByteArray(100000, 'x'));
    case Attack::HeaderCount: {
        QByteArray many = head;
        for (int i = 0; i < kHeaderCount + 20; ++i)
            many += "X-Pad-" + QByteArray::number(i) + ": v\r\n";
        return c.send(many + "Content-Length: 0\r\n\r\n");
    }
    case Attack::HeaderBytes:
        return c.send(head + "X-Pad: " + QByteArray(kHeaderBytes * 2, 'v') + "\r\nContent-Length: 0\r\n\r\n");
    case Attack::EndlessHeaders:
        return c.send(head);
    }
    return false;
}

// Sends the next part of \a attack; returns the bytes sent, 0 when there is no more to send or the
// connection is gone.
qsizetype tst_Front::goOn(Attack attack, RawConnection &c)
{
    static int line = 0;
    QByteArray part;
    switch (attack) {
    case Attack::HeaderTrickle:
        part = "X-Trickle-" + QByteArray::number(++line) + ": v\r\n";
        break;
    case Attack::BodyTrickle:
        part = "x";
        break;
    case Attack::ChunkedSignedIn:
    case Attack::ChunkedAnonymous:
        part = chunk(64 * 1024);
        break;
    case Attack::EndlessHeaders:
        part = "X-Endless-" + QByteArray::number(++line) + ": " + QByteArray(1024, 'v') + "\r\n";
        break;
    default:
        return 0;
    }
    return c.send(part) ? part.size() : 0;
}

void tst_Front::attacks_data()
{
    QTest::addColumn<Attack>("attack");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("pauseMs");   // between the parts an attacker sends; 0: as fast as it can
    QTest::addColumn<int>("status");    // what the attacker gets; 0: the connection closed without an answer
    QTest::addColumn<QString>("logged"); // the refusal's line in the service's log

    const QString limit = QStringLiteral("%1 s").arg(kDeadlineSeconds);
    QTest::addRow("header line every 250 ms") << Attack::HeaderTrickle << 8 << 250 << 0 << "headers not complete within " + limit;
    QTest::addRow("body byte every 250 ms") << Attack::BodyTrickle << 8 << 250 << 0 << "body not complete within " + limit;
    QTest::addRow("signed-in chunked body over the limit") << Attack::ChunkedSignedIn << 2 << 0 << 413
                                                           << QStringLiteral("body over %1 bytes").arg(kMaxBody);
    QTest::addRow("stranger's chunked body") << Attack::ChunkedAnonymous << 2 << 0 << 413
                                             << QStringLiteral("body over %1 bytes (no session)").arg(kAnonymousBody);
    QTest::addRow("stranger's body of 100 kB") << Attack::AnonymousLength << 2 << 0 << 413
                                               << QStringLiteral("body over %1 bytes (no session)").arg(kAnonymousBody);
    QTest::addRow("signed-in body of 100 kB") << Attack::SignedInLength << 1 << 0 << 200 << QString();
    QTest::addRow("too many header fields") << Attack::HeaderCount << 2 << 0 << 431
                                            << QStringLiteral("more than %1 header fields").arg(kHeaderCount);
    QTest::addRow("one huge header field") << Attack::HeaderBytes << 2 << 0 << 431
                                           << QStringLiteral("headers over %1 bytes").arg(kHeaderBytes);
    QTest::addRow("endless header lines") << Attack::EndlessHeaders << 2 << 0 << 431
                                          << QStringLiteral("headers over %1 bytes").arg(kHeaderBytes);
}

void tst_Front::attacks()
{
    QFETCH(Attack, attack);
    QFETCH(int, connections);
    QFETCH(int, pauseMs);
    QFETCH(int, status);
    QFETCH(QString, logged);

    std::vector<std::unique_ptr<RawConnection>> attackers;
    for (int i = 0; i < connections; ++i) {
        attackers.push_back(std::make_unique<RawConnection>());
        QVERIFY(attackers.back()->open(port(m_service)));
        QVERIFY(start(attack, *attackers.back()));
    }
    QElapsedTimer sinceStart;
    sinceStart.start();
    loginAnswersQuickly(m_client);

    // The attackers go on until the service answers or cuts them; never longer than the deadline allows.
    constexpr qint64 kMostBytes = 64 * 1024 * 1024;
    std::vector<QByteArray> answers(attackers.size());
    std::vector<qint64> sent(attackers.size(), 0), cutAfterMs(attackers.size(), -1);
    bool open = true;
    while (open && sinceStart.elapsed() < (kDeadlineSeconds + 5) * 1000) {
        open = false;
        for (size_t i = 0; i < attackers.size(); ++i) {
            RawConnection &c = *attackers[i];
            if (cutAfterMs[i] >= 0)
                continue;
            const qsizetype part = c.readable(0) || sent[i] > kMostBytes ? 0 : goOn(attack, c);
            if (part == 0) {
                answers[i] = c.readAnswer(2000);
                cutAfterMs[i] = sinceStart.elapsed();
                continue;
            }
            sent[i] += part;
            open = true;
        }
        // The client's event loop runs meanwhile, as the program's does: it sees the service close
        // its idle kept-alive connection.
        if (pauseMs > 0)
            QTest::qWait(pauseMs);
    }
    loginAnswersQuickly(m_client);

    for (size_t i = 0; i < attackers.size(); ++i) {
        QVERIFY2(cutAfterMs[i] >= 0, "an attacker was neither answered nor cut");
        QCOMPARE(RawConnection::status(answers[i]), status);
        // A limit on bytes is met as they arrive, not after the whole body: the answer came while the
        // rest was still being sent, with no more than the sockets' buffers in between.
        QVERIFY2(sent[i] < kMaxBody + 16 * 1024 * 1024, qPrintable(QString::number(sent[i])));
        if (pauseMs > 0)
            QVERIFY2(cutAfterMs[i] < (kDeadlineSeconds + 2) * 1000, qPrintable(QString::number(cutAfterMs[i])));
        if (status == 413 || status == 431) {
            const Value v = Codec::decode(RawConnection::body(answers[i])).value;
            QCOMPARE(v.kind(), Value::Kind::Exception);
            QVERIFY2(v.asText().startsWith(QStringLiteral("HTTP %1：").arg(status)), qPrintable(v.asText()));
        }
    }
    if (!logged.isEmpty())
        QTRY_VERIFY2_WITH_TIMEOUT(m_service.log().contains(("refused 127.0.0.1: " + logged).toUtf8()),
                                  m_service.log().right(2000).constData(), 2000);
}

// A burst of clients at once: each is queued by the system until accepted, none is reset.
void tst_Front::burstOfConnections()
{
    const QByteArray request = RawConnection::post(loginBody());
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<RawConnection>());
        QVERIFY(clients.back()->open(port(m_service)));
    }
    for (auto &c : clients)
        QVERIFY(c->send(request));
    for (auto &c : clients)
        QCOMPARE(RawConnection::status(c->readAnswer(20000)), 200);
}

void tst_Front::connectionsPerAddress()
{
    ServiceProcess small(limitArguments({QStringLiteral("--max-connections-per-address"), QStringLiteral("5")}));
    QString error;
    QVERIFY2(small.startOn(m_service, &error), qPrintable(error));
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(std::make_unique<RawConnection>());
        QVERIFY(held.back()->open(port(small)));
    }
    // The sixth is accepted by the system and closed by the service without a word.
    RawConnection sixth;
    QVERIFY(sixth.open(port(small)));
    QVERIFY(sixth.closedWithin(2000));
    QTRY_VERIFY_WITH_TIMEOUT(small.log().contains("refused 127.0.0.1: 5 connections open from this address (limit)"), 2000);
    // One of the five goes: the address may call again.
    held.front()->close();
    QTest::qWait(200);
    HttpClient http;
    http.setServerUrl(small.baseUrl());
    ClientModule client;
    client.setClient(&http);
    loginAnswersQuickly(client);
}

void tst_Front::forwardedFor_data()
{
    QTest::addColumn<bool>("trusted"); // the service trusts the loopback address as a proxy
    QTest::addColumn<QByteArray>("forwardedFor");
    QTest::addColumn<QString>("address");

    QTest::addRow("untrusted peer") << false << QByteArray("10.0.0.1") << QStringLiteral("127.0.0.1");
    QTest::addRow("trusted proxy") << true << QByteArray("10.0.0.2") << QStringLiteral("10.0.0.2");
    QTest::addRow("client's own entry ignored") << true << QByteArray("10.9.9.9, 10.0.0.3") << QStringLiteral("10.0.0.3");
    QTest::addRow("chain of trusted proxies") << true << QByteArray("10.0.0.4, 127.0.0.1") << QStringLiteral("10.0.0.4");
    QTest::addRow("not an address") << true << QByteArray("evil\" 10.0.0.5") << QStringLiteral("127.0.0.1");
}

// The address the functions see (and the log shows): X-Forwarded-For only from a trusted proxy.
void tst_Front::forwardedFor()
{
    QFETCH(bool, trusted);
    QFETCH(QByteArray, forwardedFor);
    QFETCH(QString, address);
    ServiceProcess proxied(limitArguments({QStringLiteral("--trusted-proxies"), QStringLiteral("127.0.0.1, 192.168.0.0/16")}));
    QString error;
    QVERIFY2(!trusted || proxied.startOn(m_service, &error), qPrintable(error));
    const ServiceProcess &service = trusted ? proxied : m_service;
    RawConnection c;
    QVERIFY(c.open(port(service)));
    QVERIFY(c.send(RawConnection::post(loginBody(), "X-Forwarded-For: " + forwardedFor + "\r\n")));
    QCOMPARE(RawConnection::status(c.readAnswer(10000)), 200);
    const QByteArray log = service.log();
    const QByteArray last = log.mid(log.lastIndexOf("call SELECT"));
    QVERIFY2(last.trimmed().endsWith(", from " + address.toLatin1()), last.constData());
}

bool tst_Front::startTls(QString *error)
{
    if (m_tls)
        return true;
    QProcess openssl;
    openssl.setWorkingDirectory(m_tlsDir.path());
    openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                              "-keyout", "key.pem", "-out", "cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                                              "-addext", "subjectAltName=IP:127.0.0.1"});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        *error = QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    m_tls = std::make_unique<ServiceProcess>(limitArguments({QStringLiteral("--tls-cert"), m_tlsDir.filePath(QStringLiteral("cert.pem")),
                                                             QStringLiteral("--tls-key"), m_tlsDir.filePath(QStringLiteral("key.pem"))}));
    return m_tls->startOn(m_service, error);
}

void tst_Front::tlsVersionsAndSuites_data()
{
    QTest::addColumn<QStringList>("options"); // of openssl s_client
    QTest::addColumn<bool>("answered");

    QTest::addRow("TLS 1.3") << QStringList{"-tls1_3"} << true;
    QTest::addRow("TLS 1.2 ECDHE AES-GCM") << QStringList{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"} << true;
    QTest::addRow("TLS 1.2 ECDHE CBC-SHA1") << QStringList{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"} << false;
    QTest::addRow("TLS 1.2 ECDHE CBC-SHA256") << QStringList{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"} << false;
    QTest::addRow("TLS 1.1") << QStringList{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"} << false;
}

// TLS 1.2 and 1.3 only, and on 1.2 only forward-secret AEAD suites: a whole call goes through with
// them, the handshake fails with anything else.
void tst_Front::tlsVersionsAndSuites()
{
    QFETCH(QStringList, options);
    QFETCH(bool, answered);
    QString error;
    QVERIFY2(startTls(&error), qPrintable(error));
    QProcess client;
    client.start(QStringLiteral("openssl"), QStringList{"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port(*m_tls)),
                                                        "-quiet", "-no_ign_eof"} + options);
    QVERIFY(client.waitForStarted());
    client.write(RawConnection::post(loginBody(), "Connection: close\r\n"));
    QVERIFY(client.waitForFinished(20000));
    const QByteArray out = client.readAllStandardOutput();
    QCOMPARE(out.startsWith("HTTP/1.1 200 OK"), answered);
}

// Connections that send one byte of a ClientHello and nothing more hold no worker, and are cut at the
// header deadline.
void tst_Front::slowTlsHandshake()
{
    QString error;
    QVERIFY2(startTls(&error), qPrintable(error));
    std::vector<std::unique_ptr<RawConnection>> attackers;
    for (int i = 0; i < 8; ++i) {
        attackers.push_back(std::make_unique<RawConnection>());
        QVERIFY(attackers.back()->open(port(*m_tls)));
        QVERIFY(attackers.back()->send(QByteArray(1, '\x16')));
    }
    QElapsedTimer timer;
    timer.start();
    HttpClient http;
    http.setServerUrl(m_tls->baseUrl());
    QVERIFY2(http.setCaFile(m_tlsDir.filePath(QStringLiteral("cert.pem")), &error), qPrintable(error));
    ClientModule client;
    client.setClient(&http);
    loginAnswersQuickly(client);
    for (auto &c : attackers)
        QVERIFY(c->closedWithin(int((kDeadlineSeconds + 2) * 1000 - timer.elapsed())));
    // The deadline closes the socket first; the line follows from the event loop a moment later.
    const QByteArray line = QStringLiteral("refused 127.0.0.1: TLS handshake not complete within %1 s").arg(kDeadlineSeconds).toUtf8();
    QTRY_VERIFY2_WITH_TIMEOUT(m_tls->log().contains(line), m_tls->log().right(1500).constData(), 2000);
}

QTEST_GUILESS_MAIN(tst_Front)
#include "tst_front.moc"
