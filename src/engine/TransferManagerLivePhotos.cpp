// Received live-photo parts that wait for the rest of their group.
#include "TransferManager.h"

#include "FileSystem.h"

namespace quillora {

void TransferManager::failWaitingPart(const CompletedLivePhotoPart &part, const QString &message)
{
    FileSystem::removeItem(part.fileURL.toLocalFile());
    if (hasTransferRecord(part.transferRecordID)) {
        updateTransferRecord(part.transferRecordID, 0, TransferState::failed(message));
        saveTransferHistory();
    }
}

void TransferManager::failPendingLivePhotoParts(const QString &connectionKey, const QString &message)
{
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
    const auto groups = std::exchange(m_pendingLivePhotoParts, {});
    for (const auto &[groupId, parts] : groups) {
        for (const CompletedLivePhotoPart &part : parts)
            failWaitingPart(part, message);
    }
}

} // namespace quillora
