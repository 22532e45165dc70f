#include "ui/DisplayTexts.h"

#include "strings/LocalizedStrings.h"

#include <QLocale>

namespace quillora {

QString peerStateLabel(PeerConnectionState state)
{
    switch (state) {
    case PeerConnectionState::discovered:
        return localized(QStringLiteral("peer_state_discovered"));
    case PeerConnectionState::connecting:
        return localized(QStringLiteral("peer_state_connecting"));
    case PeerConnectionState::connected:
        return localized(QStringLiteral("peer_state_connected"));
    }
    return {};
}

QString transferStateLabel(const TransferState &state)
{
    // A failure's own message stays in the record; the row shows only the label.
    switch (state.kind) {
    case TransferStateKind::waiting:
        return localized(QStringLiteral("transfer_state_waiting"));
    case TransferStateKind::transferring:
        return localized(QStringLiteral("transfer_state_transferring"));
    case TransferStateKind::completed:
        return localized(QStringLiteral("transfer_state_completed"));
    case TransferStateKind::failed:
        return localized(QStringLiteral("transfer_state_failed"));
    }
    return {};
}

QString transferSummary(const TransferRecord &record)
{
    const QString direction = record.direction == TransferDirection::sending
                                  ? localizedFormat(QStringLiteral("transfer_summary_sending"), record.peerName)
                                  : localizedFormat(QStringLiteral("transfer_summary_receiving"), record.peerName);
    return localizedFormat(QStringLiteral("transfer_summary_with_state"), direction, transferStateLabel(record.state));
}

QString offerDetail(const IncomingFileOffer &offer)
{
    return localizedFormat(QStringLiteral("offer_detail_format"), offer.peerName,
                           QLocale().formattedDataSize(offer.size));
}

QString copyButtonTitle(const IncomingTextMessage &message, const std::optional<QString> &copiedMessageID)
{
    return copiedMessageID == message.id ? localized(QStringLiteral("mac_copied")) : localized(QStringLiteral("copy"));
}

QList<PeerInfo> connectedPeers(const QList<PeerInfo> &nearbyPeers)
{
    QList<PeerInfo> connected;
    for (const PeerInfo &peer : nearbyPeers) {
        if (peer.state == PeerConnectionState::connected)
            connected.append(peer);
    }
    return connected;
}

std::optional<PeerInfo> composerTarget(const QList<PeerInfo> &nearbyPeers, const std::optional<QString> &selectedPeerID)
{
    const QList<PeerInfo> connected = connectedPeers(nearbyPeers);
    if (connected.isEmpty())
        return std::nullopt;
    for (const PeerInfo &peer : connected) {
        if (peer.id == selectedPeerID)
            return peer;
    }
    return connected.first();
}

QString composerTargetName(const QList<PeerInfo> &nearbyPeers, const std::optional<QString> &selectedPeerID)
{
    for (const PeerInfo &peer : connectedPeers(nearbyPeers)) {
        if (peer.id == selectedPeerID)
            return peer.name;
    }
    return localized(QStringLiteral("nearby_device_fallback"));
}

bool hasOpenableLocation(const TransferRecord &record)
{
    return !record.locationURL.isEmpty() || !record.locationBookmark.isEmpty() || !record.photoAssetIdentifier.isEmpty();
}

} // namespace quillora
