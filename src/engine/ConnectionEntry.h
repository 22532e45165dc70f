#pragma once

#include "session/PeerSession.h"

#include <QString>

namespace quillora {

class TCPPeerConnection;

// The engine's entry for one connection: the transport, its session (who
// is at the other end once the peer said hello), and the row that stands
// for it. The connection itself knows only bytes and frames.
struct ConnectionEntry
{
    TCPPeerConnection *connection = nullptr; // owned by the engine
    PeerSession session;
    QString peerListID; // the id of its row in the nearby-device list

    bool saidHello() const { return session.isIdentified(); }
    // The peer id of its hello; empty until then.
    const QString &remotePeerID() const { return session.peerId(); }
    // The name the peer goes by.
    const QString &remoteName() const { return session.peerName(); }
};

} // namespace quillora
