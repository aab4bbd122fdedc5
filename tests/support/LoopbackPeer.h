#pragma once

#include "Call.h"
#include "Value.h"

#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace kw::test {

/// A loopback peer between the client and the data service, in the test's own thread. It reads every
/// call exactly as the service would receive it and then, per call: relays it to the real service and
/// the answer back, holds it unanswered (a hung service that accepted the call), or answers it itself
/// with a staged value (an answer the real service never gives).
class LoopbackPeer : public QObject
{
    Q_OBJECT

public:
    /// A peer relaying to the service at \a upstream ("http://127.0.0.1:PORT"); empty: relays nothing.
    explicit LoopbackPeer(const QUrl &upstream = {});
    ~LoopbackPeer() override;

    /// The address the client is pointed at.
    QUrl url() const;
    /// Calls numbered \a index (from 0) and later are held unanswered until release().
    void holdFrom(qsizetype index) { m_holdFrom = index; }
    /// Relays the held calls and every later one.
    void release();
    /// Calls of \a function are answered with \a value instead of being relayed.
    void answer(const QString &function, const kw::rpc::Value &value) { m_answers.insert(function, value); }

    /// Every call received, decoded, in order.
    const QList<kw::rpc::Call> &calls() const { return m_calls; }
    /// The "sql" parameter of every call received, as text.
    QStringList sqlTexts() const;

Q_SIGNALS:
    /// Call number \a index has been read completely (emitted before it is relayed, held or answered).
    void received(qsizetype index);

private:
    struct Connection
    {
        QTcpSocket *client = nullptr;
        QTcpSocket *upstream = nullptr;
        QByteArray buffer;
        QList<QByteArray> held;
    };

    void accept();
    void read(Connection *c);
    void relay(Connection *c, const QByteArray &request);

    QUrl m_upstream;
    QTcpServer m_server;
    QList<Connection *> m_connections;
    QList<kw::rpc::Call> m_calls;
    QHash<QString, kw::rpc::Value> m_answers;
    qsizetype m_holdFrom = -1;
};

} // namespace kw::test
