#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace quillora::test {

// A plain socket connected over loopback to a listening server. The test
// writes raw bytes through `peer` and decides what wraps the accepted side.
struct LoopbackSockets
{
    QTcpServer server;
    QTcpSocket peer;

    // The server's side of the connection (a child of the server until taken
    // over), or nullptr when loopback could not connect in time.
    QTcpSocket *connect(int waitMs = 10000)
    {
        if (!server.listen(QHostAddress::LocalHost))
            return nullptr;
        peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!peer.waitForConnected(waitMs) || !server.waitForNewConnection(waitMs))
            return nullptr;
        return server.nextPendingConnection();
    }

    void write(const QByteArray &bytes)
    {
        peer.write(bytes);
        peer.flush();
    }
};

} // namespace quillora::test
