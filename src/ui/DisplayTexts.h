#pragma once

#include "engine/PeerTypes.h"
#include "engine/TransferRecord.h"
#include "engine/TransferTypes.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillora {

// The texts the panel derives from engine values. All wording comes from
// the string table; peer-supplied parts are passed through as they are and
// must be shown as plain text.
QString peerStateLabel(PeerConnectionState state);
QString transferStateLabel(const TransferState &state);
QString transferSummary(const TransferRecord &record);
QString offerDetail(const IncomingFileOffer &offer);
QString copyButtonTitle(const IncomingTextMessage &message, const std::optional<QString> &copiedMessageID);

// The peers the composer can send to: the connected ones, in list order.
QList<PeerInfo> connectedPeers(const QList<PeerInfo> &nearbyPeers);
// The composer's target: the selected peer while it is connected, else the
// first connected peer (nothing when none is connected).
std::optional<PeerInfo> composerTarget(const QList<PeerInfo> &nearbyPeers, const std::optional<QString> &selectedPeerID);
// The selected peer's name while it is connected, else a generic name.
QString composerTargetName(const QList<PeerInfo> &nearbyPeers, const std::optional<QString> &selectedPeerID);

// Whether the record points at something the open button can show.
bool hasOpenableLocation(const TransferRecord &record);

} // namespace quillora
