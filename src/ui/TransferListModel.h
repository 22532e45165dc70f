#pragma once

#include "ui/KeyedListModel.h"
#include "engine/TransferRecord.h"

namespace quillora {

// The most recent transfers shown in the panel.
class TransferListModel final : public KeyedListModel<TransferRecord>
{
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        SummaryRole,
        IsSendingRole,
        IsTransferringRole,
        IsFailedRole,
        ProgressRole,
        CanOpenRole,
        StartedRole,
    };
    Q_ENUM(Role)

    // The panel shows only the newest rows; the list is newest first.
    static constexpr int shownRecords = 6;

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const TransferRecord &record) const override;
};

} // namespace quillora
