// Offering files to peers and streaming them once accepted.
#include "engine/OutgoingTransfers.h"

#include "engine/TransferCoordinator.h"

#include "engine/FileNaming.h"
#include "engine/FileSystem.h"
#include "protocol/ControlMessage.h"
#include "protocol/Frame.h"
#include "strings/LocalizedStrings.h"
#include "engine/OutgoingCopy.h"
#include "protocol/TCPPeerConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <deque>
#include <limits>
#include <unistd.h>

namespace quillora {
namespace {

constexpr qint64 fileChunkSize = 65536;
// Data frames of one file queued on its connection at a time.
constexpr qsizetype maxFramesInFlight = 16;
// Bound on waiting for the private copy to make progress.
constexpr std::chrono::seconds copyStallLimit{60};

double streamProgress(qint64 sent, qint64 size)
{
    return size < 1 ? 1.0 : std::clamp(double(sent) / double(size), 0.0, 1.0);
}

SendError connectionReleased()
{
    return SendError{SendError::Kind::Released, localized(QStringLiteral("connection_released"))};
}

// Sends on a connection that may have gone away meanwhile.
QCoro::Task<SendResult> sendFrame(QPointer<TCPPeerConnection> connection, QByteArray frame)
{
    if (!connection)
        co_return connectionReleased();
    QCoro::Task<SendResult> sending = connection->send(std::move(frame));
    SendResult result = co_await std::move(sending);
    co_return result;
}

QCoro::Task<SendResult> sendFileDataFrame(QPointer<TCPPeerConnection> connection, QString transferId,
                                          FileSpan fileBytes)
{
    if (!connection)
        co_return connectionReleased();
    QByteArray frameStart = makeFileDataFrameStart(transferId, qsizetype(fileBytes.length));
    QCoro::Task<SendResult> sending = connection->send(std::move(frameStart), std::move(fileBytes));
    SendResult result = co_await std::move(sending);
    co_return result;
}

// The private copy of a file being offered, or why there is none.
struct TemporaryCopy
{
    std::shared_ptr<OutgoingCopy> copy;
    QString error;
};

// Removes a private copy with its folder. Each copy has a folder of its own
// inside the outgoing folder; nothing else is removed. A copy may still be
// being made: its thread is told to stop, and may write the chunk it is on
// to the removed file before it does.
void discardCopy(const std::shared_ptr<OutgoingCopy> &copy, const QString &outgoingFolder)
{
    if (!copy)
        return;
    copy->stop();
    if (copy->isInMemory())
        return;
    const QString folder = QFileInfo(copy->path()).path();
    if (QDir::cleanPath(QFileInfo(folder).path()) != QDir::cleanPath(outgoingFolder))
        return;
    // The folder holds the copy alone: two calls instead of listing it.
    FileSystem::removeItem(copy->path());
    if (!FileSystem::removeItem(folder))
        QDir(folder).removeRecursively();
}

// Holds a private copy for everyone sending it (one copy serves every
// device a file goes to at once): when the last of them lets go, the copy
// is discarded.
struct CopyOwner
{
    std::shared_ptr<OutgoingCopy> copy;
    QString outgoingFolder;
    CopyOwner(std::shared_ptr<OutgoingCopy> made, QString folder)
        : copy(std::move(made))
        , outgoingFolder(std::move(folder))
    {
    }
    CopyOwner(const CopyOwner &) = delete;
    CopyOwner &operator=(const CopyOwner &) = delete;
    ~CopyOwner() { discardCopy(copy, outgoingFolder); }
};

// Only file work, no engine state: the copy is a snapshot of the file as it
// is now, so the peer gets what was offered whatever happens to the file
// later. A big file's bytes are still being copied when this returns.
TemporaryCopy startTemporaryCopy(const QUrl &url, const QString &outgoingFolder)
{
    if (!url.isLocalFile())
        return TemporaryCopy{{}, localized(QStringLiteral("file_location_unavailable"))};
    const QString source = url.toLocalFile();
    QString name = QFileInfo(source).fileName();
    if (name.isEmpty())
        name = localized(QStringLiteral("default_file_name"));
    QString error;
    // A small file is read once into memory: no copy on disk to make,
    // open again and remove.
    if (std::shared_ptr<OutgoingCopy> held = OutgoingCopy::holdInMemory(source, name, &error))
        return TemporaryCopy{std::move(held), {}};
    if (!error.isEmpty())
        return TemporaryCopy{{}, error};
    const QString folder =
        QDir(outgoingFolder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!FileSystem::createFolder(folder, &error))
        return TemporaryCopy{{}, error};
    std::shared_ptr<OutgoingCopy> copy = OutgoingCopy::start(source, QDir(folder).filePath(name), &error);
    if (!copy) {
        QDir(folder).removeRecursively();
        return TemporaryCopy{{}, error};
    }
    // Every holder shares the owner: the last one to let go discards the copy.
    const auto owner = std::make_shared<CopyOwner>(std::move(copy), outgoingFolder);
    return TemporaryCopy{std::shared_ptr<OutgoingCopy>(owner, owner->copy.get()), {}};
}

QString lastPathComponent(const QUrl &url)
{
    return QFileInfo(url.path()).fileName();
}

ControlMessage fileMessage(const QString &type, const QString &transferId, const QString &name, qint64 size,
                           const QString &mime, bool isLivePhoto, const std::optional<QString> &groupId,
                           const std::optional<TransferFileGroupPart> &groupPart,
                           const std::optional<qint64> &groupPartCount)
{
    ControlMessage message;
    message.type = type;
    message.transferId = transferId;
    message.name = name;
    message.size = size;
    message.mimeType = mime;
    message.isLivePhoto = isLivePhoto;
    message.groupId = groupId;
    if (groupPart)
        message.groupPart = groupPartName(*groupPart);
    message.groupPartCount = groupPartCount;
    return message;
}

} // namespace

OutgoingTransfers::OutgoingTransfers(TransferCoordinator &engine, const EngineConfig &config)
    : m_engine(engine)
    , m_config(config)
    , m_processId(QCoreApplication::applicationPid())
{
}

QList<QUuid> OutgoingTransfers::sendFileItems(const QList<TransferFileItem> &items, const QList<Target> &targets)
{
    QList<QUuid> recordIds;
    for (const TransferFileItem &item : items) {
        QList<Offer> offers;
        for (const Target &target : targets) {
            TransferRecord record;
            record.id = newUuid();
            if (item.displayName && !item.displayName->isEmpty())
                record.name = *item.displayName;
            else if (!lastPathComponent(item.url).isEmpty())
                record.name = lastPathComponent(item.url);
            else
                record.name = localized(QStringLiteral("default_file_name"));
            record.peerName = target.peerName;
            record.direction = TransferDirection::sending;
            record.state = TransferState::waiting();
            record.startedAt = QDateTime::currentDateTimeUtc();
            record.groupId = item.groupId.value_or(QString());
            record.locationURL = item.locationURL.value_or(item.url);
            // No bookmarks here: only one handed in with the item is kept.
            record.locationBookmark = item.locationBookmark.value_or(QByteArray());
            record.photoAssetIdentifier = item.photoAssetIdentifier.value_or(QString());
            record.locationMimeType = item.locationMimeType.value_or(mimeType(record.name));
            m_engine.addTransferRecord(record);
            recordIds.append(record.id);

            offers.append({QPointer<TCPPeerConnection>(target.connection), record.id});
        }
        QMetaObject::invokeMethod(this, [this, item, offers] { offerFile(item, offers); }, Qt::QueuedConnection);
    }
    return recordIds;
}

void OutgoingTransfers::offerFile(const TransferFileItem &item, const QList<Offer> &offers)
{
    const bool anyConnected = std::any_of(offers.cbegin(), offers.cend(), [](const Offer &offer) {
        return !offer.connection.isNull();
    });
    // One private copy serves every device the file goes to.
    const TemporaryCopy copy = anyConnected ? startTemporaryCopy(item.url, outgoingFolder())
                                            : TemporaryCopy{{}, localized(QStringLiteral("connection_disconnected"))};
    for (const Offer &offer : offers)
        sendOffer(this, item, offer.connection, offer.transferID, copy.copy, copy.error);
}

QString OutgoingTransfers::outgoingFolder() const
{
    return QDir(m_config.cacheFolder).filePath(QStringLiteral("outgoing/%1").arg(m_processId));
}

void OutgoingTransfers::removeAbandonedOutgoingCopies()
{
    // Copies live in a folder per process; one whose process is gone was
    // left by a crash.
    QDir outgoing(QDir(m_config.cacheFolder).filePath(QStringLiteral("outgoing")));
    const QStringList entries = outgoing.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && pid != m_processId && ::kill(pid_t(pid), 0) == 0)
            continue;
        QDir(outgoing.filePath(entry)).removeRecursively();
    }
}

