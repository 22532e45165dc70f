// Received live-photo parts that wait for the rest of their group.
#include "engine/IncomingTransfers.h"

#include "engine/TransferCoordinator.h"

#include "engine/FileNaming.h"
#include "engine/FileSystem.h"
#include "strings/LocalizedStrings.h"

#include <algorithm>
#include <limits>

namespace quillora {

QString IncomingTransfers::livePhotoDisplayName(const std::optional<QString> &currentName, const QString &fileName,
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

void IncomingTransfers::completeLivePhotoPart(IncomingTransfer &transfer, const QString &groupId,
                                            TransferFileGroupPart part)
{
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
        m_pendingLivePhotoParts.erase(groupId);
        for (const CompletedLivePhotoPart &done : std::as_const(parts))
            m_engine.addReceivedFile(done.name, done.fileURL);
        completeLivePhotoRecords(groupId, parts);
        return;
    }
    m_pendingLivePhotoParts[groupId] = parts;
    if (transfer.isLivePhotoPart())
        reportLivePhotoProgress(transfer, true);
    else
        m_engine.updateTransferRecord(completed.transferRecordID, 1, TransferState::transferring());
}

QUuid IncomingTransfers::joinLivePhotoRecord(const IncomingTransfer &part, const TransferRecord &record)
{
    LivePhotoRecord &group = m_livePhotoRecords[{part.connectionKey, *part.groupId}];
    // A row the user removed is not joined: the part gets a row of its own.
    // One that failed with a part is: a resent part may still complete it.
    if (group.recordID.isNull() || !m_engine.hasTransferRecord(group.recordID)) {
        group = LivePhotoRecord{record.id};
        m_engine.addTransferRecord(record);
    }
    group.partCount = std::max(group.partCount, part.groupPartCount);
    ++group.startedParts;
    // Sizes come from the peer: never let their sum wrap around.
    group.startedBytes = group.startedBytes > std::numeric_limits<qint64>::max() - part.size
                             ? std::numeric_limits<qint64>::max()
                             : group.startedBytes + part.size;
    return group.recordID;
}

void IncomingTransfers::reportLivePhotoProgress(IncomingTransfer &part, bool partFinished)
{
    const auto entry = m_livePhotoRecords.find({part.connectionKey, *part.groupId});
    if (entry == m_livePhotoRecords.end() || entry->second.recordID != part.transferRecordID)
        return;
    LivePhotoRecord &group = entry->second;
    // A finished part counts whole, whatever its size said.
    const qint64 counted = partFinished ? std::max(part.received, part.size) : part.received;
    group.receivedBytes += counted - std::exchange(part.reportedBytes, counted);
    // The bytes of the parts that started, scaled by how many of the
    // group's parts did: the photo alone of two is half of the row.
    const double startedShare = double(std::min(group.startedParts, group.partCount)) / double(group.partCount);
    const double bytesShare =
        group.startedBytes < 1 ? (partFinished ? 1.0 : 0.0)
                               : std::min(1.0, double(group.receivedBytes) / double(group.startedBytes));
    group.progress = std::max(group.progress, std::clamp(bytesShare * startedShare, 0.0, 1.0));
    const TransferRecord *record = m_engine.findTransferRecord(group.recordID);
    if (!record || record->state.isFinal())
        return;
    m_engine.updateTransferRecord(group.recordID, group.progress, TransferState::transferring());
}

void IncomingTransfers::completeLivePhotoRecords(const QString &groupId, const QList<CompletedLivePhotoPart> &parts)
{
    // The parts of one connection share a row; a group's parts are at
    // most one photo and one paired video, so these loops stay tiny.
    for (qsizetype index = 0; index < parts.size(); ++index) {
        const CompletedLivePhotoPart &part = parts.at(index);
        const auto sameRecord = [&](const CompletedLivePhotoPart &other) {
            return other.transferRecordID == part.transferRecordID;
        };
        if (std::any_of(parts.cbegin(), parts.cbegin() + index, sameRecord))
            continue;
        // The row opens the photo, the picture people recognise.
        const auto photo = std::find_if(parts.cbegin(), parts.cend(), [&](const CompletedLivePhotoPart &other) {
            return sameRecord(other) && other.groupPart == TransferFileGroupPart::photo;
        });
        const CompletedLivePhotoPart &shown = photo != parts.cend() ? *photo : part;
        if (const auto entry = m_livePhotoRecords.find({part.connectionKey, groupId});
            entry != m_livePhotoRecords.end() && entry->second.recordID == part.transferRecordID)
            m_livePhotoRecords.erase(entry);
        if (m_engine.hasTransferRecord(part.transferRecordID)) {
            m_engine.updateTransferRecord(part.transferRecordID, 1, TransferState::completed(), shown.fileURL, shown.mimeType);
            m_engine.saveTransferHistory();
        }
        m_engine.noteTransferCompleted(part.connectionKey);
    }
}

void IncomingTransfers::failWaitingPart(const CompletedLivePhotoPart &part, const QString &message)
{
    FileSystem::removeItem(part.fileURL.toLocalFile());
    m_engine.failRecord(part.transferRecordID, message);
}

void IncomingTransfers::failPendingLivePhotoParts(const QString &connectionKey, const QString &message)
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
    // The rows of this connection's live photos end with it.
    const auto first = m_livePhotoRecords.lower_bound({connectionKey, QString()});
    auto last = first;
    while (last != m_livePhotoRecords.end() && last->first.first == connectionKey)
        ++last;
    m_livePhotoRecords.erase(first, last);
}

void IncomingTransfers::failAllPendingLivePhotoParts(const QString &message)
{
    m_livePhotoRecords.clear();
    const auto groups = std::exchange(m_pendingLivePhotoParts, {});
    for (const auto &[groupId, parts] : groups) {
        for (const CompletedLivePhotoPart &part : parts)
            failWaitingPart(part, message);
    }
}

} // namespace quillora
