#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

namespace kw::test {

/// The login statement exactly as the login window builds it (the account's apostrophes doubled), for
/// tests and benchmarks that speak to the service without the window.
inline QString loginStatement(const QString &account, const QByteArray &password, const QString &schoolType = QStringLiteral("2"))
{
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(password, QCryptographicHash::Md5).toHex());
    return QStringLiteral("select * from USER_INFO WHERE USR='") + QString(account).replace(u'\'', QStringLiteral("''"))
         + QStringLiteral("' AND PWD='") + digest + QStringLiteral("' AND ATYPE='学校管理员' and deptid='") + schoolType
         + QStringLiteral("' and CREATE_USER='1987_qk'");
}

/// A hand-written HTTP client on one blocking TCP socket: it sends exactly the bytes it is given, when
/// it is told to, so a test can play a slow, oversized or half-finished client.
class RawConnection
{
public:
    RawConnection() = default;
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    /// Connects to 127.0.0.1:\a port, from the loopback address \a from when given (e.g. "127.0.0.2");
    /// false when the connection was not made.
    bool open(int port, const char *from = nullptr);
    /// Sends all of \a bytes; false when the peer closed or reset the connection meanwhile.
    bool send(const QByteArray &bytes);
    /// Reads until one whole answer (status line, headers, Content-Length bytes) has come, the peer
    /// closed, or \a ms passed; returns what came.
    QByteArray readAnswer(int ms);
    /// True when the peer closed the connection (or reset it) within \a ms, discarding what it sent.
    bool closedWithin(int ms);
    /// True when something (an answer, or the close) arrived within \a ms.
    bool readable(int ms);
    /// Closes the socket now.
    void close();
    bool isOpen() const { return m_fd >= 0; }

    /// The status code of \a answer, 0 when it holds none.
    static int status(const QByteArray &answer);
    /// The value of header \a name in \a answer (empty when absent).
    static QByteArray header(const QByteArray &answer, const QByteArray &name);
    /// The body of \a answer.
    static QByteArray body(const QByteArray &answer);
    /// A whole POST of \a body to the service's path, with \a extraHeaders (each line ending in CR LF).
    static QByteArray post(const QByteArray &body, const QByteArray &extraHeaders = {});

private:
    int m_fd = -1;
    QByteArray m_received;
};

} // namespace kw::test
