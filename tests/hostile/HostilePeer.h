/*
 * Finds an engine's port on the fake network, opens idle connections to it and builds the offers
 * and texts a scripted peer can send. A machine must be listening before listenPort gives a usable
 * port for openSilent. The two socket checks then read what the event loop has recorded so far, so
 * they suit repeated polling.
 */
#pragma once

#include "EngineMachine.h"
#include "PeerOnMachine.h"
#include "ScriptedPeer.h"
#include "protocol/ControlMessage.h"
#include "protocol/Frame.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

namespace quillora::test {

// The port the machine's listener took on the fake network; 0 before it listens.
inline quint16 listenPort(const FakeDnssdNetwork &network, const Machine &machine)
{
    // The network can show several services, so the machine's own advertised name picks the entry.
    for (const DnssdBrowseResult &result : network.results()) {
        if (result.endpoint.serviceName == machine.dnssd->advertisedName)
            return result.endpoint.port;
    }
    return 0;
}

// Resident memory of this process in MiB, for the flood reports.
inline double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field counts resident pages: 25600 pages of 4096 bytes make 100 MiB.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() < 2 ? 0 : fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A TCP connection from a chosen loopback source address (all of 127/8 is
// loopback) that says nothing unless told to.
inline QTcpSocket *openSilent(const QString &source, quint16 port, QObject *owner)
{
    auto *socket = new QTcpSocket(owner);
    // Binding comes before connecting, since it fixes the source address the listener sees; port 0
    // lets the system choose a free one.
    socket->bind(QHostAddress(source), 0);
    // The mark outlives the connection, so a socket that was accepted and then dropped still
    // counts in allConnectedOnce.
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket] { socket->setProperty("wasConnected", true); });
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return socket;
}

// True for an empty list.
inline bool allConnectedOnce(const QList<QTcpSocket *> &sockets)
{
    return std::all_of(sockets.cbegin(), sockets.cend(),
                       [](const QTcpSocket *socket) { return socket->property("wasConnected").toBool(); });
}

inline int countOpen(const QList<QTcpSocket *> &sockets)
{
    return int(std::count_if(sockets.cbegin(), sockets.cend(), [](const QTcpSocket *socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    }));
}

inline ControlMessage offerMessage(const QString &transferId, const QString &name = QStringLiteral("file.bin"),
                                   qint64 size = 10)
{
    ControlMessage message;
    message.type = MessageType::fileOffer;
    message.transferId = transferId;
    message.name = name;
    message.size = size;
    message.mimeType = QStringLiteral("application/octet-stream");
    return message;
}

inline ControlMessage textMessage(const QString &id, const QString &text)
{
    ControlMessage message;
    message.type = MessageType::textMessage;
    message.messageId = id;
    message.text = text;
    return message;
}

} // namespace quillora::test
