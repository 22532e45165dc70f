/*
 * Turns engine values into the strings the panel and the notifications show. The functions keep no
 * state: they pick a key from the string table, fill in names, sizes and counts, and return the
 * result. Longer texts are built from shorter ones, so transferSummary relies on
 * transferStateLabel and failureReason, and offerBatchTitle on countedText.
 */
#include "ui/DisplayTexts.h"

#include "strings/LocalizedStrings.h"

#include <QLocale>

namespace quillora {

QString peerStateLabel(PeerConnectionState state)
{
    // There is no default branch, so compilers that check switches can point out a state added
    // later. A value outside the enum yields an empty label.
    switch (state) {
    case PeerConnectionState::discovered:
        return localized(QStringLiteral("peer_state_discovered"));
    case PeerConnectionState::connecting:
        return localized(QStringLiteral("peer_state_connecting"));
    case PeerConnectionState::connected:
        return localized(QStringLiteral("peer_state_connected"));
    }
    return {};
}

QString peerTrustLabel(const PeerInfo &peer)
{
    // Only whether a fingerprint is known matters here, not its value.
    return trustStateText(peer.security, peer.verified, !peer.fingerprint.isEmpty());
}

QString transferStateLabel(const TransferState &state)
{
    switch (state.kind) {
    case TransferStateKind::waiting:
        return localized(QStringLiteral("transfer_state_waiting"));
    case TransferStateKind::transferring:
        return localized(QStringLiteral("transfer_state_transferring"));
    case TransferStateKind::completed:
        return localized(QStringLiteral("transfer_state_completed"));
    case TransferStateKind::failed:
        return localized(QStringLiteral("transfer_state_failed"));
    }
    return {};
}

QString transferSummary(const TransferRecord &record)
{
    const QString direction = record.direction == TransferDirection::sending
                                  ? localizedFormat(QStringLiteral("transfer_summary_sending"), record.peerName)
                                  : localizedFormat(QStringLiteral("transfer_summary_receiving"), record.peerName);
    // A failure carries its reason in place of the plain state label; the other states use the
    // label as it is.
    const QString state = record.state.kind == TransferStateKind::failed
                              ? localizedFormat(QStringLiteral("desktop_transfer_failed_format"),
                                                failureReason(record.state))
                              : transferStateLabel(record.state);
    return localizedFormat(QStringLiteral("transfer_summary_with_state"), direction, state);
}

QString failureReason(const TransferState &state)
{
    // A message of nothing but whitespace counts as missing and gets the general wording, so the
    // user never sees a blank reason.
    const QString message = state.message.trimmed();
    return message.isEmpty() ? localized(QStringLiteral("desktop_failed_without_reason")) : message;
}

QString offerDetail(const IncomingFileOffer &offer)
{
    return localizedFormat(QStringLiteral("offer_detail_format"), offer.peerName,
                           QLocale().formattedDataSize(offer.size));
}

QString offerBatchTitle(const QString &peerName, qint64 fileCount, qint64 bytes)
{
    // One pass of arg(): a %-sequence in the peer's name is never expanded.
    const QString files = localizedFormat(QStringLiteral("desktop_offer_batch_files_format"),
                                          countedText(QStringLiteral("desktop_file_count"), fileCount),
                                          QLocale().formattedDataSize(bytes));
    return localizedFormat(QStringLiteral("desktop_offer_batch_format"), peerName, files);
}

QString copyButtonTitle(const IncomingTextMessage &message, const std::optional<QString> &copiedMessageID)
{
    // An empty optional never equals an id, so nothing copied yet means the ordinary title without
    // a separate check.
    return copiedMessageID == message.id ? localized(QStringLiteral("mac_copied")) : localized(QStringLiteral("copy"));
}

QString countedText(const QString &keyBase, qint64 count)
{
    // The key desktop_file_count becomes desktop_file_count_format. The count goes in as a number,
    // not as text, so that the plural form can depend on it.
    return localizedFormat(keyBase + QStringLiteral("_format"), count);
}

QString historyTimeLabel(const QDateTime &when, const QDateTime &now)
{
    if (!when.isValid())
        return {};
    const QDateTime local = when.toLocalTime();
    const QLocale locale;
    // Both times are converted to local time before their dates are compared. 23:30 UTC on 1 May
    // is already 2 May at UTC+2. An entry from 23:59 seen two minutes later gets its date, since
    // the calendar day decides and not the elapsed time.
    if (local.date() == now.toLocalTime().date())
        return locale.toString(local.time(), QLocale::ShortFormat);
    return locale.toString(local, QLocale::ShortFormat);
}

bool hasOpenableLocation(const TransferRecord &record)
{
    // One kind of reference is enough. Only its presence is checked, not whether the item still
    // exists.
    return !record.locationURL.isEmpty() || !record.locationBookmark.isEmpty() || !record.photoAssetIdentifier.isEmpty();
}

} // namespace quillora
