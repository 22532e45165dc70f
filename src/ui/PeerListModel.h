#pragma once

#include "ui/KeyedListModel.h"
#include "engine/PeerTypes.h"

namespace quillora {

// The nearby devices, one row per peer.
class PeerListModel final : public KeyedListModel<PeerInfo>
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, StateRole, StateLabelRole };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const PeerInfo &peer) const override { return peer.id; }
};

} // namespace quillora
