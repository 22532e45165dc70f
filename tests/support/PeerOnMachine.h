#pragma once

#include "EngineMachine.h"
#include "ScriptedPeer.h"
#include "protocol/ControlMessage.h"

#include <QTest>

namespace quillora::test {

// Starts the machine and connects the scripted peer to the port it
// advertises; the peer's connection once the machine lists the peer as
// connected, or nullptr when that does not happen in time.
inline TCPPeerConnection *startAndConnect(Machine &machine, FakeDnssdNetwork &network, ScriptedPeer &peer)
{
    machine->start();
    quint16 port = 0;
    const bool advertised = QTest::qWaitFor([&] {
        port = network.results().isEmpty() ? 0 : network.results().first().endpoint.port;
        return port != 0;
    });
    if (!advertised)
        return nullptr;
    TCPPeerConnection *link = peer.connectTo(port);
    const bool identified = QTest::qWaitFor([&] {
        return machine->connectedPeerNames().contains(peer.displayName) && link->didBecomeReady();
    });
    return identified ? link : nullptr;
}

// A photo offer as a camera sends it: "<id>.jpg" of the given size.
inline ControlMessage photoOffer(const QString &transferId, qint64 size = 1000)
{
    ControlMessage message;
    message.type = MessageType::fileOffer;
    message.transferId = transferId;
    message.name = transferId + QStringLiteral(".jpg");
    message.size = size;
    return message;
}

// The transfer ids of the messages of one type, in the order received.
inline QStringList answeredIds(const QList<ControlMessage> &messages, const QString &type)
{
    QStringList ids;
    for (const ControlMessage &message : messages) {
        if (message.type == type)
            ids.append(message.transferId.value_or(QString()));
    }
    return ids;
}

} // namespace quillora::test
