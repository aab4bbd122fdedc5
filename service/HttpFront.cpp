#include "HttpFront.h"

#include "CallHandler.h"
#include "WireConstants.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <QDateTime>
#include <QFile>
#include <QHostAddress>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using beast::error_code;

namespace kw::service {

namespace {

// A refused connection's request may still be on its way; reading it (into nothing) for a moment before
// closing lets the client read the refusal instead of a reset. Bounded in time and bytes: a body whose
// length was announced is read to its end (at most kLingerMostBytes), a chunked one or an endless header
// only for kLingerBytes, which is what a client that sends all before it reads may have in flight.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::uint64_t kLingerBytes = 1024 * 1024;
constexpr std::uint64_t kLingerMostBytes = 64 * 1024 * 1024;
// Before accepting again after the process ran out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// A health check whose query has not answered by then (the database hangs, or every worker is busy)
// is answered 503: a monitor's probe must not wait with it.
constexpr int kHealthDeadlineSeconds = 5;

// The operator's two GET routes beside the module's POST.
constexpr char kHealthPath[] = "/healthz";
constexpr char kMetricsPath[] = "/metrics";

QByteArray toBytes(beast::string_view v)
{
    return QByteArray(v.data(), qsizetype(v.size()));
}

bool sameName(beast::string_view a, const char *b)
{
    return beast::iequals(a, beast::string_view(b));
}

// Reads one request, keeping only the header fields the service reads and the body, and checking the
// header count and the body's size as the bytes arrive: nothing past a limit is kept.
class RequestParser : public http::basic_parser<true>
{
public:
    explicit RequestParser(int maxFields) : m_maxFields(maxFields) {}

    QByteArray method, target, session, admin, encoding, acceptEncoding, forwardedFor, expect;
    QByteArray body;
    /// Most body bytes; set once the headers say who calls.
    std::uint64_t bodyLimit = 0;
    /// Body bytes so far (kept or not).
    std::uint64_t bodyBytes = 0;
    /// Read the body but keep none of it (a request that is answered with a refusal anyway).
    bool discardBody = false;
    bool tooManyFields = false;

private:
    void on_request_impl(http::verb, beast::string_view m, beast::string_view t, int, error_code &) override
    {
        method = toBytes(m);
        target = toBytes(t);
    }
    void on_response_impl(int, beast::string_view, int, error_code &ec) override { ec = http::error::bad_version; }
    void on_field_impl(http::field, beast::string_view name, beast::string_view value, error_code &ec) override
    {
        if (++m_fields > m_maxFields) {
            tooManyFields = true;
            ec = http::error::header_limit;
            return;
        }
        // A repeated field: the first counts, except X-Forwarded-For, which proxies append to.
        const auto keep = [&](QByteArray &into) {
            if (into.isNull())
                into = value.empty() ? QByteArray("") : toBytes(value);
        };
        if (sameName(name, kw::rpc::kSessionHeader))
            keep(session);
        else if (sameName(name, kw::rpc::kAdminHeader))
            keep(admin);
        else if (sameName(name, "Content-Encoding"))
            keep(encoding);
        else if (sameName(name, "Accept-Encoding"))
            keep(acceptEncoding);
        else if (sameName(name, "Expect"))
            keep(expect);
        else if (sameName(name, "X-Forwarded-For"))
            forwardedFor += (forwardedFor.isEmpty() ? "" : ", ") + toBytes(value);
    }
    void on_header_impl(error_code &) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t> &length, error_code &ec) override
    {
        if (length && *length > bodyLimit)
            ec = http::error::body_limit;
    }
    std::size_t on_body_impl(beast::string_view data, error_code &ec) override
    {
        take(data, ec);
        return data.size();
    }
    void on_chunk_header_impl(std::uint64_t size, beast::string_view, error_code &ec) override
    {
        // Refused when the chunk is announced, before any of it is read.
        if (size > bodyLimit - bodyBytes)
            ec = http::error::body_limit;
    }
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view data, error_code &ec) override
    {
        take(data, ec);
        return data.size();
    }
    void on_finish_impl(error_code &) override {}

    void take(beast::string_view data, error_code &ec)
    {
        bodyBytes += data.size();
        if (bodyBytes > bodyLimit) {
            ec = http::error::body_limit;
            return;
        }
        if (!discardBody)
            body.append(data.data(), qsizetype(data.size()));
    }