void OutgoingTransfers::discardOffer(const PendingOutgoing &pending, const QString &reason)
{
    // Its copy goes with the last holder (the caller's `pending`, unless
    // another device is sent the same copy).
    m_engine.failRecord(pending.transferID, reason);
}

std::optional<PendingOutgoing> OutgoingTransfers::takeOffer(const QString &transferId,
                                                            const TCPPeerConnection &answeredOn)
{
    const auto entry = m_pendingOutgoing.find(transferId);
    // Only the peer the file was offered to may answer for it.
    if (entry == m_pendingOutgoing.end() || entry->second.connectionKey != answeredOn.key())
        return std::nullopt;
    PendingOutgoing pending = std::move(entry->second);
    m_pendingOutgoing.erase(entry);
    return pending;
}

void OutgoingTransfers::failConnection(const QString &connectionKey, const QString &message)
{
    for (auto entry = m_pendingOutgoing.begin(); entry != m_pendingOutgoing.end();) {
        if (entry->second.connectionKey != connectionKey) {
            ++entry;
            continue;
        }
        const PendingOutgoing pending = entry->second;
        entry = m_pendingOutgoing.erase(entry);
        discardOffer(pending, message);
    }
}

void OutgoingTransfers::stop()
{
    // Copies go with their last holder; streams end with their connections.
    m_pendingOutgoing.clear();
}

