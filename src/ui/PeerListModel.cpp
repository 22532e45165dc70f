#include "ui/PeerListModel.h"

#include "ui/DisplayTexts.h"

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
        return peerStateLabel(peer->state);
    }
    return {};
}

QHash<int, QByteArray> PeerListModel::roleNames() const
{
    return {{IdRole, "peerId"}, {NameRole, "name"}, {StateRole, "connectionState"}, {StateLabelRole, "stateLabel"}};
}

} // namespace quillora
