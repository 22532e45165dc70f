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

// Parts of one live-photo group that may wait together; more are declined.
constexpr qsizetype maxGroupParts = 16;

// A received file that appears between choosing its name and creating it
// gets the next free name; this bounds the retries.
constexpr int maxCreateAttempts = 16;

// A file of up to this size arrives within moments, so it is written
// without a name and named once whole (createArrivingFile).
constexpr qint64 unnamedFileLimit = qint64(1024) * 1024;

// Where a file arrives until it is whole; nothing under its final name is
// ever less than the file. A small one (most files of a drop of photos or
// documents) has no name until then: one new entry in the folder instead of
// a partial name, its rename and its removal, and nothing is left when the
// process ends. A bigger one, or any where the file system cannot leave a
// file unnamed, arrives under a hidden partial name, where the user can see
// it grow and the next start removes what a crash left.
struct ArrivingFile
{
    std::unique_ptr<QFile> file;
    QString partialPath; // empty for an unnamed file
};

ArrivingFile createArrivingFile(const QString &folder, const QString &finalName, const QString &transferId,
                                qint64 size, QString *error)
{
    ArrivingFile arriving;
    // The folder is made again only when it is gone (the user deleted it):
    // no look-up per file of a drop.
    bool folderMade = false;
    const auto remakeFolder = [&] {
        if (folderMade || QFileInfo(folder).isDir())
            return false;
        folderMade = true;
        return FileSystem::createFolder(folder, error);
    };
    if (size >= 1 && size <= unnamedFileLimit) {
        arriving.file = FileSystem::createUnnamedFile(folder);
        if (!arriving.file && remakeFolder())
            arriving.file = FileSystem::createUnnamedFile(folder);
        if (arriving.file)
            return arriving;
    }
    int attempt = 0;
    while (!arriving.file && attempt < maxCreateAttempts) {
        // The transfer's id names the partial file; a name already taken
        // gets a random one.
        const QString identity = attempt == 0 ? transferId : QUuid::createUuid().toString();
        arriving.partialPath = QDir(folder).filePath(partialFileName(finalName, identity));
        arriving.file = FileSystem::createFileExclusively(arriving.partialPath, error);
        if (!arriving.file && remakeFolder())
            continue; // the same name again
        ++attempt;
    }
    if (!arriving.file && error->isEmpty())
        *error = localized(QStringLiteral("create_received_file_failed"));
    return arriving;
}

// The parts of a live photo share their group id, so they meet in one waiting offer; a plain file
// stands under its own transfer id. The caller must have checked that the id used here is present.
QString offerKey(const ControlMessage &message, bool isGroup)
{
    return isGroup ? *message.groupId : *message.transferId;
}

// A live photo is offered once all of its parts were.
bool isComplete(const IncomingFileOffer &offer)
{
    return !offer.isLivePhoto || offer.transferIds.size() >= offer.groupPartCount;
}

} // namespace

IncomingTransfers::IncomingTransfers(TransferCoordinator &engine, const EngineConfig &config)
    : m_engine(engine)
    , m_config(config)
{
}

// Estimates the memory one waiting offer takes, for the byte budgets in handleFileOffer. Names and
// transfer ids count twice, as they are also held in m_offeredFiles. With a 36-character id, the
// name "a.jpg", the type "image/jpeg" and one 36-character transfer id, the units are 36 + 10 + 10
// + 72 = 128, so 256 bytes on top of the fixed overhead.
qint64 IncomingTransfers::offerCost(const IncomingFileOffer &offer)
{
    // The peer name and batch id are shared by every offer of a connection.
    // Each file's announcement (its id and name, kept to bind what arrives)
    // is held beside the offer.
    qint64 units = offer.id.size() + 2 * offer.name.size() + offer.mimeType.size();
    for (const QString &id : offer.transferIds)
        units += 2 * id.size();
    if (offer.groupId)
        units += offer.groupId->size();
    return offerOverheadBytes + units * qint64(sizeof(QChar));
}