QCoro::Task<> OutgoingTransfers::sendOffer(QPointer<OutgoingTransfers> self, TransferFileItem item,
                                         QPointer<TCPPeerConnection> connection, QUuid transferID,
                                         std::shared_ptr<OutgoingCopy> copy, QString copyError)
{
    if (!self)
        co_return;
    const QString id = uuidText(transferID);
    // The offer goes out while a big file is still being copied: the peer's
    // answer and the first bytes need not wait for the last.
    QString failure = std::move(copyError);
    if (failure.isEmpty() && !connection)
        failure = localized(QStringLiteral("connection_disconnected"));
    if (failure.isEmpty()) {
        const QString &path = copy->path();
        const QString name = copy->name();
        self->m_pendingOutgoing[id] = PendingOutgoing{path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path), copy, connection->key(),
                                                      transferID, item.groupId, item.groupPart,
                                                      item.groupPartCount, item.isLivePhoto};
        self->withdrawOfferWhenCopyFails(id, *copy);
        const ControlMessage offer = fileMessage(MessageType::fileOffer, id, name, copy->size(), mimeType(name),
                                                 item.isLivePhoto, item.groupId, item.groupPart, item.groupPartCount);
        copy.reset(); // the table holds it now, for as long as the offer stands
        QCoro::Task<SendResult> sending = sendFrame(connection, makeControlFrame(offer));
        const SendResult sent = co_await std::move(sending);
        if (!sent)
            co_return;
        failure = sent->message;
    }
    if (!self)
        co_return;
    self->m_pendingOutgoing.erase(id);
    self->m_engine.failRecord(transferID, failure);
    self->m_engine.setLastError(localizedFormat(QStringLiteral("send_file_request_failed_format"), failure));
}

// A copy that fails before the peer accepted its offer fails the record
// then; the peer's answer finds nothing to stream. Once streaming, the
// stream reports the failure itself.
void OutgoingTransfers::withdrawOfferWhenCopyFails(const QString &transferId, OutgoingCopy &copy)
{
    connect(&copy, &OutgoingCopy::failed, this, [this, transferId, copy = &copy](const QString &reason) {
        const auto entry = m_pendingOutgoing.find(transferId);
        if (entry == m_pendingOutgoing.end() || entry->second.copy.get() != copy)
            return;
        const PendingOutgoing pending = entry->second;
        m_pendingOutgoing.erase(entry);
        discardOffer(pending, reason);
        m_engine.setLastError(localizedFormat(QStringLiteral("send_file_request_failed_format"), reason));
    });
}

void OutgoingTransfers::handleFileAccept(const QString &transferId, TCPPeerConnection *connection)
{
    const std::optional<PendingOutgoing> pending = takeOffer(transferId, *connection);
    if (!pending)
        return;
    QPointer<TCPPeerConnection> target(m_engine.connectionFor(pending->connectionKey));
    if (!target)
        return;
    QMetaObject::invokeMethod(this, [this, pending = *pending, target] { streamFile(this, pending, target); },
                              Qt::QueuedConnection);
}

void OutgoingTransfers::handleFileReject(const QString &transferId, TCPPeerConnection *connection)
{
    if (const std::optional<PendingOutgoing> pending = takeOffer(transferId, *connection))
        discardOffer(*pending, localized(QStringLiteral("peer_rejected_file")));
}

QCoro::Task<> OutgoingTransfers::streamFile(QPointer<OutgoingTransfers> self, PendingOutgoing pending,
                                          QPointer<TCPPeerConnection> connection)
{
    if (!self)
        co_return;
    QCoro::Task<QString> streaming = streamFileFrames(self, pending, connection);
    const QString failure = co_await std::move(streaming);
    if (!failure.isEmpty() && self)
        self->m_engine.failRecord(pending.transferID, failure);
}

