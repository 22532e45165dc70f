#pragma once

#include "engine/PeerTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quillora {

// The nearby devices that files can go to now: listed as connected and
// introduced by their hello. The engine lists a peer as connected as soon as
// a connection exists; only names in connectedPeerNames have said hello (a
// listed name may carry the " -XXXX" style suffix that tells equal names apart).
QList<PeerInfo> readyPeers(const QList<PeerInfo> &nearbyPeers, const QStringList &connectedPeerNames);

// Finds the device that `--to` names: by id first, else by shown name.
struct PeerMatch
{
    QList<PeerInfo> peers; // none, one, or several of the same name
};
PeerMatch matchPeer(const QList<PeerInfo> &peers, const QString &query);

} // namespace quillora
