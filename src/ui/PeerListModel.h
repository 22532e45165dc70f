#pragma once

#include "ui/KeyedListModel.h"
#include "engine/PeerTypes.h"

namespace quillora {

// The nearby devices, one row per peer: connected ones first, then by name.
class PeerListModel final : public KeyedListModel<PeerInfo>
{
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        StateRole,
        StateLabelRole,
        IsConnectedRole,
        NotAnsweringReasonRole,
        SecurityRole,      // peerSecurityName: "encrypted", "notEncrypted", "blockedKeyChanged", …
        TrustLabelRole,    // "Encrypted · verified", …
        VerifiedRole,
        AutoAcceptRole,
        FingerprintRole,   // grouped for reading
        CanVerifyRole,     // connected, encrypted and not verified yet
        IsBlockedRole,     // refused by its pin: Forget starts over
        ClaimsVerifiedNameRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Lists a new peer or updates a listed one, keeping the order.
    void place(const PeerInfo &peer);
    void placeAll(const QList<PeerInfo> &peers);

    // Whether a comes before b in the list.
    static bool comesBefore(const PeerInfo &a, const PeerInfo &b);

protected:
    QString keyOf(const PeerInfo &peer) const override { return peer.id; }
};

} // namespace quillora
