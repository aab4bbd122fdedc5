/*
 * Holds the connection settings and two flags that gate calls. m_connected says the connection is
 * open or will open with the next request. m_lost says a loss without reconnect blocks calls until
 * connectToServer().
 */
#include "HttpClient.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslSocket>

namespace kw::rpc {

HttpClient::HttpClient(QObject *parent) : QObject(parent), m_network(new QNetworkAccessManager(this))
{
}

HttpClient::~HttpClient() = default;

void HttpClient::connectToServer()
{
    m_connected = true;
    m_lost = false;
    const bool tls = m_serverUrl.scheme() == u"https";
    // Without an explicit port, the default is 443 for https and 80 otherwise.
    const quint16 port = quint16(m_serverUrl.port(tls ? 443 : 80));
    if (tls)
        m_network->connectToHostEncrypted(m_serverUrl.host(), port, m_ssl);
    else
        m_network->connectToHost(m_serverUrl.host(), port);
}

bool HttpClient::prepareCall()
{
    // The lost flag is checked first, so auto connect does not override a loss without reconnect.
    if (m_lost)
        return false;
    if (m_connected)
        return true;
    if (!m_autoConnect)
        return false;
    // Opening happens with the call's own request; nothing is opened ahead of it.
    m_connected = true;
    return true;
}

bool HttpClient::setCaFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("证书文件 %1 无法读取：%2").arg(path, file.errorString());
        return false;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        if (error)
            *error = QStringLiteral("证书文件 %1 中没有 PEM 格式的证书").arg(path);
        return false;
    }
    m_ssl.setCaCertificates(certificates);
    // The file's certificates replace the CA list, and peer verification is required.
    m_ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return true;
}

void HttpClient::connectionLost()
{
    // With reconnect on, the state is left as it is, so the next prepareCall() still returns true.
    if (!m_reconnectOnConnectLost) {
        m_connected = false;
        m_lost = true;
    }
}

} // namespace kw::rpc
