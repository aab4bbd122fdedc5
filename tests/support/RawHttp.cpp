/*
 * Drives a single POSIX socket to the service by hand. open connects to loopback and send pushes
 * exact bytes; readAnswer, closedWithin and readable wait with poll under a deadline. Bytes read
 * beyond one answer stay in m_received for the next readAnswer, so pipelined answers can be taken
 * one at a time. The static helpers pick apart an answer's status, headers and body, and build a
 * POST to /dbservice.
 */
#include "RawHttp.h"

#include <QDeadlineTimer>
#include <QList>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kw::test {

RawConnection::~RawConnection()
{
    close();
}

bool RawConnection::open(int port, const char *from)
{
    // Reopening first closes any earlier socket, so no descriptor is left behind.
    close();
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0)
        return false;
    // TCP_NODELAY sends each small send at once, so a test can deliver a request in deliberate
    // pieces.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (from) {
        // Port 0 in source lets the system choose the local port; only the source address is
        // fixed.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &source.sin_addr) != 1
            || ::bind(m_fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0) {
            close();
            return false;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close();
        return false;
    }
    return true;
}

bool RawConnection::send(const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process.
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return m_fd >= 0;
}

QByteArray RawConnection::readAnswer(int ms)
{
    QDeadlineTimer deadline(ms);
    while (m_fd >= 0) {
        const qsizetype end = m_received.indexOf("\r\n\r\n");
        if (end >= 0) {
            const qsizetype length = header(m_received, "Content-Length").toLongLong();
            // A missing Content-Length counts as 0. With the blank line at offset 50 and a length
            // of 10, the answer is 50+4+10 = 64 bytes.
            if (m_received.size() >= end + 4 + length) {
                const QByteArray answer = m_received.left(end + 4 + length);
                m_received.remove(0, answer.size());
                return answer;
            }
        }
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime()))) <= 0)
            break;
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        m_received.append(buffer, n);
    }
    // On timeout or close, whatever arrived is returned whole and the buffer is emptied.
    return std::exchange(m_received, {});
}

bool RawConnection::closedWithin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (m_fd >= 0 && !deadline.hasExpired()) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime()))) <= 0)
            return false;
        char buffer[65536];
        // Incoming data is read and discarded; only a recv of zero or less, meaning a close or
        // reset, counts.
        if (::recv(m_fd, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
    return false;
}

bool RawConnection::readable(int ms)
{
    pollfd p{m_fd, POLLIN, 0};
    return m_fd >= 0 && ::poll(&p, 1, ms) > 0;
}

void RawConnection::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int RawConnection::status(const QByteArray &answer)
{
    if (!answer.startsWith("HTTP/1.1 ") && !answer.startsWith("HTTP/1.0 "))
        return 0;
    // "HTTP/1.1 " is 9 bytes, so the next three are the code: "HTTP/1.1 404 Not Found" gives 404.
    return answer.mid(9, 3).toInt();
}

QByteArray RawConnection::header(const QByteArray &answer, const QByteArray &name)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    for (const QByteArray &line : answer.left(end < 0 ? answer.size() : end).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

QByteArray RawConnection::body(const QByteArray &answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

QByteArray RawConnection::post(const QByteArray &body, const QByteArray &extraHeaders)
{
    return "POST /dbservice HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/cbor\r\nContent-Length: "
         + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

} // namespace kw::test