    const int m_maxFields;
    int m_fields = 0;
};

// The workers that run calls: a fixed number of threads and a queue. The queue holds at most one job per
// open connection, so the connection limit bounds it.
class WorkerPool
{
public:
    void start(int threads)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { work(); });
    }
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
    }
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_jobs.clear();
        }
        m_ready.notify_all();
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
};

QString addressText(const net::ip::address &a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return QString::fromStdString(net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).to_string());
    return QString::fromStdString(a.to_string());
}

// The kernel caps the backlog at net.core.somaxconn: asking for less than that wastes what it allows.
int systemBacklog()
{
    QFile f(QStringLiteral("/proc/sys/net/core/somaxconn"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().trimmed().toInt();
}

const char *reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

class Connection;

} // namespace

struct HttpFront::Impl
{
    Impl(FunctionModule &module, const ServiceSettings &settings);

    bool setUpTls();
    void accept();
    void onAccepted(error_code ec, tcp::socket socket);
    bool admit(const QString &address, bool proxy);
    void refused(ServiceMetrics::Refusal reason, const QString &address, const QString &text);
    int openConnections();
    using HealthWaiter = std::function<void(const FrontAnswer &)>;
    void awaitHealth(HealthWaiter waiter);
    void release(const QString &address, bool proxy);
    bool trustedProxy(const QString &address) const;
    QString clientAddress(const QString &peer, const QByteArray &forwardedFor) const;

    // Members in the order they may be used while the ones above them go: connections still held by
    // the event loop release their counts and use the TLS context when the loop is destroyed.
    const ServiceSettings &settings;
    CallHandler handler;
    std::vector<std::pair<QHostAddress, int>> proxies;
    std::mutex countMutex;
    int open = 0;
    std::map<QString, int> perAddress;
    std::optional<ssl::context> tls;
    bool valid = true;
    WorkerPool workers;
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    net::steady_timer acceptPause{io};
    // Probes waiting for the one health query in flight (on the event loop only). However many
    // probes come while the workers are busy, one query waits in the queue for them all. Last, so
    // the connections it holds go while everything they release into still stands.
    std::vector<HealthWaiter> healthWaiters;
};

namespace {

// One client connection, on the event loop: TLS handshake, headers, body under their deadlines and
// limits, then the call on a worker, then the answer; again while the connection is kept alive.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    enum class Route { Module, Health, Metrics, NotFound };

    Connection(HttpFront::Impl &front, tcp::socket socket, QString peer, bool proxy)
        : m_front(front), m_settings(front.settings), m_peer(std::move(peer)), m_proxy(proxy), m_healthTimer(front.io)
    {
        if (front.tls)
            m_tls.emplace(std::move(socket), *front.tls);
        else
            m_plain.emplace(std::move(socket));
    }
    ~Connection() { m_front.release(m_peer, m_proxy); }

    void start()
    {
        error_code ignored;
        lowest().socket().set_option(tcp::no_delay(true), ignored);
        // One deadline covers the handshake and the first request's headers.
        lowest().expires_after(std::chrono::seconds(m_settings.headerDeadlineSeconds));
        if (m_tls) {
            m_tls->async_handshake(ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
                if (ec)
                    return self->dropped(ec, "TLS handshake");
                self->readHeader();
            });
            return;
        }
        readHeader();
    }

private:
    using Plain = beast::tcp_stream;
    using Tls = beast::ssl_stream<beast::tcp_stream>;

    beast::tcp_stream &lowest()
    {
        if (m_tls)
            return beast::get_lowest_layer(*m_tls);
        return *m_plain;
    }
    template <class F> void withStream(F &&f)
    {
        if (m_tls)
            f(*m_tls);
        else
            f(*m_plain);
    }

    void readHeader()
    {
        m_parser.emplace(m_settings.maxHeaderCount);
        m_parser->header_limit(std::uint32_t(m_settings.maxHeaderBytes));
        // The body limit depends on the caller, known only once the headers are read: RequestParser
        // checks it then, the parser's own check stays out of the way.
        m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        m_buffer.max_size(std::size_t(m_settings.maxHeaderBytes) + 64 * 1024);
        withStream([this](auto &stream) {
            http::async_read_header(stream, m_buffer, *m_parser, [self = shared_from_this()](error_code ec, std::size_t) {
                self->onHeader(ec);
            });
        });
    }

    void onHeader(error_code ec)
    {
        m_request = FrontRequest();
        m_request.acceptZstd = m_parser->acceptEncoding.contains("zstd");
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            if (m_parser->tooManyFields)
                m_front.refused(ServiceMetrics::Refusal::HeaderFields, m_peer,
                                QStringLiteral("more than %1 header fields").arg(m_settings.maxHeaderCount));
            else
                m_front.refused(ServiceMetrics::Refusal::HeaderBytes, m_peer,
                                QStringLiteral("headers over %1 bytes").arg(m_settings.maxHeaderBytes));
            return refuse(431, 0);
        }
        if (ec == beast::error::timeout) {
            // Only a request begun and not finished is worth a line; an idle kept-alive connection is not.
            if (m_buffer.size() > 0 || m_requests == 0)
                m_front.refused(ServiceMetrics::Refusal::HeaderDeadline, m_peer,
                                QStringLiteral("headers not complete within %1 s").arg(m_settings.headerDeadlineSeconds));
            return close();
        }
        if (ec)
            return endOrRefuse(ec, "headers");

        m_request.presented = m_parser->session;
        m_request.encoding = m_parser->encoding;
        m_request.address = m_front.clientAddress(m_peer, m_parser->forwardedFor);
        m_request.now = QDateTime::currentSecsSinceEpoch();
        m_front.handler.identify(m_request, m_parser->admin);
        const bool stranger = m_front.handler.anonymous(m_request);
        m_parser->bodyLimit = std::uint64_t(stranger ? qMin(m_settings.maxAnonymousBodyBytes, m_settings.maxBodyBytes)
                                                     : m_settings.maxBodyBytes);
        m_request.inflateLimit = stranger ? qMin(m_settings.maxAnonymousBodyBytes, m_settings.maxInflatedBytes)
                                          : m_settings.maxInflatedBytes;
        const QByteArray path = m_parser->target.left(m_parser->target.indexOf('?') < 0 ? m_parser->target.size()
                                                                                          : m_parser->target.indexOf('?'));
        m_route = m_parser->method == "POST" && path == kw::rpc::kModulePath ? Route::Module
                : m_parser->method == "GET" && path == kHealthPath             ? Route::Health
                : m_parser->method == "GET" && path == kMetricsPath            ? Route::Metrics
                                                                               : Route::NotFound;
        m_parser->discardBody = m_route != Route::Module;
        const auto length = m_parser->content_length();
        if (length && *length > m_parser->bodyLimit)
            return tooLarge(stranger);

        lowest().expires_after(std::chrono::seconds(m_settings.bodyDeadlineSeconds));
        if (m_parser->expect.compare("100-continue", Qt::CaseInsensitive) == 0 && !m_parser->is_done()) {
            static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            withStream([this](auto &stream) {
                net::async_write(stream, net::buffer(kContinue, sizeof kContinue - 1),
                                 [self = shared_from_this()](error_code ec, std::size_t) {
                                     if (ec)
                                         return self->close();
                                     self->readBody();
                                 });
            });
            return;
        }
        readBody();
    }

    // A read that failed: the peer went away (closed quietly), or sent what HTTP cannot read (400).
    void endOrRefuse(error_code ec, const char *part)
    {
        if (ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset
            || ec == http::error::partial_message)
            return close();
        m_front.refused(ServiceMetrics::Refusal::BadRequest, m_peer,
                        QStringLiteral("unreadable request %1 (%2)").arg(QLatin1StringView(part), QString::fromStdString(ec.message())));
        refuse(400, 0);
    }

    void readBody()
    {
        if (m_parser->is_done())
            return onBody({});
        withStream([this](auto &stream) {
            http::async_read(stream, m_buffer, *m_parser, [self = shared_from_this()](error_code ec, std::size_t) {
                self->onBody(ec);
            });
        });
    }

    void onBody(error_code ec)
    {
        if (ec == http::error::body_limit)
            return tooLarge(m_front.handler.anonymous(m_request));
        if (ec == beast::error::timeout) {
            m_front.refused(ServiceMetrics::Refusal::BodyDeadline, m_peer,
                            QStringLiteral("body not complete within %1 s").arg(m_settings.bodyDeadlineSeconds));
            return close();
        }
        if (ec)
            return endOrRefuse(ec, "body");
        ++m_requests;
        m_keepAlive = m_parser->keep_alive() && m_requests < m_settings.keepAliveRequests;
        switch (m_route) {
        case Route::Module:
            break;
        case Route::Health:
            return checkHealth();
        case Route::Metrics:
            return answerMetrics();
        case Route::NotFound:
            m_front.handler.metrics().refused(ServiceMetrics::Refusal::NotFound);
            return write(m_front.handler.refusal(404, 0, m_request.acceptZstd));
        }
        m_request.body = std::move(m_parser->body);
        m_request.arrived = std::chrono::steady_clock::now();
        // The call runs on a worker; the connection waits on the event loop meanwhile.
        m_front.workers.post([self = shared_from_this()]() mutable {
            FrontAnswer a = self->m_front.handler.answer(self->m_request);
            Connection &c = *self;
            net::post(c.m_front.io, [self = std::move(self), a = std::move(a)]() mutable { self->write(std::move(a)); });
        });
    }

    // The database is asked on a worker, never on the event loop; whichever comes first, its answer or
    // the deadline, answers the probe.
    void checkHealth()
    {
        const std::uint64_t check = ++m_healthCheck;
        m_healthTimer.expires_after(std::chrono::seconds(kHealthDeadlineSeconds));
        m_healthTimer.async_wait([self = shared_from_this(), check](error_code ec) {
            if (ec || self->m_healthCheck != check)
                return;
            ++self->m_healthCheck;
            // The query still holds a worker: this connection asks no more.
            self->m_keepAlive = false;
            self->write(self->m_front.handler.healthTimedOut(kHealthDeadlineSeconds));
        });
        m_front.awaitHealth([self = shared_from_this(), check](const FrontAnswer &a) {
            if (self->m_healthCheck != check)
                return;
            ++self->m_healthCheck;
            self->m_healthTimer.cancel();
            self->write(a);
        });
    }

    // Loopback is judged on the client's address as the front knows it: behind a trusted proxy that
    // is the address the proxy forwarded for, so a proxy on this machine does not open the metrics
    // to the network behind it.
    void answerMetrics()
    {
        if (m_settings.metricsFromAnyAddress || m_request.admin || QHostAddress(m_request.address).isLoopback())
            return write(m_front.handler.metricsAnswer(m_front.openConnections()));
        m_front.refused(ServiceMetrics::Refusal::MetricsForbidden, m_request.address,
                        QStringLiteral("%1 from outside loopback without the administrator's token").arg(QLatin1StringView(kMetricsPath)));
        write(CallHandler::metricsForbidden());
    }

    void tooLarge(bool stranger)
    {
        m_front.refused(ServiceMetrics::Refusal::BodySize, m_request.address.isEmpty() ? m_peer : m_request.address,
                   QStringLiteral("body over %1 bytes%2").arg(m_parser->bodyLimit).arg(stranger ? QStringLiteral(" (no session)") : QString()));
        refuse(413, qsizetype(m_parser->bodyLimit));
    }

    // Answers a refusal and closes the connection after it.
    void refuse(int status, qsizetype limit)
    {
        m_keepAlive = false;
        write(m_front.handler.refusal(status, limit, m_request.acceptZstd));
    }

    void write(FrontAnswer answer)
    {
        m_answer = std::move(answer);
        m_head = "HTTP/1.1 " + QByteArray::number(m_answer.status) + ' ' + reasonPhrase(m_answer.status)
               + "\r\nContent-Type: " + (m_answer.contentType.isEmpty() ? QByteArray("application/cbor") : m_answer.contentType)
               + "\r\nContent-Length: " + QByteArray::number(m_answer.body.size()) + "\r\n";
        if (m_answer.compressed)
            m_head += "Content-Encoding: zstd\r\n";
        if (!m_answer.session.isEmpty())
            m_head += QByteArray(kw::rpc::kSessionHeader) + ": " + m_answer.session + "\r\n";
        m_head += m_keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        lowest().expires_after(std::chrono::seconds(m_settings.answerDeadlineSeconds));
        const std::array<net::const_buffer, 2> buffers{net::buffer(m_head.constData(), std::size_t(m_head.size())),
                                                       net::buffer(m_answer.body.constData(), std::size_t(m_answer.body.size()))};
        withStream([&](auto &stream) {
            net::async_write(stream, buffers, [self = shared_from_this()](error_code ec, std::size_t) { self->onWritten(ec); });
        });
    }

    void onWritten(error_code ec)
    {
        m_answer = FrontAnswer();
        if (ec)
            return close();
        if (!m_keepAlive || !m_parser->is_done())
            return linger();
        lowest().expires_after(std::chrono::seconds(m_settings.headerDeadlineSeconds));
        readHeader();
    }

    // After a refusal: no more answers, and what the client still sends is read into nothing for a
    // moment, so the refusal reaches it rather than a reset.
    void linger()
    {
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        lowest().expires_after(kLingerTime);
        m_drain.resize(64 * 1024);
        m_lingerBytes = kLingerBytes;
        if (m_parser->is_header_done() && !m_parser->chunked())
            if (const auto length = m_parser->content_length())
                m_lingerBytes = std::min(*length, kLingerMostBytes);
        drain();
    }
    void drain()
    {
        lowest().async_read_some(net::buffer(m_drain), [self = shared_from_this()](error_code ec, std::size_t n) {
            self->m_drained += n;
            if (ec || self->m_drained > self->m_lingerBytes)
                return self->close();
            self->drain();
        });
    }

    void dropped(error_code ec, const char *during)
    {
        if (ec == beast::error::timeout)
            m_front.refused(ServiceMetrics::Refusal::HeaderDeadline, m_peer,
                            QStringLiteral("%1 not complete within %2 s").arg(QLatin1StringView(during)).arg(m_settings.headerDeadlineSeconds));
        else if (ec != net::error::eof && ec != net::error::connection_reset)
            m_front.refused(ServiceMetrics::Refusal::TlsHandshake, m_peer,
                            QStringLiteral("%1 failed (%2)").arg(QLatin1StringView(during), QString::fromStdString(ec.message())));
        close();
    }

    void close()
    {
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    HttpFront::Impl &m_front;
    const ServiceSettings &m_settings;
    const QString m_peer;
    const bool m_proxy;
    net::steady_timer m_healthTimer;
    // Numbers the health checks: only the one still waiting may answer (its query or its deadline).
    std::uint64_t m_healthCheck = 0;
    std::optional<Plain> m_plain;
    std::optional<Tls> m_tls;
    beast::flat_buffer m_buffer;
    std::optional<RequestParser> m_parser;
    FrontRequest m_request;
    FrontAnswer m_answer;
    QByteArray m_head;
    std::vector<char> m_drain;
    std::uint64_t m_drained = 0;
    std::uint64_t m_lingerBytes = 0;
    int m_requests = 0;
    bool m_keepAlive = true;
    Route m_route = Route::Module;
};

} // namespace

