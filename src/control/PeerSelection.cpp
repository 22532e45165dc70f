#include "control/PeerSelection.h"

namespace quillora {

QList<PeerInfo> readyPeers(const QList<PeerInfo> &nearbyPeers, const QStringList &connectedPeerNames)
{
    QList<PeerInfo> ready;
    for (const PeerInfo &peer : nearbyPeers) {
        if (peer.state != PeerConnectionState::connected)
            continue;
        // Equal names are shown as the name followed by the id's last five
        // characters; the hello carries the bare name.
        const QString suffix = peer.id.right(5);
        const bool suffixed = peer.id.size() >= 5 && peer.name.size() > 5 && peer.name.endsWith(suffix);
        if (connectedPeerNames.contains(peer.name) || (suffixed && connectedPeerNames.contains(peer.name.chopped(5))))
            ready.append(peer);
    }
    return ready;
}

PeerMatch matchPeer(const QList<PeerInfo> &peers, const QString &query)
{
    PeerMatch match;
    for (const PeerInfo &peer : peers) {
        if (peer.id == query)
            return {{peer}};
    }
    for (const PeerInfo &peer : peers) {
        if (peer.name == query)
            match.peers.append(peer);
    }
    return match;
}

} // namespace quillora
