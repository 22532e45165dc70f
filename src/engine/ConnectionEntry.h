#pragma once

#include <QString>

namespace quillora {

class TCPPeerConnection;

// The engine's entry for one connection: the transport, and who is at the
// other end once the peer said hello. The connection itself knows only
// bytes and frames.
struct ConnectionEntry
{
    TCPPeerConnection *connection = nullptr; // owned by the engine
    QString remotePeerID;                    // the peer id of its hello; empty until then
    QString remoteName;                      // the name the peer goes by
    QString peerListID;                      // the id of its row in the nearby-device list

    bool saidHello() const { return !remotePeerID.isEmpty(); }
};

} // namespace quillora
