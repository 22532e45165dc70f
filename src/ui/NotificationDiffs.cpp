/*
 * Compares two snapshots of a list, matched by id, and builds notifications for what is new or
 * newly completed. Neither function keeps state, so the caller supplies the earlier snapshot and
 * posts the result.
 */
#include "ui/NotificationDiffs.h"

#include "strings/LocalizedStrings.h"

namespace quillora {

QList<DesktopNotification> newOfferNotifications(const QList<IncomingFileOffer> &previous,
                                                 const QList<IncomingFileOffer> &current)
{
    QList<DesktopNotification> notifications;
    for (const IncomingFileOffer &offer : current) {
        // Only ids are compared, so an offer whose other fields changed still counts as known:
        // previous {a} and current {a, b} give one notification, for b. Scanning previous for each
        // offer makes the cost grow with the product of both lengths.
        const bool known = std::any_of(previous.begin(), previous.end(),
                                       [&](const IncomingFileOffer &earlier) { return earlier.id == offer.id; });
        if (known)
            continue;
        notifications.append({QStringLiteral("quillora.offer.") + offer.id, offer.peerName,
                              localizedFormat(QStringLiteral("mac_notification_incoming_format"), offer.name)});
    }
    return notifications;
}

QList<DesktopNotification> completedTransferNotifications(const QList<TransferRecord> &previous,
                                                          const QList<TransferRecord> &current)
{
    QList<DesktopNotification> notifications;
    for (const TransferRecord &record : current) {
        const auto earlier = std::find_if(previous.begin(), previous.end(),
                                          [&](const TransferRecord &r) { return r.id == record.id; });
        // Without an earlier state, a completion that just happened cannot be told from an old one
        // that was only now listed.
        if (earlier == previous.end())
            continue;
        if (earlier->state.kind == TransferStateKind::completed || record.state.kind != TransferStateKind::completed)
            continue;
        notifications.append({QStringLiteral("quillora.transfer.") + uuidText(record.id), record.peerName,
                              localizedFormat(QStringLiteral("mac_notification_completed_format"), record.name)});
    }
    return notifications;
}

} // namespace quillora
