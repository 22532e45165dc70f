#pragma once

#include "ui/KeyedListModel.h"
#include "engine/TransferTypes.h"

namespace quillora {

// The incoming file offers waiting for the user's answer.
class OfferListModel final : public KeyedListModel<IncomingFileOffer>
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, DetailRole, IsLivePhotoRole };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const IncomingFileOffer &offer) const override { return offer.id; }
};

} // namespace quillora
