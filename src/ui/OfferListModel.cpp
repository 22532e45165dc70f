/*
 * Turns list rows into the values a QML delegate shows, for cards that stand for one offer or a
 * whole batch and for the files inside a batch. Rows and change signals come from KeyedListModel;
 * only the role lookup is added here.
 */
#include "ui/OfferListModel.h"

#include "ui/DisplayTexts.h"

#include <QLocale>

namespace quillora {

QVariant OfferListModel::data(const QModelIndex &index, int role) const
{
    // itemAt gives null for an invalid or outdated index, which becomes an empty QVariant.
    const OfferCardItem *card = itemAt(index);
    if (!card)
        return {};
    switch (role) {
    case IdRole:
        return card->first.id;
    case NameRole:
    case Qt::DisplayRole:
        return card->isBatch() ? offerBatchTitle(card->first.peerName, card->fileCount, card->bytes)
                               : card->first.name;
    case DetailRole:
        return card->isBatch() ? QLocale().formattedDataSize(card->bytes) : offerDetail(card->first);
    case IsLivePhotoRole:
        // A batch card reports false even when its first file is a Live Photo.
        return !card->isBatch() && card->first.isLivePhoto;
    case BatchKeyRole:
        // The card's own id, where IdRole gives the id of its first offer.
        return card->id;
    case IsBatchRole:
        return card->isBatch();
    case FileCountRole:
        return qint64(card->fileCount);
    }
    return {};
}

QHash<int, QByteArray> OfferListModel::roleNames() const
{
    // Replaces Qt's default names, so a new role needs an entry here as well as a case in data().
    return {{IdRole, "offerId"},       {NameRole, "name"},       {DetailRole, "detail"},
            {IsLivePhotoRole, "isLivePhoto"}, {BatchKeyRole, "batchKey"}, {IsBatchRole, "isBatch"},
            {FileCountRole, "fileCount"}};
}

QVariant BatchFileListModel::data(const QModelIndex &index, int role) const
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
        return QLocale().formattedDataSize(offer->size);
    }
    return {};
}

QHash<int, QByteArray> BatchFileListModel::roleNames() const
{
    return {{IdRole, "offerId"}, {NameRole, "name"}, {DetailRole, "detail"}};
}

} // namespace quillora