HttpFront::Impl::Impl(FunctionModule &module, const ServiceSettings &settings)
    : settings(settings), handler(module, settings)
{
    for (const QString &entry : settings.trustedProxies) {
        const auto subnet = QHostAddress::parseSubnet(entry.contains(u'/') ? entry : entry + (entry.contains(u':') ? "/128" : "/32"));
        if (subnet.first.isNull())
            valid = false;
        else
            proxies.push_back(subnet);
    }
    if (!settings.tlsCertificate.isEmpty() && !setUpTls())
        valid = false;
}

bool HttpFront::Impl::setUpTls()
{
    tls.emplace(ssl::context::tls_server);
    SSL_CTX *ctx = tls->native_handle();
    // TLS 1.2 and 1.3 only; on 1.2 only the suites the settings name (by default forward-secret AEAD ones).
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    error_code ec;
    tls->use_certificate_chain_file(settings.tlsCertificate.toStdString(), ec);
    if (!ec)
        tls->use_private_key_file(settings.tlsKey.toStdString(), ssl::context::pem, ec);
    return !ec && SSL_CTX_check_private_key(ctx) == 1
        && SSL_CTX_set_cipher_list(ctx, settings.tlsCiphers.toLatin1().constData()) == 1;
}

bool HttpFront::Impl::trustedProxy(const QString &address) const
{
    const QHostAddress a(address);
    for (const auto &subnet : proxies)
        if (a.isInSubnet(subnet))
            return true;
    return false;
}

