#pragma once

#include "ui/KeyedListModel.h"
#include "engine/TransferTypes.h"

namespace quillora {

// One card of the offers section: a single offered file, or a batch of files
// offered together (one drop), answered as one.
struct OfferCardItem
{
    QString id; // its batch's key (OfferBatches::keyOf): the offer's id when it came alone
    IncomingFileOffer first;
    qsizetype fileCount = 1;
    qint64 bytes = 0;

    bool isBatch() const { return fileCount >= 2; }
    bool operator==(const OfferCardItem &) const = default;
};

// The incoming file offers waiting for the user's answer, a card per batch.
class OfferListModel final : public KeyedListModel<OfferCardItem>
{
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        DetailRole,
        IsLivePhotoRole,
        BatchKeyRole,
        IsBatchRole,
        FileCountRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const OfferCardItem &card) const override { return card.id; }
};

// The files of one batch, shown behind its card's disclosure.
class BatchFileListModel final : public KeyedListModel<IncomingFileOffer>
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, DetailRole };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const IncomingFileOffer &offer) const override { return offer.id; }
};

} // namespace quillora