QString OutgoingTransfers::failStream(const QPointer<OutgoingTransfers> &self,
                                      const QPointer<TCPPeerConnection> &connection, const QString &reason)
{
    // The peer holds part of the file and waits for the rest; only the end
    // of the connection tells it that none will come.
    if (self && connection)
        self->m_engine.closeConnection(connection->key(), reason, true);
    return reason;
}

QCoro::Task<QString> OutgoingTransfers::streamFileFrames(QPointer<OutgoingTransfers> self, PendingOutgoing pending,
                                                       QPointer<TCPPeerConnection> connection)
{
    const QString id = uuidText(pending.transferID);
    const std::shared_ptr<OutgoingCopy> copy = pending.copy;
    if (!copy)
        co_return localized(QStringLiteral("file_location_unavailable"));
    QString error;
    // A copy held in memory is sent from its bytes, any other from its file.
    const std::shared_ptr<QFile> file = copy->isInMemory() ? nullptr : copy->openForReading(&error);
    if (!file && !copy->isInMemory())
        co_return error;
    const qint64 size = copy->size();
    const QString &name = copy->name();
    QByteArray start = makeControlFrame(fileMessage(MessageType::fileStart, id, name, size, mimeType(name),
                                                    pending.isLivePhoto, pending.groupId, pending.groupPart,
                                                    pending.groupPartCount));
    QCoro::Task<SendResult> starting = sendFrame(connection, std::move(start));
    SendResult sent = co_await std::move(starting);
    if (sent)
        co_return sent->message;

    // A few frames stay queued on the connection so the link never idles;
    // each is still awaited, so what is queued stays bounded whatever the
    // file size. The connection reads their bytes from the copy as it
    // writes them, and only bytes the copy already holds are queued. The
    // offered size is what is sent.
    std::deque<std::pair<QCoro::Task<SendResult>, qint64>> inFlight; // sends and their byte counts
    qint64 sentBytes = 0;
    qint64 queued = 0;
    qint64 progressPublishedAt = std::numeric_limits<qint64>::min();
    while (queued < size || !inFlight.empty()) {
        if (const QString copyFailure = copy->failure(); !copyFailure.isEmpty())
            co_return failStream(self, connection, copyFailure);
        const qint64 count = qMin(fileChunkSize, size - queued);
        if (queued < size && qsizetype(inFlight.size()) < maxFramesInFlight
            && queued + count <= copy->copiedBytes()) {
            if (copy->isInMemory())
                inFlight.emplace_back(
                    sendFrame(connection, makeFileDataFrame(id, QByteArrayView(copy->bytes()).sliced(queued, count))),
                    count);
            else
                inFlight.emplace_back(sendFileDataFrame(connection, id, FileSpan{file, queued, count}), count);
            queued += count;
            continue;
        }
        if (inFlight.empty()) {
            // Everything copied so far is sent: wait for the copy.
            const QString copyFailure = copy->failure();
            if (copyFailure.isEmpty() && !copy->isFinished()) {
                QCoro::Task<> waiting = copy->waitForMoreThan(queued + count - 1, copyStallLimit);
                co_await std::move(waiting);
                if (!self)
                    co_return QString();
                if (queued + count <= copy->copiedBytes() || copy->isFinished())
                    continue;
            }
            co_return failStream(self, connection,
                                 copyFailure.isEmpty() ? localized(QStringLiteral("file_copy_stalled")) : copyFailure);
        }
        sent = co_await std::move(inFlight.front().first);
        if (sent)
            co_return sent->message;
        sentBytes += inFlight.front().second;
        inFlight.pop_front();
        if (!self)
            co_return QString();
        if (self->m_engine.progressDue(progressPublishedAt, sentBytes >= size))
            self->m_engine.updateTransferRecord(pending.transferID, streamProgress(sentBytes, size),
                                       TransferState::transferring());
    }
    // The last bytes may have been read while a lease was breaking: the
    // file is whole only once its copy is.
    if (!copy->isFinished()) {
        QCoro::Task<> settling = copy->waitForMoreThan(size, copyStallLimit);
        co_await std::move(settling);
        if (!self)
            co_return QString();
    }
    if (!copy->isFinished() || !copy->failure().isEmpty())
        co_return failStream(self, connection,
                             copy->isFinished() ? copy->failure() : localized(QStringLiteral("file_copy_stalled")));
    ControlMessage end;
    end.type = MessageType::fileEnd;
    end.transferId = id;
    QCoro::Task<SendResult> ending = sendFrame(connection, makeControlFrame(end));
    sent = co_await std::move(ending);
    if (sent)
        co_return sent->message;
    if (self) {
        self->m_engine.updateTransferRecord(pending.transferID, 1, TransferState::completed());
        self->m_engine.saveTransferHistory();
        self->m_engine.noteTransferCompleted(pending.connectionKey);
    }
    co_return QString();
}

} // namespace quillora
