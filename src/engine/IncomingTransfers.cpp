// Offers from peers, the user's answers, and files arriving in the receive
// folder.
#include "engine/IncomingTransfers.h"

#include "engine/TransferCoordinator.h"

#include "engine/FileNaming.h"
#include "engine/FileSystem.h"
#include "protocol/Frame.h"
#include "strings/LocalizedStrings.h"
#include "protocol/TCPPeerConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUuid>

#include <array>

namespace quillora {
namespace {

// A received file that appears between choosing its name and creating it
// gets the next free name; this bounds the retries.
constexpr int maxCreateAttempts = 16;

QString offerKey(const ControlMessage &message, bool isGroup)
{
    return isGroup ? *message.groupId : *message.transferId;
}

} // namespace

IncomingTransfers::IncomingTransfers(TransferCoordinator &engine, const EngineConfig &config)
    : m_engine(engine)
    , m_config(config)
{
}

void IncomingTransfers::handleFileOffer(const ControlMessage &message, TCPPeerConnection *connection)
{
    const qint64 size = message.size && *message.size >= 1 ? *message.size : 0;
    const QString mime = message.mimeType.value_or(QStringLiteral("application/octet-stream"));
    const bool isGroup = message.isLivePhoto.value_or(false) && message.groupId && !message.groupId->isEmpty();
    const QString key = offerKey(message, isGroup);
    qint64 count = 1;
    if (isGroup)
        count = !message.groupPartCount ? 2 : std::max<qint64>(*message.groupPartCount, 1);
    else if (message.groupPartCount && *message.groupPartCount >= 2)
        count = *message.groupPartCount;

    const QString connectionKey = connection->key();
    if (isOfferLiveElsewhere(key, *message.transferId, connectionKey)) {
        declineOffer(*message.transferId, connection);
        return;
    }
    const auto existing = m_incomingOffers.find(key);
    if (existing == m_incomingOffers.end()) {
        // A peer may offer more than anyone can answer; the rest is declined
        // and the user told once per connection.
        PendingOfferCount &offers = m_pendingOfferCounts[connectionKey];
        if (offers.pending >= pendingOffersPerConnection) {
            declineOffer(*message.transferId, connection);
            if (!std::exchange(offers.overflowReported, true))
                m_engine.setLastError(
                    localizedFormat(QStringLiteral("too_many_file_offers_format"), m_engine.peerName(connectionKey)));
            return;
        }
        ++offers.pending;
    }

    QStringList transferIds{*message.transferId};
    qint64 totalSize = size;
    std::optional<QString> currentName;
    if (existing != m_incomingOffers.end()) {
        transferIds = existing->second.transferIds;
        totalSize = existing->second.size;
        currentName = existing->second.name;
        if (!transferIds.contains(*message.transferId)) {
            transferIds.append(*message.transferId);
            // Sizes come from the peer: never let their sum wrap around.
            totalSize = totalSize > std::numeric_limits<qint64>::max() - size ? std::numeric_limits<qint64>::max()
                                                                             : totalSize + size;
        }
    }

    IncomingFileOffer offer;
    offer.id = key;
    offer.transferIds = transferIds;
    offer.name = isGroup ? livePhotoDisplayName(currentName, *message.name, message.groupPart) : *message.name;
    offer.size = totalSize;
    offer.mimeType = isGroup ? QStringLiteral("image/live-photo") : mime;
    offer.peerName = m_engine.peerName(connectionKey);
    offer.groupId = isGroup ? message.groupId : std::nullopt;
    offer.groupPartCount = count;
    offer.isLivePhoto = isGroup;
    m_incomingOffers[key] = offer;
    m_incomingOfferConnections[key] = connectionKey;
    // A repeated offer renames its file, as it renames the listed offer; its
    // size stays the first one, as the listed offer's does.
    const auto [offered, added] =
        m_offeredFiles.try_emplace(*message.transferId, OfferedFile{connectionKey, *message.name, size});
    if (!added)
        offered->second.name = *message.name;
    publishOffer(key);
}

// A transfer id names one file of one peer. An offer that reuses an id live
// on another connection would take over that peer's file when accepted.
bool IncomingTransfers::isOfferLiveElsewhere(const QString &offerId, const QString &transferId,
                                           const QString &connectionKey) const
{
    const auto offer = m_incomingOfferConnections.find(offerId);
    if (offer != m_incomingOfferConnections.end() && offer->second != connectionKey)
        return true;
    const auto offered = m_offeredFiles.find(transferId);
    if (offered != m_offeredFiles.end() && offered->second.connectionKey != connectionKey)
        return true;
    const auto accepted = m_acceptedFiles.find(transferId);
    if (accepted != m_acceptedFiles.end() && accepted->second.connectionKey != connectionKey)
        return true;
    const auto arriving = m_incomingTransfers.find(transferId);
    return arriving != m_incomingTransfers.end() && arriving->second->connectionKey != connectionKey;
}

void IncomingTransfers::declineOffer(const QString &transferId, TCPPeerConnection *connection)
{
    QPointer<TCPPeerConnection> target(connection);
    QMetaObject::invokeMethod(
        this,
        [this, transferId, target] {
            sendOfferAnswers(this, {transferId}, target, MessageType::fileReject,
                             QStringLiteral("reject_file_failed_format"));
        },
        Qt::QueuedConnection);
}

void IncomingTransfers::forgetPendingOffer(const QString &connectionKey)
{
    if (const auto offers = m_pendingOfferCounts.find(connectionKey); offers != m_pendingOfferCounts.end())
        --offers->second.pending;
}

void IncomingTransfers::forgetOfferedFiles(const QString &offerId)
{
    const auto offer = m_incomingOffers.find(offerId);
    if (offer == m_incomingOffers.end())
        return;
    for (const QString &id : std::as_const(offer->second.transferIds))
        m_offeredFiles.erase(id);
}

void IncomingTransfers::acceptOffer(IncomingFileOffer offer)
{
    const auto entry = m_incomingOfferConnections.find(offer.id);
    if (entry == m_incomingOfferConnections.end())
        return;
    const QString connectionKey = entry->second;
    m_incomingOfferConnections.erase(entry);
    forgetPendingOffer(connectionKey);
    TCPPeerConnection *connection = m_engine.connectionFor(connectionKey);
    if (!connection)
        return;
    // What the user saw is what arrives: each file's name and size are
    // fixed now. A file never offered on this connection is not accepted.
    for (const QString &id : std::as_const(offer.transferIds)) {
        const auto offered = m_offeredFiles.find(id);
        if (offered != m_offeredFiles.end() && offered->second.connectionKey == connectionKey)
            m_acceptedFiles[id] = offered->second;
    }
    forgetOfferedFiles(offer.id);
    m_incomingOffers.erase(offer.id);
    publishOffer(offer.id);
    QPointer<TCPPeerConnection> target(connection);
    QMetaObject::invokeMethod(
        this, [this, offer = std::move(offer), target] { sendAcceptance(this, offer, target); }, Qt::QueuedConnection);
}

void IncomingTransfers::rejectOffer(IncomingFileOffer offer)
{
    const auto entry = m_incomingOfferConnections.find(offer.id);
    TCPPeerConnection *connection = nullptr;
    if (entry != m_incomingOfferConnections.end()) {
        connection = m_engine.connectionFor(entry->second);
        forgetPendingOffer(entry->second);
        m_incomingOfferConnections.erase(entry);
    }
    forgetOfferedFiles(offer.id);
    m_incomingOffers.erase(offer.id);
    publishOffer(offer.id);
    if (!connection)
        return;
    QPointer<TCPPeerConnection> target(connection);
    QMetaObject::invokeMethod(
        this, [this, offer = std::move(offer), target] { sendRejection(this, offer, target); }, Qt::QueuedConnection);
}

QCoro::Task<> IncomingTransfers::sendAcceptance(QPointer<IncomingTransfers> self, IncomingFileOffer offer,
                                               QPointer<TCPPeerConnection> connection)
{
    if (!self || offer.transferIds.isEmpty() || !connection)
        co_return;
    QCoro::Task<> answering = sendOfferAnswers(self, offer.transferIds, connection, MessageType::fileAccept,
                                               QStringLiteral("accept_file_failed_format"));
    co_await std::move(answering);
}

QCoro::Task<> IncomingTransfers::sendRejection(QPointer<IncomingTransfers> self, IncomingFileOffer offer,
                                              QPointer<TCPPeerConnection> connection)
{
    QCoro::Task<> answering = sendOfferAnswers(self, offer.transferIds, connection, MessageType::fileReject,
                                               QStringLiteral("reject_file_failed_format"));
    co_await std::move(answering);
}

QCoro::Task<> IncomingTransfers::sendOfferAnswers(QPointer<IncomingTransfers> self, QStringList transferIds,
                                                QPointer<TCPPeerConnection> connection, QString type,
                                                QString failureFormat)
{
    // One answer per transfer id, in order; a failed one ends the rest.
    SendResult failure;
    for (const QString &id : std::as_const(transferIds)) {
        if (!connection) {
            failure = SendError{SendError::Kind::Released, localized(QStringLiteral("connection_released"))};
            break;
        }
        ControlMessage answer;
        answer.type = type;
        answer.transferId = id;
        QCoro::Task<SendResult> sending = connection->send(makeControlFrame(answer));
        failure = co_await std::move(sending);
        if (failure)
            break;
    }
    if (failure && self)
        self->m_engine.setLastError(localizedFormat(failureFormat, failure->message));
}

void IncomingTransfers::handleFileStart(const ControlMessage &message, TCPPeerConnection *connection)
{
    const auto accepted = m_acceptedFiles.find(*message.transferId);
    if (accepted == m_acceptedFiles.end() || accepted->second.connectionKey != connection->key())
        return;
    // The file the user accepted, whatever name and size this start says.
    const OfferedFile offered = accepted->second;
    m_acceptedFiles.erase(accepted);
    const QString &key = connection->key();

    // Written under a partial name, published under the final one once
    // whole: nothing under the final name is ever less than the file.
    QString error;
    std::unique_ptr<QFile> file;
    QUrl url;
    QString partialPath;
    if (FileSystem::createFolder(m_config.receiveFolder, &error)) {
        url = uniqueReceivedFileURL(offered.name, m_config.receiveFolder, m_reservedNames);
        const QString finalName = QFileInfo(url.toLocalFile()).fileName();
        for (int attempt = 0; attempt < maxCreateAttempts && !file; ++attempt) {
            // The transfer's id names the partial file, so a resumed
            // transfer finds it; a name already taken gets a random one.
            const QString identity = attempt == 0 ? *message.transferId : QUuid::createUuid().toString();
            partialPath = QDir(m_config.receiveFolder).filePath(partialFileName(finalName, identity));
            file = FileSystem::createFileExclusively(partialPath, &error);
        }
        if (!file && error.isEmpty())
            error = localized(QStringLiteral("create_received_file_failed"));
    }
    if (!file) {
        m_engine.closeConnection(key, localizedFormat(QStringLiteral("create_received_file_failed_format"), error),
                                 true);
        return;
    }

    auto transfer = std::make_shared<IncomingTransfer>();
    transfer->id = *message.transferId;
    transfer->name = QFileInfo(url.toLocalFile()).fileName();
    transfer->offeredName = offered.name;
    transfer->mimeType = message.mimeType && !message.mimeType->isEmpty() ? *message.mimeType : mimeType(offered.name);
    transfer->acceptedSize = offered.size;
    // Without a size in the offer, the start's own is shown, and not held to.
    transfer->size = offered.size >= 1 ? offered.size : (message.size && *message.size >= 1 ? *message.size : 0);
    transfer->groupId = message.groupId;
    transfer->groupPart = message.groupPart ? groupPartFromName(*message.groupPart) : std::nullopt;
    transfer->groupPartCount = message.groupPartCount && *message.groupPartCount >= 2 ? *message.groupPartCount : 1;
    transfer->isLivePhoto = message.isLivePhoto.value_or(false);
    transfer->file = std::move(file);
    transfer->transferRecordID = QUuid::createUuid();
    transfer->connectionKey = key;
    transfer->fileURL = url;
    transfer->partialURL = QUrl::fromLocalFile(partialPath);
    m_incomingTransfers[transfer->id] = transfer;
    m_reservedNames.insert(transfer->name);

    TransferRecord record;
    record.id = transfer->transferRecordID;
    record.name = transfer->isLivePhoto ? livePhotoDisplayName(std::nullopt, offered.name, message.groupPart)
                                        : transfer->name;
    record.peerName = m_engine.peerName(key);
    record.direction = TransferDirection::receiving;
    record.state = TransferState::transferring();
    record.startedAt = QDateTime::currentDateTimeUtc();
    record.groupId = message.groupId.value_or(QString());
    if (transfer->isLivePhotoPart())
        transfer->transferRecordID = joinLivePhotoRecord(*transfer, record);
    else
        m_engine.addTransferRecord(record);
}

void IncomingTransfers::handleFileData(std::span<const QByteArrayView> payloads, TCPPeerConnection *connection)
{
    const QString key = connection->key();
    // Every frame of a run names the same transfer; the first says which.
    std::array<QByteArrayView, TCPPeerConnection::maxFramesPerRun> pieces;
    if (payloads.size() > pieces.size()) {
        const QPointer<TCPPeerConnection> source(connection);
        handleFileData(payloads.first(pieces.size()), connection);
        if (source && m_engine.connectionFor(key) == connection)
            handleFileData(payloads.subspan(pieces.size()), connection);
        return;
    }
    QByteArrayView transferId;
    qsizetype byteCount = 0;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const FileDataFrame frame = parseFileDataFrame(payloads[i]);
        if (frame.fault != FileDataFrame::Fault::None) {
            m_engine.closeConnection(key,
                                     localized(frame.fault == FileDataFrame::Fault::TooShort
                                                   ? QStringLiteral("invalid_file_data_frame")
                                                   : QStringLiteral("invalid_file_transfer_id")),
                                     true);
            return;
        }
        if (i == 0)
            transferId = frame.transferId;
        pieces[i] = frame.bytes;
        byteCount += frame.bytes.size();
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString id = decoder(transferId);
    const auto transfer = m_incomingTransfers.find(id);
    if (decoder.hasError() || transfer == m_incomingTransfers.end() || transfer->second->connectionKey != key) {
        m_engine.closeConnection(key, localized(QStringLiteral("incoming_transfer_not_found")), true);
        return;
    }
    IncomingTransfer &incoming = *transfer->second;
    // Not a byte more than the user accepted: a peer cannot fill the disk
    // behind a small offer.
    if (incoming.acceptedSize >= 1 && byteCount > incoming.acceptedSize - incoming.received) {
        m_engine.closeConnection(key, localized(QStringLiteral("received_file_too_long")), true);
        return;
    }
    const auto data = std::span(pieces).first(payloads.size());
    if (const auto failure = byteCount == 0 ? std::nullopt : FileSystem::writeAll(*incoming.file, data)) {
        m_engine.closeConnection(key, localizedFormat(QStringLiteral("write_received_file_failed_format"), *failure),
                                 true);
        return;
    }
    incoming.received += byteCount;
    if (!m_engine.progressDue(incoming.progressPublishedAt, incoming.size >= 1 && incoming.received >= incoming.size))
        return;
    if (incoming.isLivePhotoPart()) {
        reportLivePhotoProgress(incoming, false);
        return;
    }
    const double progress =
        incoming.size < 1 ? 0.0 : std::clamp(double(incoming.received) / double(incoming.size), 0.0, 1.0);
    m_engine.updateTransferRecord(incoming.transferRecordID, progress, TransferState::transferring());
}

void IncomingTransfers::handleFileEnd(const QString &transferId, TCPPeerConnection *connection)
{
    const auto entry = m_incomingTransfers.find(transferId);
    // Only the connection the file arrives on may end it.
    if (entry == m_incomingTransfers.end() || entry->second->connectionKey != connection->key())
        return;
    const std::shared_ptr<IncomingTransfer> transfer = entry->second;
    m_incomingTransfers.erase(entry);

    // A receive folder deleted meanwhile takes the file with it: that is
    // no completed transfer.
    const bool stillThere = FileSystem::isStillAtPath(*transfer->file, transfer->partialURL.toLocalFile());
    transfer->file->close();
    std::optional<QString> failure;
    if (!stillThere)
        failure = localized(QStringLiteral("received_file_removed"));
    else if (transfer->file->error() != QFileDevice::NoError)
        failure = transfer->file->errorString();
    else if (transfer->received < transfer->acceptedSize)
        failure = localized(QStringLiteral("received_file_incomplete"));
    std::optional<QUrl> published;
    if (!failure) {
        QString error;
        published = publishFile(*transfer, &error);
        if (!published)
            failure = localizedFormat(QStringLiteral("create_received_file_failed_format"), error);
    }
    if (!published) {
        m_engine.failRecord(transfer->transferRecordID, *failure);
        discardArrivingFile(*transfer);
        return;
    }
    transfer->fileURL = *published;
    transfer->name = QFileInfo(published->toLocalFile()).fileName();
    if (transfer->isLivePhoto && transfer->groupId && transfer->groupPart) {
        completeLivePhotoPart(*transfer, *transfer->groupId, *transfer->groupPart);
        return;
    }
    m_engine.addReceivedFile(transfer->name, transfer->fileURL);
    if (m_engine.hasTransferRecord(transfer->transferRecordID)) {
        m_engine.updateTransferRecord(transfer->transferRecordID, 1, TransferState::completed(), transfer->fileURL,
                                      transfer->mimeType, transfer->name);
        m_engine.saveTransferHistory();
    }
}

std::optional<QUrl> IncomingTransfers::publishFile(const IncomingTransfer &transfer, QString *error)
{
    m_reservedNames.remove(transfer.name);
    QUrl url = transfer.fileURL;
    // Taken meanwhile (another program, a planted link): the next free name.
    for (int attempt = 0; attempt < maxCreateAttempts; ++attempt) {
        switch (FileSystem::renameWithoutReplacing(transfer.partialURL.toLocalFile(), url.toLocalFile(), error)) {
        case FileSystem::RenameResult::Renamed:
            return url;
        case FileSystem::RenameResult::Failed:
            return std::nullopt;
        case FileSystem::RenameResult::NameTaken:
            url = uniqueReceivedFileURL(transfer.offeredName, m_config.receiveFolder, m_reservedNames);
            break;
        }
    }
    return std::nullopt;
}

void IncomingTransfers::discardArrivingFile(const IncomingTransfer &transfer)
{
    if (transfer.file)
        transfer.file->close();
    FileSystem::removeItem(transfer.partialURL.toLocalFile());
    m_reservedNames.remove(transfer.name);
}

void IncomingTransfers::removeAbandonedPartialFiles()
{
    FileSystem::removeAbandonedFiles(m_config.receiveFolder, isPartialFileName);
}

void IncomingTransfers::publishOffer(const QString &offerId)
{
    const auto stored = m_incomingOffers.find(offerId);
    const bool visible = stored != m_incomingOffers.end()
                         && (!stored->second.isLivePhoto
                             || stored->second.transferIds.size() >= stored->second.groupPartCount);
    m_engine.publishOffer(offerId, visible ? &stored->second : nullptr);
}

void IncomingTransfers::failTransfers(const QString &connectionKey, const QString &message)
{
    QList<std::shared_ptr<IncomingTransfer>> failing;
    for (const auto &[id, transfer] : m_incomingTransfers) {
        if (transfer->connectionKey == connectionKey)
            failing.append(transfer);
    }
    for (const auto &transfer : failing) {
        m_incomingTransfers.erase(transfer->id);
        discardArrivingFile(*transfer);
        m_engine.failRecord(transfer->transferRecordID, message);
    }
    failPendingLivePhotoParts(connectionKey, message);
}

void IncomingTransfers::forgetOffers(const QString &connectionKey)
{
    for (auto entry = m_incomingOfferConnections.begin(); entry != m_incomingOfferConnections.end();) {
        if (entry->second == connectionKey) {
            const QString offerId = entry->first;
            m_incomingOffers.erase(offerId);
            entry = m_incomingOfferConnections.erase(entry);
            publishOffer(offerId);
        } else {
            ++entry;
        }
    }
    const auto ofConnection = [&](const auto &entry) { return entry.second.connectionKey == connectionKey; };
    std::erase_if(m_offeredFiles, ofConnection);
    std::erase_if(m_acceptedFiles, ofConnection);
    m_pendingOfferCounts.erase(connectionKey);
}

void IncomingTransfers::forgetAllOffers()
{
    m_incomingOffers.clear();
    m_incomingOfferConnections.clear();
    m_pendingOfferCounts.clear();
    m_offeredFiles.clear();
    m_acceptedFiles.clear();
}

void IncomingTransfers::failAllTransfers(const QString &message)
{
    const auto incoming = std::exchange(m_incomingTransfers, {});
    for (const auto &[id, transfer] : incoming) {
        discardArrivingFile(*transfer);
        m_engine.failRecord(transfer->transferRecordID, message);
    }
    failAllPendingLivePhotoParts(message);
}

} // namespace quillora
