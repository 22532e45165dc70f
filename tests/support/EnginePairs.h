/*
 * Connects an engine either to a second engine or to a scripted peer, so that a test can start
 * from a working link. Call connect() first and check its result: it starts the engines and runs
 * the event loop until the names show up or the wait times out.
 */
#pragma once

#include "EngineMachine.h"
#include "ScriptedPeer.h"
#include "protocol/Frame.h"

#include <QTest>

namespace quillora::test {

// Two engines connected over loopback: Alpha sends, Beta receives.
struct Pair
{
    // Declared first, so it outlives the machines that refer to it.
    FakeDnssdNetwork network;
    Machine alpha{network, QStringLiteral("Alpha"), QStringLiteral("1111")};
    Machine beta{network, QStringLiteral("Beta"), QStringLiteral("2222")};

    bool connect()
    {
        alpha->start();
        beta->start();
        return QTest::qWaitFor([&] {
            // Waits for both sides, since one may know the other's name earlier.
            return alpha->connectedPeerNames() == QStringList{QStringLiteral("Beta")}
                && beta->connectedPeerNames() == QStringList{QStringLiteral("Alpha")};
        });
    }

    QString outbox() const { return alpha.home.home.filePath(QStringLiteral("outbox")); }
};

// An engine with a scripted peer connected to it and identified.
struct ScriptedPair
{
    FakeDnssdNetwork network;
    ScriptedPeer peer{QStringLiteral("Zulu-9999"), QStringLiteral("Zulu")};
    Machine alpha{network, QStringLiteral("Alpha"), QStringLiteral("1111")};
    TCPPeerConnection *link = nullptr;

    bool connect()
    {
        // The peer must listen and be announced before the engine starts looking.
        network.extra = {FakeDnssdNetwork::result(peer.serviceName, peer.listen(), txt("Zulu", "9999"))};
        alpha->start();
        const bool ok = QTest::qWaitFor(
            [&] { return alpha->connectedPeerNames() == QStringList{QStringLiteral("Zulu")} && !peer.connections.isEmpty(); });
        // Null until connect() succeeds, so send() and sendData() must wait for that.
        link = ok ? peer.connections.first().data() : nullptr;
        return ok;
    }

    void send(const ControlMessage &message) { peer.send(link, message); }
    void sendData(const QString &transferId, const QByteArray &bytes) { peer.sendBytes(link, makeFileDataFrame(transferId, bytes)); }
    QString receiveFolder() const { return alpha.home.receiveFolder(); }
};

} // namespace quillora::test
