/*
 * Turns transfer records into the values a list view shows, in part through text helpers, and
 * names the roles for QML. A row's key is the text form of the record's id, the same string views
 * get as transferId, so either can be matched with the other.
 */
#include "ui/TransferListModel.h"

#include "ui/DisplayTexts.h"

namespace quillora {

QVariant TransferListModel::data(const QModelIndex &index, int role) const
{
    const TransferRecord *record = itemAt(index);
    if (!record)
        return {};
    switch (role) {
    case IdRole:
        return uuidText(record->id);
    case NameRole:
    case Qt::DisplayRole:
        return record->name;
    case SummaryRole:
        return transferSummary(*record);
    case IsSendingRole:
        return record->direction == TransferDirection::sending;
    case IsTransferringRole:
        // A record in a state other than transferring or failed gives false for both this role and
        // the next.
        return record->state.kind == TransferStateKind::transferring;
    case IsFailedRole:
        return record->state.kind == TransferStateKind::failed;
    case ProgressRole:
        return record->progress;
    case CanOpenRole:
        return hasOpenableLocation(*record);
    case StartedRole:
        // Measured against the clock at the time of the call, so the label moves on only when a
        // view reads the row again.
        return historyTimeLabel(record->startedAt, QDateTime::currentDateTime());
    }
    return {};
}

QHash<int, QByteArray> TransferListModel::roleNames() const
{
    return {{IdRole, "transferId"},       {NameRole, "name"},         {SummaryRole, "summary"},
            {IsSendingRole, "isSending"}, {IsTransferringRole, "isTransferring"},
            {IsFailedRole, "isFailed"}, {ProgressRole, "progress"},
            {CanOpenRole, "canOpen"}, {StartedRole, "started"}};
}

QString TransferListModel::keyOf(const TransferRecord &record) const
{
    return uuidText(record.id);
}

} // namespace quillora
