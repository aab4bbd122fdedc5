#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

class QNetworkAccessManager;

namespace kw::rpc {

/// The HTTP connection to the data service host: address, TLS, when to connect and whether to
/// reconnect. Calls go through a ClientModule that names this connection as its client.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    /// A connection with the deployment defaults: connect on first call, reconnect after a loss.
    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    /// The service's base address ("http://host:85"; "https://" uses TLS).
    void setServerUrl(const QUrl &url) { m_serverUrl = url; }
    /// The service's base address.
    QUrl serverUrl() const { return m_serverUrl; }
    /// Whether the first call opens the connection; when off, connectToServer() must come first.
    void setAutoConnect(bool on) { m_autoConnect = on; }
    /// Whether the first call opens the connection.
    bool autoConnect() const { return m_autoConnect; }
    /// Whether a call after a lost connection opens a new one; when off, calls fail until connectToServer().
    void setReconnectOnConnectLost(bool on) { m_reconnectOnConnectLost = on; }
    /// Whether a call after a lost connection opens a new one.
    bool reconnectOnConnectLost() const { return m_reconnectOnConnectLost; }

    /// True once the connection was opened (by connectToServer() or a call) and not lost since.
    bool isConnected() const { return m_connected; }
    /// Opens the connection now.
    void connectToServer();
    /// Readies the connection for a call; false when it may not be used (auto connect off, or lost
    /// without reconnect).
    bool prepareCall();
    /// Tells the connection it was lost during a call.
    void connectionLost();

    /// The network access the calls use.
    QNetworkAccessManager *network() const { return m_network; }

    /// Trusts only the certificates in the PEM file \a path for https addresses, instead of the
    /// system's store; false with \a error set when the file holds none.
    bool setCaFile(const QString &path, QString *error);
    /// The TLS settings of https calls: peer verified against the system's store or the CA file.
    QSslConfiguration sslConfiguration() const { return m_ssl; }

private:
    QNetworkAccessManager *m_network;
    QUrl m_serverUrl;
    QSslConfiguration m_ssl = QSslConfiguration::defaultConfiguration();
    bool m_autoConnect = true;
    bool m_reconnectOnConnectLost = true;
    bool m_connected = false;
    bool m_lost = false;
};

} // namespace kw::rpc