// The client a request comes from: the socket's peer, unless that is a trusted proxy; then the last
// address of X-Forwarded-For that is not itself a trusted proxy (what the nearest proxy saw).
QString HttpFront::Impl::clientAddress(const QString &peer, const QByteArray &forwardedFor) const
{
    if (forwardedFor.isEmpty() || !trustedProxy(peer))
        return peer;
    const QList<QByteArray> hops = forwardedFor.split(',');
    QString client = peer;
    for (auto hop = hops.crbegin(); hop != hops.crend(); ++hop) {
        const QHostAddress a(QString::fromLatin1(hop->trimmed()));
        if (a.isNull())
            break; // what a proxy did not write cannot be told apart from what the client made up
        client = a.toString();
        if (!trustedProxy(client))
            break;
    }
    return client;
}

bool HttpFront::Impl::admit(const QString &address, bool proxy)
{
    std::lock_guard lock(countMutex);
    if (open >= settings.maxConnections) {
        refused(ServiceMetrics::Refusal::Connections, address, QStringLiteral("%1 connections open (limit of all)").arg(open));
        return false;
    }
    if (!proxy) {
        int &mine = perAddress[address];
        if (mine >= settings.maxConnectionsPerAddress) {
            refused(ServiceMetrics::Refusal::ConnectionsPerAddress, address,
                    QStringLiteral("%1 connections open from this address (limit)").arg(mine));
            return false;
        }
        ++mine;
    }
    ++open;
    return true;
}

