/*
 * Turns peer records into the rows and roles QML reads, and keeps those rows sorted. comesBefore
 * is the one order behind both placeAll, which sorts and resets the whole list, and place, which
 * inserts or moves a single row by binary search. That search relies on the rows already being in
 * this order, so rows put in by another route have to keep it too.
 */
#include "ui/PeerListModel.h"

#include "ui/DisplayTexts.h"
#include "strings/LocalizedStrings.h"

#include <algorithm>

namespace quillora {

QVariant PeerListModel::data(const QModelIndex &index, int role) const
{
    const PeerInfo *peer = itemAt(index);
    if (!peer)
        return {};
    switch (role) {
    case IdRole:
        return peer->id;
    case NameRole:
    case Qt::DisplayRole:
        return peer->name;
    case StateRole:
        // QML compares against the names rather than enum numbers.
        return peerConnectionStateName(peer->state);
    case StateLabelRole:
        // A connected peer shows its connection state even while notAnswering is still set; the
        // reason below is blanked by the same rule.
        if (peer->notAnswering && peer->state != PeerConnectionState::connected)
            return localized(QStringLiteral("peer_state_not_answering"));
        return peerStateLabel(peer->state);
    case NotAnsweringReasonRole:
        return peer->state == PeerConnectionState::connected ? QString() : peer->notAnsweringReason;
    case IsConnectedRole:
        return peer->state == PeerConnectionState::connected;
    case SecurityRole:
        return peerSecurityName(peer->security);
    case TrustLabelRole:
        return peerTrustLabel(*peer);
    case VerifiedRole:
        return peer->verified;
    case AutoAcceptRole:
        // Auto-accept shows as on only for a verified peer, whatever the stored flag says.
        return peer->verified && peer->autoAccept;
    case FingerprintRole:
        return groupedFingerprint(peer->fingerprint);
    case CanVerifyRole:
        return peer->state == PeerConnectionState::connected && peer->security == PeerSecurity::encrypted
               && !peer->verified;
    case IsBlockedRole:
        return peer->security == PeerSecurity::blockedKeyChanged
               || peer->security == PeerSecurity::blockedEncryptionExpected;
    case ClaimsVerifiedNameRole:
        return peer->claimsVerifiedName;
    }
    return {};
}

QHash<int, QByteArray> PeerListModel::roleNames() const
{
    return {{IdRole, "peerId"},
            {NameRole, "name"},
            {StateRole, "connectionState"},
            {StateLabelRole, "stateLabel"},
            {IsConnectedRole, "isConnected"},
            {NotAnsweringReasonRole, "notAnsweringReason"},
            {SecurityRole, "security"},
            {TrustLabelRole, "trustLabel"},
            {VerifiedRole, "verified"},
            {AutoAcceptRole, "autoAccept"},
            {FingerprintRole, "fingerprint"},
            {CanVerifyRole, "canVerify"},
            {IsBlockedRole, "isBlocked"},
            {ClaimsVerifiedNameRole, "claimsVerifiedName"}};
}

// Sorting and binary search need a strict order, false for a peer compared with itself. Names are
// compared without regard to case, so "desk" and "Desk" tie and their ids decide.
bool PeerListModel::comesBefore(const PeerInfo &a, const PeerInfo &b)
{
    const bool aConnected = a.state == PeerConnectionState::connected;
    const bool bConnected = b.state == PeerConnectionState::connected;
    if (aConnected != bConnected)
        return aConnected;
    const int byName = QString::compare(a.name, b.name, Qt::CaseInsensitive);
    if (byName != 0)
        return byName < 0;
    // Two devices of one name keep a stable order.
    return a.id < b.id;
}

void PeerListModel::place(const PeerInfo &peer)
{
    const QList<PeerInfo> &list = items();
    const int row = rowOf(peer.id);
    if (row < 0) {
        insert(int(std::lower_bound(list.begin(), list.end(), peer, comesBefore) - list.begin()), peer);
        return;
    }
    update(peer);
    // Only the changed row can be out of place: search the sorted rows on
    // the side it has to move to.
    if (row > 0 && comesBefore(peer, list[row - 1])) {
        // Moving up: in A, B, C, D with D renamed AA, the search over rows 0 to 2 stops at B, so
        // row 3 goes to row 1.
        move(row, int(std::lower_bound(list.begin(), list.begin() + row, peer, comesBefore) - list.begin()));
    } else if (row + 1 < list.size() && comesBefore(list[row + 1], peer)) {
        // Moving down: with A renamed CC, the search over rows 1 to 3 stops at D in row 3; taking
        // row 0 out shifts D up by one, hence the target 2.
        move(row, int(std::lower_bound(list.begin() + row + 1, list.end(), peer, comesBefore) - list.begin()) - 1);
    }
}

void PeerListModel::placeAll(const QList<PeerInfo> &peers)
{
    QList<PeerInfo> sorted = peers;
    std::sort(sorted.begin(), sorted.end(), comesBefore);
    reset(sorted);
}

} // namespace quillora