// Takes one announced file, merges it into the waiting offer of its group if there is one, and
// then ends in one of three ways: accepted at once, declined for lack of budget, or stored and
// published for the user to answer. The message must carry a transfer id and a name, as both are
// read unchecked.
void IncomingTransfers::handleFileOffer(const ControlMessage &message, TCPPeerConnection *connection)
{
    // Zero stands for "size not known" from here on: such a file adds nothing to the total, and
    // handleFileData later holds it to no limit.
    const qint64 size = message.size && *message.size >= 1 ? *message.size : 0;
    const QString mime = message.mimeType.value_or(QStringLiteral("application/octet-stream"));
    const bool isGroup = message.isLivePhoto.value_or(false) && message.groupId && !message.groupId->isEmpty();
    const QString key = offerKey(message, isGroup);
    // A live photo that names no part count is taken to have two parts, and a count below one
    // becomes one. For other files a count matters only from two upwards.
    qint64 count = 1;
    if (isGroup)
        count = !message.groupPartCount ? 2 : std::max<qint64>(*message.groupPartCount, 1);
    else if (message.groupPartCount && *message.groupPartCount >= 2)
        count = *message.groupPartCount;

    const QString connectionKey = connection->key();
    // Checked before anything is recorded, so an offer that reuses another peer's id leaves no
    // trace in the maps.
    if (isOfferLiveElsewhere(key, *message.transferId, connectionKey)) {
        declineOffer(*message.transferId, connection);
        return;
    }
    // This iterator is used down to the end of the method, so nothing called in between may erase
    // the entry, except on the path that returns straight afterwards.
    const auto existing = m_waitingOffers.find(key);
    const bool isNew = existing == m_waitingOffers.end();
    // A live photo is a photo and its video; a group that keeps growing
    // would cost work per part that grows with it.
    if (!isNew && existing->second.offer.transferIds.size() >= maxGroupParts
        && !existing->second.offer.transferIds.contains(*message.transferId)) {
        declineOffer(*message.transferId, connection);
        return;
    }

    // The file as its offer announced it: once accepted, its start cannot
    // rename it, nor its data make it longer. A repeated offer renames its
    // file, as it renames the listed offer; its size stays the first one.
    const auto [offered, fileIsNew] =
        m_offeredFiles.try_emplace(*message.transferId, OfferedFile{connectionKey, *message.name, size});
    if (!fileIsNew)
        offered->second.name = *message.name;

    QStringList transferIds{*message.transferId};
    qint64 totalSize = size;
    std::optional<QString> currentName;
    if (!isNew) {
        transferIds = existing->second.offer.transferIds;
        totalSize = existing->second.offer.size;
        currentName = existing->second.offer.name;
        // Only a part not yet listed adds to the total. A photo of 3 MB followed by a video of 5
        // MB makes 8 MB, and announcing the photo again leaves it at 8 MB.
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
    // A part that joins a waiting offer keeps that offer's batch, so a live photo is never split
    // over two batches, however late its second part comes.
    offer.batchId = isNew ? joinBatch(connectionKey) : existing->second.offer.batchId;

    ConnectionOffers &offers = m_connectionOffers[connectionKey];
    // A group with parts still to come cannot be accepted at once; it has to wait until the last
    // part completes it. The count compared here is the one the newest part gave.
    const bool complete = !isGroup || offer.transferIds.size() >= offer.groupPartCount;
    // Accepted at once: it never waits, so it costs the budget nothing.
    if (complete && offers.acceptedAwaitingStart < acceptedAwaitingStartPerConnection
        && m_engine.acceptsAtOnce(offer, connectionKey)) {
        acceptAtOnce(offer, connectionKey);
        // An earlier part had left this offer waiting. It goes only after acceptAtOnce, because
        // forgetWaitingOffer also drops the announcements that noteAccepted needs to read.
        // Publishing the key afterwards takes the offer off the list.
        if (!isNew) {
            forgetWaitingOffer(key);
            publishOffer(key);
        }
        return;
    }

    // A peer may offer more than anyone can answer; the rest is declined
    // and the user told once per connection.
    const qint64 cost = offerCost(offer);
    // A grown offer is charged only for the difference: one that cost 600 bytes and now costs 900
    // adds 300. Both budgets, the connection's and the overall one, must have room for it.
    const qint64 added = cost - (isNew ? 0 : existing->second.cost);
    if (offers.waitingBytes + added > offerBudgetPerConnection || m_waitingBytes + added > offerBudgetOverall) {
        // Takes back the announcement this call made. An older one stays, since a waiting offer
        // may still depend on it.
        if (fileIsNew)
            m_offeredFiles.erase(*message.transferId);
        declineOffer(*message.transferId, connection);
        if (!std::exchange(offers.overflowReported, true))
            m_engine.setLastError(
                localizedFormat(QStringLiteral("too_many_file_offers_format"), m_engine.peerName(connectionKey)));
        return;
    }
    offers.waitingBytes += added;
    m_waitingBytes += added;
    if (isNew) {
        // The batch is filled in first because the next statement moves the offer away, and its
        // batch id with it. The sequence number is kept in the waiting entry too, so that
        // forgetWaitingOffer can find this place in the batch again.
        const quint64 sequence = m_nextSequence++;
        m_batches[offer.batchId].emplace(sequence, key);
        m_waitingOffers.emplace(key, WaitingOffer{std::move(offer), connectionKey, cost, sequence});
    } else {
        existing->second.offer = std::move(offer);
        existing->second.cost = cost;
    }
    publishOffer(key);
}

QString IncomingTransfers::joinBatch(const QString &connectionKey)
{
    if (!m_clock.isValid())
        m_clock.start();
    ConnectionOffers &offers = m_connectionOffers[connectionKey];
    const qint64 now = m_clock.elapsed();
    if (offers.batchId.isEmpty() || now - offers.lastOfferAt > offerBatchGapMs)
        offers.batchId = newUuid().toString(QUuid::WithoutBraces);
    offers.lastOfferAt = now;
    return offers.batchId;
}

// With the id cleared, joinBatch makes a new one for the next offer, even if it comes within the
// gap. Offers already waiting keep the batch they have.
void IncomingTransfers::endOfferBatch(const QString &connectionKey)
{
    if (const auto offers = m_connectionOffers.find(connectionKey); offers != m_connectionOffers.end())
        offers->second.batchId.clear();
}

// A transfer id names one file of one peer. An offer that reuses an id live
// on another connection would take over that peer's file when accepted.
bool IncomingTransfers::isOfferLiveElsewhere(const QString &offerId, const QString &transferId,
                                           const QString &connectionKey) const
{
    // A file passes through these maps in turn: waiting for an answer, announced, accepted but not
    // started, and arriving. Each stage has to be searched, because an id leaves one map as it
    // enters the next. The first map is keyed by the offer id, which for a live photo is the group
    // id; the others go by transfer id.
    const auto offer = m_waitingOffers.find(offerId);
    if (offer != m_waitingOffers.end() && offer->second.connectionKey != connectionKey)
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
    // The answer goes out from the event loop, after the handler that declined has returned. The
    // connection may be destroyed before then, in which case the guarded pointer is null and
    // sendOfferAnswers reports the release instead of using it.
    QPointer<TCPPeerConnection> target(connection);
    QMetaObject::invokeMethod(
        this,
        [this, transferId, target] {
            sendOfferAnswers(this, {transferId}, target, MessageType::fileReject,
                             QStringLiteral("reject_file_failed_format"));
        },
        Qt::QueuedConnection);
}

// Removes a waiting offer together with everything that counts or refers to it: both byte totals,
// its files' announcements and its place in the batch. An unknown id is ignored. It does not tell
// the engine, so callers follow it with publishOffer.
void IncomingTransfers::forgetWaitingOffer(const QString &offerId)
{
    const auto waiting = m_waitingOffers.find(offerId);
    if (waiting == m_waitingOffers.end())
        return;
    const WaitingOffer &entry = waiting->second;
    if (const auto offers = m_connectionOffers.find(entry.connectionKey); offers != m_connectionOffers.end())
        offers->second.waitingBytes -= entry.cost;
    m_waitingBytes -= entry.cost;
    // Files that were just accepted have already left m_offeredFiles, so this clears only what was
    // refused or never answered.
    for (const QString &id : std::as_const(entry.offer.transferIds)) {
        const auto offered = m_offeredFiles.find(id);
        if (offered != m_offeredFiles.end() && offered->second.connectionKey == entry.connectionKey)
            m_offeredFiles.erase(offered);
    }
    if (const auto batch = m_batches.find(entry.offer.batchId); batch != m_batches.end()) {
        batch->second.erase(entry.sequence);
        if (batch->second.empty())
            m_batches.erase(batch);
    }
    // This comes last because entry refers into the element erased here.
    m_waitingOffers.erase(waiting);
}

void IncomingTransfers::acceptAtOnce(const IncomingFileOffer &offer, const QString &connectionKey)
{
    TCPPeerConnection *connection = m_engine.connectionFor(connectionKey);
    if (!connection)
        return;
    // Recorded before the answer is queued: the peer may start sending as soon as it learns of the
    // acceptance, and handleFileStart ignores a start that has no entry in m_acceptedFiles.
    noteAccepted(offer, connectionKey);
    QPointer<TCPPeerConnection> target(connection);
    QMetaObject::invokeMethod(
        this,
        [this, ids = offer.transferIds, target] {
            sendOfferAnswers(this, ids, target, MessageType::fileAccept, QStringLiteral("accept_file_failed_format"));
        },
        Qt::QueuedConnection);
}

void IncomingTransfers::noteAccepted(const IncomingFileOffer &offer, const QString &connectionKey)
{
    // What the user saw is what arrives: each file's name and size are
    // fixed now. A file never offered on this connection is not accepted.
    ConnectionOffers &offers = m_connectionOffers[connectionKey];
    for (const QString &id : offer.transferIds) {
        const auto offered = m_offeredFiles.find(id);
        if (offered == m_offeredFiles.end() || offered->second.connectionKey != connectionKey)
            continue;
        // Only a new entry raises the count. Accepting the same id twice before it starts replaces
        // the entry and still counts as one, which matches the single decrement in
        // handleFileStart.
        if (m_acceptedFiles.insert_or_assign(id, offered->second).second)
            ++offers.acceptedAwaitingStart;
        m_offeredFiles.erase(offered);
    }
}

// Settles the given offers with one answer, then queues the messages to the peers. Ids that no
// longer wait are skipped, so a list that has gone stale in the meantime does no harm.
void IncomingTransfers::answerOffers(const QStringList &offerIds, bool accept)
{
    // One answer per file, in order, per connection: the files of one
    // connection go out in one run.
    std::map<QString, QStringList> answers; // connection key -> transfer ids
    for (const QString &offerId : offerIds) {
        const auto waiting = m_waitingOffers.find(offerId);
        if (waiting == m_waitingOffers.end())
            continue;
        // Copied, because forgetWaitingOffer destroys the entry while the offer's transfer ids are
        // still needed below.
        const IncomingFileOffer offer = waiting->second.offer;
        const QString connectionKey = waiting->second.connectionKey;
        const bool connected = m_engine.connectionFor(connectionKey) != nullptr;
        // This has to come before forgetWaitingOffer, which erases the announcements that
        // noteAccepted turns into accepted files. In the other order nothing would be accepted,
        // and the peer's files would be ignored when they start.
        if (accept && connected)
            noteAccepted(offer, connectionKey);
        forgetWaitingOffer(offerId);
        publishOffer(offerId);
        // The offer is gone from the list either way; without a connection there is just nobody to
        // send the answer to.
        if (!connected)
            continue;
        answers[connectionKey].append(offer.transferIds);
    }
    for (auto &[connectionKey, transferIds] : answers) {
        QPointer<TCPPeerConnection> target(m_engine.connectionFor(connectionKey));
        QMetaObject::invokeMethod(
            this,
            [this, ids = std::move(transferIds), target, accept] {
                sendOfferAnswers(this, ids, target, accept ? MessageType::fileAccept : MessageType::fileReject,
                                 accept ? QStringLiteral("accept_file_failed_format")
                                        : QStringLiteral("reject_file_failed_format"));
            },
            Qt::QueuedConnection);
    }
}

QStringList IncomingTransfers::batchOfferIds(const QString &batchId) const
{
    QStringList ids;
    const auto batch = m_batches.find(batchId);
    if (batch == m_batches.end())
        return ids;
    for (const auto &[sequence, offerId] : batch->second) {
        const auto waiting = m_waitingOffers.find(offerId);
        // A live photo still missing parts is not listed, so not answered.
        if (waiting != m_waitingOffers.end() && isComplete(waiting->second.offer))
            ids.append(offerId);
    }
    return ids;
}

// A coroutine that outlives the call that starts it. Its parameters are taken by value so that
// they live in the coroutine's own frame; references into the calling lambda would dangle after
// the first suspension.
QCoro::Task<> IncomingTransfers::sendOfferAnswers(QPointer<IncomingTransfers> self, QStringList transferIds,
                                                QPointer<TCPPeerConnection> connection, QString type,
                                                QString failureFormat)
{
    // One answer per transfer id, in order; a failed one ends the rest.
    SendResult failure;
    for (const QString &id : std::as_const(transferIds)) {
        // Tested for each id, since the connection can disappear while the previous send is
        // awaited.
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
    // The object itself may be gone by the time the last send ends, so self is tested before the
    // engine is reached through it.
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
    if (const auto offers = m_connectionOffers.find(connection->key()); offers != m_connectionOffers.end())
        --offers->second.acceptedAwaitingStart;
    const QString &key = connection->key();

    QString error;
    const QUrl url = uniqueReceivedFileURL(offered.name, m_config.receiveFolder, m_reservedNames);
    ArrivingFile arriving = createArrivingFile(m_config.receiveFolder, QFileInfo(url.toLocalFile()).fileName(),
                                               *message.transferId, offered.size, &error);
    if (!arriving.file) {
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
    transfer->file = std::move(arriving.file);
    transfer->transferRecordID = newUuid();
    transfer->connectionKey = key;
    transfer->fileURL = url;
    if (!arriving.partialPath.isEmpty())
        transfer->partialURL = QUrl::fromLocalFile(arriving.partialPath);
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
    // A run longer than the array is handled in slices: with room for N frames, 2N + 1 of them go
    // as N, N and 1. The first slice may close the connection, so the rest is handled only if the
    // engine still has this same connection under the key.
    if (payloads.size() > pieces.size()) {
        const QPointer<TCPPeerConnection> source(connection);
        handleFileData(payloads.first(pieces.size()), connection);
        if (source && m_engine.connectionFor(key) == connection)
            handleFileData(payloads.subspan(pieces.size()), connection);
        return;
    }
    QByteArrayView transferId;
    qsizetype byteCount = 0;
    // All frames are parsed before a byte is written, so a malformed frame anywhere in the slice
    // keeps the whole slice out of the file.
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
    // The id is decoded strictly: bytes that are not valid UTF-8 count as an unknown transfer,
    // even if the decoded text should match one.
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
    // Only the entries filled by the loop are written; the remainder of the array is unused. A
    // slice that carries no bytes skips the write altogether.
    const auto data = std::span(pieces).first(payloads.size());
    if (const auto failure = byteCount == 0 ? std::nullopt : FileSystem::writeAll(*incoming.file, data)) {
        m_engine.closeConnection(key, localizedFormat(QStringLiteral("write_received_file_failed_format"), *failure),
                                 true);
        return;
    }
    incoming.received += byteCount;
    // The bytes are already counted, so skipping an update loses nothing: the next one shows the
    // full amount. The second argument becomes true once a file of known size is whole.
    if (!m_engine.progressDue(incoming.progressPublishedAt, incoming.size >= 1 && incoming.received >= incoming.size))
        return;
    if (incoming.isLivePhotoPart()) {
        reportLivePhotoProgress(incoming, false);
        return;
    }
    // A file of unknown size stays at 0 until handleFileEnd completes it, which also avoids a
    // division by zero.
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
    // no completed transfer. (An unnamed file's folder is looked at when it
    // is named.)
    const bool unnamed = transfer->partialURL.isEmpty();
    const bool stillThere = unnamed || FileSystem::isStillAtPath(*transfer->file, transfer->partialURL.toLocalFile());
    // An unnamed file is named through its descriptor: it closes after.
    if (!unnamed)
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
        QString why;
        published = publishFile(*transfer, &why);
        if (!published)
            failure = why;
    }
    transfer->file->close();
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
    m_engine.noteTransferCompleted(transfer->connectionKey);
}

std::optional<QUrl> IncomingTransfers::publishFile(const IncomingTransfer &transfer, QString *failure)
{
    m_reservedNames.remove(transfer.name);
    QUrl url = transfer.fileURL;
    QString error;
    const auto failed = [&](const QString &why) {
        *failure = why;
        return std::nullopt;
    };
    const auto cannotCreate = [&] {
        return failed(localizedFormat(QStringLiteral("create_received_file_failed_format"), error));
    };
    // One try at a name: an unnamed file is linked, a partial file renamed.
    const auto takeName = [&](const QUrl &target) {
        if (transfer.partialURL.isEmpty())
            return FileSystem::publishUnnamedFile(*transfer.file, target.toLocalFile(), &error);
        switch (FileSystem::renameWithoutReplacing(transfer.partialURL.toLocalFile(), target.toLocalFile(), &error)) {
        case FileSystem::RenameResult::Renamed:
            return FileSystem::PublishResult::Published;
        case FileSystem::RenameResult::NameTaken:
            return FileSystem::PublishResult::NameTaken;
        case FileSystem::RenameResult::Failed:
            break;
        }
        return FileSystem::PublishResult::Failed;
    };
    // Taken meanwhile (another program, a planted link): the next free name.
    for (int attempt = 0; attempt < maxCreateAttempts; ++attempt) {
        switch (takeName(url)) {
        case FileSystem::PublishResult::Published:
            return url;
        case FileSystem::PublishResult::FolderGone:
            return failed(localized(QStringLiteral("received_file_removed")));
        case FileSystem::PublishResult::Failed:
            return cannotCreate();
        case FileSystem::PublishResult::NameTaken:
            url = uniqueReceivedFileURL(transfer.offeredName, m_config.receiveFolder, m_reservedNames);
            break;
        }
    }
    return cannotCreate();
}

void IncomingTransfers::discardArrivingFile(const IncomingTransfer &transfer)
{
    if (transfer.file)
        transfer.file->close(); // an unnamed file is gone with it
    if (!transfer.partialURL.isEmpty())
        FileSystem::removeItem(transfer.partialURL.toLocalFile());
    m_reservedNames.remove(transfer.name);
}

void IncomingTransfers::removeAbandonedPartialFiles()
{
    FileSystem::removeAbandonedFiles(m_config.receiveFolder, isPartialFileName);
}

// Brings the engine's list in line with m_waitingOffers. A null pointer stands for an offer that
// is gone, or for a live photo that still lacks parts, so the same call serves after storing an
// offer and after forgetting one.
void IncomingTransfers::publishOffer(const QString &offerId)
{
    const auto stored = m_waitingOffers.find(offerId);
    const bool visible = stored != m_waitingOffers.end() && isComplete(stored->second.offer);
    m_engine.publishOffer(offerId, visible ? &stored->second.offer : nullptr);
}

void IncomingTransfers::failTransfers(const QString &connectionKey, const QString &message)
{
    // The transfers are gathered first because erasing from the map while walking it would
    // invalidate the loop. The list shares ownership, so each one is still alive after its entry
    // is gone.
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
    // Live-photo parts that arrived whole have already left m_incomingTransfers and wait for the
    // rest of their group, so they are failed separately.
    failPendingLivePhotoParts(connectionKey, message);
}

void IncomingTransfers::forgetOffers(const QString &connectionKey)
{
    QStringList offerIds;
    for (const auto &[offerId, waiting] : m_waitingOffers) {
        if (waiting.connectionKey == connectionKey)
            offerIds.append(offerId);
    }
    // A second pass, as forgetWaitingOffer erases from the map walked above. It also settles
    // m_waitingBytes offer by offer, so the overall budget gets back exactly what this connection
    // used.
    for (const QString &offerId : std::as_const(offerIds)) {
        forgetWaitingOffer(offerId);
        publishOffer(offerId);
    }
    const auto ofConnection = [&](const auto &entry) { return entry.second.connectionKey == connectionKey; };
    // What remains are files without a waiting offer, among them those accepted but not started.
    // Left behind, their ids would make isOfferLiveElsewhere decline them on a new connection.
    std::erase_if(m_offeredFiles, ofConnection);
    std::erase_if(m_acceptedFiles, ofConnection);
    m_connectionOffers.erase(connectionKey);
}

// These members refer to one another by id and count the same offers, so they are emptied
// together. Unlike forgetOffers, this publishes nothing: the engine is not told offer by offer.
void IncomingTransfers::forgetAllOffers()
{
    m_waitingOffers.clear();
    m_batches.clear();
    m_connectionOffers.clear();
    m_waitingBytes = 0;
    m_offeredFiles.clear();
    m_acceptedFiles.clear();
}

void IncomingTransfers::failAllTransfers(const QString &message)
{
    // The map is emptied before the first failure is reported, so whatever failRecord sets off
    // finds no transfer still arriving.
    const auto incoming = std::exchange(m_incomingTransfers, {});
    for (const auto &[id, transfer] : incoming) {
        discardArrivingFile(*transfer);
        m_engine.failRecord(transfer->transferRecordID, message);
    }
    failAllPendingLivePhotoParts(message);
}

} // namespace quillora
