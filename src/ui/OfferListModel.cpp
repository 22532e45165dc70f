#include "ui/OfferListModel.h"

#include "ui/DisplayTexts.h"

namespace quillora {

QVariant OfferListModel::data(const QModelIndex &index, int role) const
{
    const IncomingFileOffer *offer = itemAt(index);
    if (!offer)
        return {};
    switch (role) {
    case IdRole:
        return offer->id;
    case NameRole:
    case Qt::DisplayRole:
        return offer->name;
    case DetailRole:
        return offerDetail(*offer);
    case IsLivePhotoRole:
        return offer->isLivePhoto;
    }
    return {};
}

QHash<int, QByteArray> OfferListModel::roleNames() const
{
    return {{IdRole, "offerId"}, {NameRole, "name"}, {DetailRole, "detail"}, {IsLivePhotoRole, "isLivePhoto"}};
}

} // namespace quillora
