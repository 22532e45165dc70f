#pragma once

#include "engine/TransferRecord.h"
#include "engine/TransferTypes.h"

#include <QList>
#include <QString>

namespace quillora {

struct DesktopNotification
{
    QString identifier; // a repeated identifier replaces the earlier notification
    QString title;
    QString body;

    bool operator==(const DesktopNotification &) const = default;
};

// One notification per offer in `current` whose id is not in `previous`.
QList<DesktopNotification> newOfferNotifications(const QList<IncomingFileOffer> &previous,
                                                 const QList<IncomingFileOffer> &current);

// One notification per record that was in `previous` in another state and
// is completed in `current`; records new to the list give none.
QList<DesktopNotification> completedTransferNotifications(const QList<TransferRecord> &previous,
                                                          const QList<TransferRecord> &current);

} // namespace quillora
