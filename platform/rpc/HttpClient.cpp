#include "HttpClient.h"

#include <QNetworkAccessManager>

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
    const quint16 port = quint16(m_serverUrl.port(tls ? 443 : 80));
    if (tls)
        m_network->connectToHostEncrypted(m_serverUrl.host(), port);
    else
        m_network->connectToHost(m_serverUrl.host(), port);
}

bool HttpClient::prepareCall()
{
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

void HttpClient::connectionLost()
{
    if (!m_reconnectOnConnectLost) {
        m_connected = false;
        m_lost = true;
    }
}

} // namespace kw::rpc
