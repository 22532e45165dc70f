// Offering files to peers and streaming them once accepted.
#include "engine/TransferManager.h"

#include "engine/FileNaming.h"
#include "engine/FileSystem.h"
#include "protocol/Frame.h"
#include "strings/LocalizedStrings.h"
#include "engine/OutgoingCopy.h"
#include "protocol/QuilloraError.h"
#include "protocol/TCPPeerConnection.h"

#include <QCoroFuture>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>

#include <csignal>
#include <deque>
#include <limits>
#include <unistd.h>

namespace quillora {
namespace {

// Offers files to connected peers and streams each one after its peer accepts. Every file and peer
// pair gets a transfer record whose id also names the transfer in the messages; sendOffer makes a
// private copy of the file, notes it in m_pendingOutgoing and sends the offer. The peer's answer
// takes that entry out again: a reject removes the copy and fails the record, an accept leads to
// streamFile, which sends a start message, the data frames and an end message. The copy keeps the
// transfer independent of the source path until the answer comes.
constexpr qint64 fileChunkSize = 65536;
// Data frames of one file queued on its connection at a time.
constexpr qsizetype maxFramesInFlight = 16;

// An empty file counts as fully sent, which also avoids a division by zero. With 65536 of 131072
// bytes sent the result is 0.5.
double streamProgress(qint64 sent, qint64 size)
{
    return size < 1 ? 1.0 : std::clamp(double(sent) / double(size), 0.0, 1.0);
}

// Thrown when the connection object is gone before a frame could be handed to it; sendOffer and
// streamFile catch it and put its text into the failed record.
QuilloraError connectionReleased()
{
    return QuilloraError(QuilloraError::appDomain, QuilloraError::ConnectionReleased,
                         localized(QStringLiteral("connection_released")));
}

QuilloraError fileError(const QString &description)
{
    return QuilloraError(QuilloraError::fileDomain, 0, description);
}

// Sends on a connection that may have gone away meanwhile.
QCoro::Task<> sendFrame(QPointer<TCPPeerConnection> connection, QByteArray frame)
{
    // The arguments are taken by value because a coroutine can outlive the caller's variables. The
    // guarded pointer is checked when the send starts, since the connection may have been
    // destroyed after the caller obtained it.
    if (!connection)
        throw connectionReleased();
    co_await connection->send(std::move(frame));
}

QCoro::Task<> sendFileDataFrame(QPointer<TCPPeerConnection> connection, QString transferId, FileSpan fileBytes)
{
    if (!connection)
        throw connectionReleased();
    // Only the start of the frame is built in memory. The file bytes travel as a span, so a queued
    // frame does not hold its chunk in a buffer here.
    QByteArray frameStart = makeFileDataFrameStart(transferId, qsizetype(fileBytes.length));
    co_await connection->send(std::move(frameStart), std::move(fileBytes));
}

// Gives an empty string for a path that ends in a slash, such as "/a/b/"; sendFileItems then falls
// back to the default file name.
QString lastPathComponent(const QUrl &url)
{
    return QFileInfo(url.path()).fileName();
}

// Builds both the offer and the start message, so the two describe a file with the same set of
// fields. The group values stay unset for a file that belongs to no group.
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

QList<QUuid> TransferManager::sendFiles(const QList<QUrl> &urls, const std::optional<QString> &toPeerID)
{
    QList<TransferFileItem> items;
    items.reserve(urls.size());
    for (const QUrl &url : urls) {
        TransferFileItem item;
        item.url = url;
        items.append(item);
    }
    return sendFileItems(items, toPeerID);
}

QList<QUuid> TransferManager::sendFileItems(const QList<TransferFileItem> &items, const std::optional<QString> &toPeerID)
{
    QList<TCPPeerConnection *> targets;
    for (const auto &[key, connection] : m_connections) {
        // A connection without a peer id has not been identified yet and is passed over. Without
        // toPeerID all identified peers are targets; with it, either the peer id or the connection
        // key may match.
        if (!connection->remotePeerID.isEmpty()
            && (!toPeerID || connection->remotePeerID == *toPeerID || key == *toPeerID))
            targets.append(connection);
    }
    if (targets.isEmpty()) {
        setLastError(localized(QStringLiteral("no_connected_devices")));
        return {};
    }

    QList<QUuid> recordIds;
    for (const TransferFileItem &item : items) {
        // Each pair of item and target is a transfer of its own, so 3 files for 2 peers give 6
        // records and 6 ids, ordered by item and then by target.
        for (TCPPeerConnection *target : targets) {
            TransferRecord record;
            record.id = QUuid::createUuid();
            if (item.displayName && !item.displayName->isEmpty())
                record.name = *item.displayName;
            else if (!lastPathComponent(item.url).isEmpty())
                record.name = lastPathComponent(item.url);
            else
                record.name = localized(QStringLiteral("default_file_name"));
            record.peerName = target->remoteName;
            record.direction = TransferDirection::sending;
            record.state = TransferState::waiting();
            record.startedAt = QDateTime::currentDateTimeUtc();
            record.groupId = item.groupId.value_or(QString());
            // The record points to the original file or the location handed in, not to the
            // temporary copy, which is deleted after the transfer.
            record.locationURL = item.locationURL.value_or(item.url);
            // No bookmarks here: only one handed in with the item is kept.
            record.locationBookmark = item.locationBookmark.value_or(QByteArray());
            record.photoAssetIdentifier = item.photoAssetIdentifier.value_or(QString());
            record.locationMimeType = item.locationMimeType.value_or(mimeType(record.name));
            addTransferRecord(record);
            recordIds.append(record.id);

            QPointer<TCPPeerConnection> connection(target);
            const QUuid transferID = record.id;
            // The offer starts from the event loop, so the caller already has the returned ids
            // when the first result of an offer is published.
            QMetaObject::invokeMethod(
                this,
                [this, item, connection, transferID] {
                    if (connection)
                        sendOffer(item, connection, transferID);
                },
                Qt::QueuedConnection);
        }
    }
    return recordIds;
}

QString TransferManager::outgoingFolder() const
{
    // The process id in the path keeps several running instances apart and lets
    // removeAbandonedOutgoingCopies tell whose copies are left over.
    return QDir(m_config.cacheFolder).filePath(QStringLiteral("outgoing/%1").arg(QCoreApplication::applicationPid()));
}

void TransferManager::removeAbandonedOutgoingCopies()
{
    // Copies live in a folder per process; one whose process is gone was
    // left by a crash.
    QDir outgoing(QDir(m_config.cacheFolder).filePath(QStringLiteral("outgoing")));
    const QStringList entries = outgoing.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // Signal 0 delivers nothing and only tests whether the process can be signalled. A folder
        // under this process's own id is removed too, as it can stem from an earlier process with
        // the same id; this must therefore run before the first copy is made.
        if (isPid && pid != QCoreApplication::applicationPid() && ::kill(pid_t(pid), 0) == 0)
            continue;
        QDir(outgoing.filePath(entry)).removeRecursively();
    }
}

// Limits how often progress is published. The caller keeps publishedAt for its transfer, and it is
// changed only when the answer is true. A finished transfer is always due, so the last step is not
// swallowed by the interval.
bool TransferManager::progressDue(qint64 &publishedAt, bool finished) const
{
    const qint64 now = m_clock.elapsed();
    // The smallest value means that nothing was published yet. It is tested before the subtraction
    // because subtracting it from the current time would overflow.
    if (!finished && publishedAt != std::numeric_limits<qint64>::min() && now - publishedAt < progressPublishIntervalMs)
        return false;
    publishedAt = now;
    return true;
}

void TransferManager::removeTemporaryCopy(const QString &path) const
{
    // Each copy has a folder of its own inside ours; nothing else is removed.
    const QString folder = QFileInfo(path).path();
    // Copies lie at outgoing/pid/uuid/name, so the folder two levels above the file must be this
    // process's own. A path from anywhere else fails the comparison and nothing is deleted.
    if (QDir::cleanPath(QFileInfo(folder).path()) == QDir::cleanPath(outgoingFolder()))
        QDir(folder).removeRecursively();
}

QCoro::Task<QString> TransferManager::makeTemporaryCopy(QUrl url)
{
    if (!url.isLocalFile())
        throw fileError(localized(QStringLiteral("file_location_unavailable")));
    const QString source = url.toLocalFile();
    QString name = QFileInfo(source).fileName();
    if (name.isEmpty())
        name = localized(QStringLiteral("default_file_name"));
    // A fresh folder for each copy lets two files with the same name coexist and keeps the file
    // name intact, which sendOffer later reads from the copy and sends to the peer.
    const QString folder = QDir(outgoingFolder()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QString error;
    if (!FileSystem::createFolder(folder, &error))
        throw fileError(error);
    const QString destination = QDir(folder).filePath(name);

    // There are three results: a method other than None means the destination exists, None with an
    // error text is a real failure, and None without one means the bytes must be copied instead.
    const OutgoingCopyMethod method = cloneOrLinkFile(source, destination, &error);
    if (method != OutgoingCopyMethod::None)
        co_return destination;
    if (!error.isEmpty()) {
        QDir(folder).removeRecursively();
        throw fileError(error);
    }
    // Another file system: copy the bytes without blocking the event loop.
    const auto copied = co_await QtConcurrent::run([source, destination] {
        QString copyError;
        return copyFileContents(source, destination, &copyError) ? QString() : copyError;
    });
    if (!copied.isEmpty()) {
        QDir(folder).removeRecursively();
        throw fileError(copied);
    }
    co_return destination;
}

QCoro::Task<> TransferManager::sendOffer(TransferFileItem item, QPointer<TCPPeerConnection> connection,
                                         QUuid transferID)
{
    QPointer<TransferManager> self(this);
    const QString id = uuidText(transferID);
    QString copy;
    QString failure;
    try {
        copy = co_await makeTemporaryCopy(item.url);
        if (!self) {
            removeTemporaryCopy(copy);
            co_return;
        }
        if (!connection)
            throw QuilloraError(QuilloraError::appDomain, QuilloraError::ConnectionReleased,
                                localized(QStringLiteral("connection_disconnected")));
        const qint64 size = FileSystem::fileSize(copy).value_or(0);
        const QString name = QFileInfo(copy).fileName();
        // The entry is stored before the offer is sent, so an answer that arrives while the send
        // is still awaited already finds it. The connection key kept here decides later who may
        // answer.
        m_pendingOutgoing[id] = PendingOutgoing{QUrl::fromLocalFile(copy), connection->key(), transferID,
                                                item.groupId, item.groupPart, item.groupPartCount, item.isLivePhoto};
        const ControlMessage offer = fileMessage(MessageType::fileOffer, id, name, size, mimeType(name),
                                                 item.isLivePhoto, item.groupId, item.groupPart, item.groupPartCount);
        co_await sendFrame(connection, makeControlFrame(offer));
        co_return;
    } catch (const QuilloraError &error) {
        failure = error.localizedDescription();
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (!copy.isEmpty())
        removeTemporaryCopy(copy);
    if (!self)
        co_return;
    // Reached only after a failure. Dropping the entry means a late answer to this offer finds
    // nothing and is ignored. The record is checked first because it may have been removed in the
    // meantime.
    m_pendingOutgoing.erase(id);
    if (hasTransferRecord(transferID)) {
        updateTransferRecord(transferID, 0, TransferState::failed(failure));
        saveTransferHistory();
    }
    setLastError(localizedFormat(QStringLiteral("send_file_request_failed_format"), failure));
}

void TransferManager::handleFileAccept(const QString &transferId, TCPPeerConnection *connection)
{
    const auto entry = m_pendingOutgoing.find(transferId);
    // Only the peer the file was offered to may answer for it.
    if (entry == m_pendingOutgoing.end() || entry->second.connectionKey != connection->key())
        return;
    // The entry is copied before it is erased, since erasing invalidates the iterator. Taking it
    // out also means a second accept for the same transfer does not start another stream.
    const PendingOutgoing pending = entry->second;
    m_pendingOutgoing.erase(entry);
    QPointer<TCPPeerConnection> target(connectionFor(pending.connectionKey));
    if (!target)
        return;
    QMetaObject::invokeMethod(this, [this, pending, target] { streamFile(pending, target); }, Qt::QueuedConnection);
}

void TransferManager::handleFileReject(const QString &transferId, TCPPeerConnection *connection)
{
    const auto entry = m_pendingOutgoing.find(transferId);
    // An unknown transfer, or an answer from a connection other than the one that got the offer,
    // changes nothing.
    if (entry == m_pendingOutgoing.end() || entry->second.connectionKey != connection->key())
        return;
    const PendingOutgoing pending = entry->second;
    m_pendingOutgoing.erase(entry);
    removeTemporaryCopy(pending.temporaryURL.toLocalFile());
    if (hasTransferRecord(pending.transferID)) {
        updateTransferRecord(pending.transferID, 0, TransferState::failed(localized(QStringLiteral("peer_rejected_file"))));
        saveTransferHistory();
    }
}

QCoro::Task<> TransferManager::streamFile(PendingOutgoing pending, QPointer<TCPPeerConnection> connection)
{
    QPointer<TransferManager> self(this);
    const QString id = uuidText(pending.transferID);
    const QString path = pending.temporaryURL.toLocalFile();
    QString failure;
    {
        // The inner block ends the lifetime of the file handle and the queued sends held here
        // before the copy is removed below.
        std::shared_ptr<QFile> file;
        try {
            QString error;
            file = FileSystem::openForReading(path, &error);
            if (!file)
                throw fileError(error);
            const qint64 size = FileSystem::fileSize(path).value_or(0);
            const QString name = QFileInfo(path).fileName();
            co_await sendFrame(connection,
                               makeControlFrame(fileMessage(MessageType::fileStart, id, name, size, mimeType(name),
                                                            pending.isLivePhoto, pending.groupId, pending.groupPart,
                                                            pending.groupPartCount)));
            // A few frames stay queued on the connection so the link never
            // idles; each is still awaited, so what is queued stays bounded
            // whatever the file size. The connection reads their bytes from
            // the file as it writes them. The offered size is what is sent.
            std::deque<std::pair<QCoro::Task<>, qint64>> inFlight; // sends and their byte counts
            qint64 sent = 0;
            qint64 queued = 0;
            qint64 progressPublishedAt = std::numeric_limits<qint64>::min();
            while (queued < size || !inFlight.empty()) {
                // Fills the queue first and awaits only when it is full or everything is queued.
                // At 16 frames of 65536 bytes at most 1 MiB is queued. A file of 150000 bytes goes
                // out as 65536, 65536 and 18928; an empty one skips the loop and sends only start
                // and end.
                if (queued < size && qsizetype(inFlight.size()) < maxFramesInFlight) {
                    const qint64 count = qMin(fileChunkSize, size - queued);
                    inFlight.emplace_back(sendFileDataFrame(connection, id, FileSpan{file, queued, count}), count);
                    queued += count;
                    continue;
                }
                // The oldest send is awaited first, so sent grows in file order and counts only
                // frames whose send has finished, while queued runs ahead of it.
                co_await std::move(inFlight.front().first);
                sent += inFlight.front().second;
                inFlight.pop_front();
                if (!self)
                    break;
                if (progressDue(progressPublishedAt, sent >= size))
                    updateTransferRecord(pending.transferID, streamProgress(sent, size), TransferState::transferring());
            }
            if (self) {
                ControlMessage end;
                end.type = MessageType::fileEnd;
                end.transferId = id;
                co_await sendFrame(connection, makeControlFrame(end));
                // The manager may have been destroyed during the last await, so it is checked
                // again before the record is touched.
                if (self) {
                    updateTransferRecord(pending.transferID, 1, TransferState::completed());
                    saveTransferHistory();
                }
            }
        } catch (const QuilloraError &error) {
            failure = error.localizedDescription();
        } catch (const std::exception &error) {
            failure = QString::fromLocal8Bit(error.what());
        }
    }
    removeTemporaryCopy(path);
    if (!failure.isEmpty() && self && hasTransferRecord(pending.transferID)) {
        updateTransferRecord(pending.transferID, 0, TransferState::failed(failure));
        saveTransferHistory();
    }
}

} // namespace quillora
