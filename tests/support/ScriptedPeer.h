#pragma once

#include "protocol/ControlMessage.h"
#include "protocol/Frame.h"
#include "protocol/TCPPeerConnection.h"

#include <QCoroTask>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace quillora::test {

// A peer driven by the test, built on the protocol library: it accepts and
// opens connections, answers with a hello when told to, sends any bytes,
// and records what it receives.
class ScriptedPeer : public QObject
{
    Q_OBJECT

public:
    ScriptedPeer(QString service, QString display)
        : serviceName(std::move(service))
        , displayName(std::move(display))
    {
    }

    const QString serviceName;
    const QString displayName;
    bool helloWhenReady = true;

    QList<ControlMessage> received;
    QStringList closeReasons;
    QList<QPointer<TCPPeerConnection>> connections;
    int accepted = 0;

    // Port 0 picks a free one. Listening again after stopListening() is
    // fine: a second handler finds no connection left to take.
    quint16 listen(quint16 port = 0)
    {
        m_server.listen(QHostAddress::LocalHost, port);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(nullptr);
                ++accepted;
                adopt(new TCPPeerConnection(QStringLiteral("scripted-in"), socket, this));
            }
        });
        return m_server.serverPort();
    }

    void stopListening() { m_server.close(); }

    TCPPeerConnection *connectTo(quint16 port)
    {
        PeerEndpoint endpoint;
        endpoint.serviceName = QStringLiteral("target");
        endpoint.serviceType = QStringLiteral("_quillora._tcp");
        endpoint.addresses = {QHostAddress(QHostAddress::LocalHost)};
        endpoint.port = port;
        auto *connection = new TCPPeerConnection(QStringLiteral("scripted-out"), endpoint, this);
        adopt(connection);
        return connection;
    }

    ControlMessage hello() const
    {
        ControlMessage message;
        message.type = MessageType::hello;
        message.peerId = serviceName;
        message.peerName = displayName;
        return message;
    }

    void send(TCPPeerConnection *connection, const ControlMessage &message)
    {
        sendBytes(connection, makeControlFrame(message));
    }

    // Sends bytes as they are: a frame, part of one, or garbage.
    void sendBytes(TCPPeerConnection *connection, QByteArray bytes) { sendTask(connection, std::move(bytes)); }

    void closeAll()
    {
        for (const auto &connection : connections) {
            if (connection)
                connection->cancel();
        }
    }

private:
    void adopt(TCPPeerConnection *connection)
    {
        connections.append(connection);
        QPointer<TCPPeerConnection> guarded(connection);
        connection->start(
            [this, guarded] {
                if (helloWhenReady && guarded)
                    send(guarded, hello());
            },
            [this](std::span<const QByteArrayView> payloads) {
                for (const QByteArrayView payload : payloads) {
                    if (!payload.isEmpty() && quint8(payload.at(0)) == quint8(FrameKind::Control)) {
                        if (auto message = ControlMessage::fromJson(payload.sliced(1)))
                            received.append(*message);
                    }
                }
            },
            [this](const QString &reason) { closeReasons.append(reason); });
    }

    QCoro::Task<> sendTask(QPointer<TCPPeerConnection> connection, QByteArray bytes)
    {
        if (!connection)
            co_return;
        // A failed send is not checked here: the test looks at the outcome
        // on the other side.
        auto sending = connection->send(std::move(bytes));
        co_await std::move(sending);
    }

    QTcpServer m_server;
};

} // namespace quillora::test
