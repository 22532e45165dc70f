#pragma once

#include "protocol/ControlMessage.h"
#include "protocol/Frame.h"
#include "protocol/TCPPeerConnection.h"
#include "security/DeviceKey.h"
#include "security/Fingerprint.h"
#include "security/TlsContext.h"

#include <QCoroTask>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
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

    // Encrypts its links as a Quillora device does, with a key of its own:
    // announces it in its hello, starts TLS after the other side's capable
    // hello, and repeats its identity inside. Call before its connections.
    bool encrypt()
    {
        QString error;
        auto key = std::make_shared<DeviceKey>(EvpKeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")));
        m_tls = TlsContext::make(std::move(key), &error);
        return m_tls != nullptr;
    }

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
        if (m_tls)
            message.sec = 1;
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
        connection->setEncryptedHandler([this, guarded] {
            if (guarded)
                send(guarded, identityInside(guarded));
        });
        connection->start(
            [this, guarded] {
                if (helloWhenReady && guarded)
                    send(guarded, hello());
            },
            [this, guarded](std::span<const QByteArrayView> payloads) {
                for (const QByteArrayView payload : payloads) {
                    if (!payload.isEmpty() && quint8(payload.at(0)) == quint8(FrameKind::Control)) {
                        if (auto message = ControlMessage::fromJson(payload.sliced(1))) {
                            received.append(*message);
                            // Every byte after a capable hello belongs to TLS.
                            if (m_tls && guarded && message->type == MessageType::hello && message->sec == 1
                                && !m_peerHellos.contains(guarded.data())) {
                                m_peerHellos[guarded.data()] = makeFrame(payload);
                                guarded->startEncryption(m_tls);
                                return;
                            }
                        }
                    }
                }
            },
            [this](const QString &reason) { closeReasons.append(reason); });
    }

    // The identity repeated inside the tunnel, with the digest of both hellos
    // in the order of the connection's opener first.
    ControlMessage identityInside(TCPPeerConnection *connection) const
    {
        const QByteArray own = makeControlFrame(hello());
        const QByteArray other = m_peerHellos.at(connection);
        ControlMessage message;
        message.type = MessageType::identity;
        message.peerId = serviceName;
        message.peerName = displayName;
        message.deviceId = serviceName.section(QLatin1Char('-'), -1);
        message.helloHash = QString::fromLatin1(
            Fingerprint::sha256(connection->isOutgoing() ? own + other : other + own).toHex());
        return message;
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
    std::shared_ptr<TlsContext> m_tls;
    std::map<const TCPPeerConnection *, QByteArray> m_peerHellos; // the other side's hello frame
};

} // namespace quillora::test