void HttpFront::Impl::refused(ServiceMetrics::Refusal reason, const QString &address, const QString &text)
{
    handler.metrics().refused(reason);
    logRefusal(address, text);
}

void HttpFront::Impl::awaitHealth(HealthWaiter waiter)
{
    healthWaiters.push_back(std::move(waiter));
    if (healthWaiters.size() > 1)
        return;
    workers.post([this] {
        FrontAnswer a = handler.health();
        net::post(io, [this, a = std::move(a)] {
            std::vector<HealthWaiter> waiters = std::exchange(healthWaiters, {});
            for (const HealthWaiter &w : waiters)
                w(a);
        });
    });
}

int HttpFront::Impl::openConnections()
{
    std::lock_guard lock(countMutex);
    return open;
}

void HttpFront::Impl::release(const QString &address, bool proxy)
{
    std::lock_guard lock(countMutex);
    --open;
    if (proxy)
        return;
    auto it = perAddress.find(address);
    if (it != perAddress.end() && --it->second <= 0)
        perAddress.erase(it);
}

void HttpFront::Impl::accept()
{
    acceptor.async_accept([this](error_code ec, tcp::socket socket) { onAccepted(ec, std::move(socket)); });
}

void HttpFront::Impl::onAccepted(error_code ec, tcp::socket socket)
{
    if (ec == net::error::operation_aborted)
        return;
    if (ec) {
        // Out of descriptors, most likely: wait a moment rather than spin.
        acceptPause.expires_after(kAcceptPause);
        acceptPause.async_wait([this](error_code waited) {
            if (!waited)
                accept();
        });
        return;
    }
    error_code peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    if (!peerError) {
        const QString address = addressText(peer.address());
        const bool proxy = trustedProxy(address);
        if (admit(address, proxy)) {
            std::make_shared<Connection>(*this, std::move(socket), address, proxy)->start();
        } else {
            error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }
    }
    accept();
}

