// Received live-photo parts that wait for the rest of their group.
#include "engine/TransferManager.h"

#include "engine/FileNaming.h"
#include "engine/FileSystem.h"
#include "strings/LocalizedStrings.h"

namespace quillora {

// Holds back the finished parts of a live photo until the group has as many as it announces, then
// lists them as received and completes their records together. The shared state is
// m_pendingLivePhotoParts, keyed by group id: completeLivePhotoPart fills a group and removes it
// once it is full, while the failing methods take waiting parts out, delete their files and fail
// their records. The naming helper stands apart from that path: a stem of "A-photo-Beach" becomes
// "Beach" plus the localized live photo label.
QString TransferManager::livePhotoDisplayName(const std::optional<QString> &currentName, const QString &fileName,
                                              const std::optional<QString> &part)
{
    // Once a group has a name, only its photo part can rename it.
    if (currentName && !currentName->isEmpty() && part != QStringLiteral("photo"))
        return *currentName;
    const QString stem = fileStem(fileName);
    QString base = stem;
    for (const QLatin1String marker : {QLatin1String("-photo-"), QLatin1String("-pairedVideo-")}) {
        const qsizetype at = stem.indexOf(marker);
        if (at >= 0) {
            base = stem.mid(at + marker.size());
            break;
        }
    }
    const QString livePhoto = localized(QStringLiteral("live_photo"));
    return base.isEmpty() ? livePhoto : base + QLatin1Char(' ') + livePhoto;
}

void TransferManager::completeLivePhotoPart(const IncomingTransfer &transfer, const QString &groupId,
                                            TransferFileGroupPart part)
{
    // The count is raised to at least 1, so a part that announces 0 completes at once. With a
    // count of 2, the first part makes the list one long and waits; the second makes it two long
    // and completes both.
    const CompletedLivePhotoPart completed{transfer.id,       transfer.name,           transfer.mimeType,
                                           transfer.fileURL,  transfer.transferRecordID, transfer.connectionKey,
                                           part,              std::max<qint64>(transfer.groupPartCount, 1)};
    QList<CompletedLivePhotoPart> parts;
    if (const auto existing = m_pendingLivePhotoParts.find(groupId); existing != m_pendingLivePhotoParts.end())
        parts = existing->second;
    // A repeated or resent part replaces the earlier one.
    parts.removeIf([&](const CompletedLivePhotoPart &waiting) {
        return waiting.transferID == completed.transferID || waiting.groupPart == completed.groupPart;
    });
    parts.append(completed);

    if (parts.size() >= completed.groupPartCount) {
        // The list is a local copy, so the group can leave the map before its files are handed on.
        // For a group that never waited the erase does nothing.
        m_pendingLivePhotoParts.erase(groupId);
        for (const CompletedLivePhotoPart &done : std::as_const(parts)) {
            addReceivedFile(done.name, done.fileURL);
            if (hasTransferRecord(done.transferRecordID)) {
                updateTransferRecord(done.transferRecordID, 1, TransferState::completed(), done.fileURL, done.mimeType);
                saveTransferHistory();
            }
        }
        return;
    }
    // Progress is 1 because the bytes of this part are all here, yet the state stays at
    // transferring until the group is full.
    m_pendingLivePhotoParts[groupId] = parts;
    updateTransferRecord(completed.transferRecordID, 1, TransferState::transferring());
}

void TransferManager::failWaitingPart(const CompletedLivePhotoPart &part, const QString &message)
{
    FileSystem::removeItem(part.fileURL.toLocalFile());
    failRecord(part.transferRecordID, message);
}

void TransferManager::failPendingLivePhotoParts(const QString &connectionKey, const QString &message)
{
    // One group can hold parts from several connections, so only those of the given connection
    // fail. The loop header does not advance the iterator: erase returns the next group, and the
    // other branch steps on itself.
    for (auto group = m_pendingLivePhotoParts.begin(); group != m_pendingLivePhotoParts.end();) {
        QList<CompletedLivePhotoPart> remaining;
        QList<CompletedLivePhotoPart> failing;
        for (const CompletedLivePhotoPart &part : group->second)
            (part.connectionKey == connectionKey ? failing : remaining).append(part);
        for (const CompletedLivePhotoPart &part : failing)
            failWaitingPart(part, message);
        if (remaining.isEmpty()) {
            group = m_pendingLivePhotoParts.erase(group);
        } else {
            group->second = remaining;
            ++group;
        }
    }
}

void TransferManager::failAllPendingLivePhotoParts(const QString &message)
{
    // The map is emptied before the first part fails, so whatever runs during the loop finds no
    // waiting groups and cannot disturb the iteration.
    const auto groups = std::exchange(m_pendingLivePhotoParts, {});
    for (const auto &[groupId, parts] : groups) {
        for (const CompletedLivePhotoPart &part : parts)
            failWaitingPart(part, message);
    }
}

} // namespace quillora
