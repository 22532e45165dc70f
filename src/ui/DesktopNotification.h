#pragma once

#include "engine/TransferRecord.h"
#include "engine/TransferTypes.h"

#include <QList>
#include <QString>

namespace quillora {

struct NotificationAction
{
    QString key; // what the pipeline is told when the user picks it
    QString label;

    bool operator==(const NotificationAction &) const = default;
};

struct DesktopNotification
{
    QString identifier; // a repeated identifier replaces the earlier notification
    QString title;
    QString body; // plain text; the notifier escapes it for servers that read markup
    QList<NotificationAction> actions; // shown only where the server supports actions

    bool operator==(const DesktopNotification &) const = default;
};

// The notifications of single engine events. Peer-supplied parts stay as
// they are; the notifier decides how to escape them.
namespace notifications {

inline const QString receiveAction = QStringLiteral("receive");
inline const QString declineAction = QStringLiteral("decline");
inline const QString copyAction = QStringLiteral("copy");

QString offerIdentifier(const QString &offerId);
QString textIdentifier(const QString &messageId);
QString transferIdentifier(const QUuid &recordId);
// The one notification that stands for many waiting offers.
QString offersWaitingIdentifier();

// One offered file; its identifier is offerIdentifier(key), by default its own id.
DesktopNotification offerWaiting(const IncomingFileOffer &offer, const QString &key = {});
// A batch of files offered together, answered as one.
DesktopNotification offerBatchWaiting(const QString &key, const QString &peerName, qint64 fileCount, qint64 bytes);
DesktopNotification offersWaiting(qint64 count);
// A folder as the user knows it: "~/Downloads/Quillora" inside the home.
QString folderForDisplay(const QString &folder);

// "Received from … · saved in …" or "Sent to …", under the file's name.
DesktopNotification transferCompleted(const TransferRecord &record);
DesktopNotification sendFailed(const TransferRecord &record);
DesktopNotification textReceived(const IncomingTextMessage &message);

// A received text as a notification body: at most this many characters.
constexpr int textBodyLimit = 240;

} // namespace notifications
} // namespace quillora
