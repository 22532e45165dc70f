/*
 * Builds the notification values for single engine events; nothing is sent from here. Each kind
 * has its own identifier prefix, so an offer and a text with equal ids stay apart, while posting
 * the same identifier again replaces the earlier notification. Action keys are fixed strings and
 * only their labels are translated. Peer-supplied names and texts go in unescaped, as the notifier
 * handles that.
 */
#include "ui/DesktopNotification.h"

#include "strings/LocalizedStrings.h"
#include "ui/DisplayTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace quillora::notifications {

QString folderForDisplay(const QString &folder)
{
    const QString home = QDir::homePath();
    if (folder == home)
        return QStringLiteral("~");
    // The slash belongs to the prefix: with home /home/me, the folder /home/media stays as it is,
    // while /home/me/Downloads becomes ~/Downloads.
    if (folder.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + folder.mid(home.size());
    return folder;
}

QString offerIdentifier(const QString &offerId)
{
    return QStringLiteral("quillora.offer.") + offerId;
}

QString textIdentifier(const QString &messageId)
{
    return QStringLiteral("quillora.text.") + messageId;
}

QString transferIdentifier(const QUuid &recordId)
{
    return QStringLiteral("quillora.transfer.") + uuidText(recordId);
}

QString offersWaitingIdentifier()
{
    return QStringLiteral("quillora.offers");
}

DesktopNotification offerWaiting(const IncomingFileOffer &offer, const QString &key)
{
    // An empty key falls back to the offer's own id. A given key decides which notification this
    // one replaces.
    return {offerIdentifier(key.isEmpty() ? offer.id : key), offer.peerName,
            localizedFormat(QStringLiteral("mac_notification_incoming_format"), offer.name),
            {{receiveAction, localized(QStringLiteral("receive"))}, {declineAction, localized(QStringLiteral("reject"))}}};
}

DesktopNotification offerBatchWaiting(const QString &key, const QString &peerName, qint64 fileCount, qint64 bytes)
{
    const QLocale locale;
    const QString files = countedText(QStringLiteral("desktop_file_count"), fileCount);
    return {offerIdentifier(key), peerName,
            localizedFormat(QStringLiteral("desktop_notification_batch_format"), files,
                            locale.formattedDataSize(bytes)),
            {{receiveAction, localized(QStringLiteral("desktop_receive_all"))},
             {declineAction, localized(QStringLiteral("desktop_decline_all"))}}};
}

DesktopNotification offersWaiting(qint64 count)
{
    return {offersWaitingIdentifier(), QStringLiteral("Quillora"),
            countedText(QStringLiteral("desktop_offers_waiting"), count), {}};
}

DesktopNotification transferCompleted(const TransferRecord &record)
{
    if (record.direction == TransferDirection::sending)
        return {transferIdentifier(record.id), record.name,
                localizedFormat(QStringLiteral("desktop_notification_sent_format"), record.peerName), {}};
    // A location that is not a local file counts as unknown, so the text names only the peer
    // instead of a folder.
    const QString file = record.locationURL.isLocalFile() ? record.locationURL.toLocalFile() : QString();
    if (file.isEmpty())
        return {transferIdentifier(record.id), record.name,
                localizedFormat(QStringLiteral("desktop_notification_received_from_format"), record.peerName), {}};
    // For /home/me/Downloads/a.txt only the folder is shown, as ~/Downloads; the file's name is
    // already the title.
    return {transferIdentifier(record.id), record.name,
            localizedFormat(QStringLiteral("desktop_notification_received_format"), record.peerName,
                            folderForDisplay(QFileInfo(file).absolutePath())),
            {}};
}

DesktopNotification sendFailed(const TransferRecord &record)
{
    // Shares its identifier with transferCompleted, so a record has at most one notification. Here
    // the peer is the title and the file goes into the body.
    return {transferIdentifier(record.id), record.peerName,
            localizedFormat(QStringLiteral("desktop_notification_not_sent_format"), record.name,
                            failureReason(record.state)),
            {}};
}

DesktopNotification textReceived(const IncomingTextMessage &message)
{
    // Line breaks and runs of spaces become single spaces before measuring, so the limit applies
    // to the text as shown.
    QString body = message.text.simplified();
    // A text of 240 characters passes whole; one of 241 keeps 239 and gains the ellipsis, which
    // makes 240 again.
    if (body.size() > textBodyLimit)
        body = body.left(textBodyLimit - 1) + QChar(0x2026);
    return {textIdentifier(message.id),
            localizedFormat(QStringLiteral("desktop_notification_text_title_format"), message.peerName), body,
            {{copyAction, localized(QStringLiteral("copy"))}}};
}

} // namespace quillora::notifications