HttpFront::HttpFront(FunctionModule &module, const ServiceSettings &settings)
    : d(std::make_unique<Impl>(module, settings))
{
}

HttpFront::~HttpFront()
{
    d->workers.stop();
}

int HttpFront::bind()
{
    error_code ec;
    const net::ip::address host = net::ip::make_address(d->settings.host.toStdString(), ec);
    if (ec)
        return -1;
    const tcp::endpoint endpoint(host, static_cast<unsigned short>(d->settings.port));
    d->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        d->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        d->acceptor.bind(endpoint, ec);
    if (!ec)
        d->acceptor.listen(qMax(d->settings.listenBacklog, systemBacklog()), ec);
    if (ec)
        return -1;
    return d->acceptor.local_endpoint().port();
}

bool HttpFront::serve()
{
    if (!d->acceptor.is_open())
        return false;
    d->workers.start(qMax(1, d->settings.threads));
    d->accept();
    for (;;) {
        try {
            d->io.run();
            break;
        } catch (const std::exception &e) {
            // One connection's failure must not end the service for everyone.
            logRefusal(QStringLiteral("-"), QStringLiteral("event loop error (%1)").arg(QString::fromLocal8Bit(e.what())));
        }
    }
    d->workers.stop();
    return true;
}

void HttpFront::stop()
{
    d->io.stop();
}

bool HttpFront::isValid() const
{
    return d->valid;
}

QString HttpFront::scheme() const
{
    return d->settings.tlsCertificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
}

} // namespace kw::service
