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

constexpr qint64 fileChunkSize = 65536;
// Data frames of one file queued on its connection at a time.
constexpr qsizetype maxFramesInFlight = 16;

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
    QString path;
    QString error;
};

// Each copy has a folder of its own inside the outgoing folder; nothing
// else is removed.
void removeCopy(const QString &path, const QString &outgoingFolder)
{
    if (path.isEmpty())
        return;
    const QString folder = QFileInfo(path).path();
    if (QDir::cleanPath(QFileInfo(folder).path()) == QDir::cleanPath(outgoingFolder))
        QDir(folder).removeRecursively();
}

// Only file work, no engine state: the copy is a snapshot of the file as it
// is now, so the peer gets what was offered whatever happens to the file
// later. A reflink where the file system has one, else a copy of the bytes
// off the main thread.
QCoro::Task<TemporaryCopy> makeTemporaryCopy(QUrl url, QString outgoingFolder)
{
    if (!url.isLocalFile())
        co_return TemporaryCopy{{}, localized(QStringLiteral("file_location_unavailable"))};
    const QString source = url.toLocalFile();
    QString name = QFileInfo(source).fileName();
    if (name.isEmpty())
        name = localized(QStringLiteral("default_file_name"));
    const QString folder =
        QDir(outgoingFolder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QString error;
    if (!FileSystem::createFolder(folder, &error))
        co_return TemporaryCopy{{}, error};
    const QString destination = QDir(folder).filePath(name);

    if (cloneFile(source, destination, &error))
        co_return TemporaryCopy{destination, {}};
    if (!error.isEmpty()) {
        QDir(folder).removeRecursively();
        co_return TemporaryCopy{{}, error};
    }
    // Made in statements of their own: GCC 12 destroys a temporary made
    // inside a co_await expression twice.
    const auto copyBytes = [source, destination] {
        QString failure;
        return copyFileContents(source, destination, &failure) ? QString() : failure;
    };
    QFuture<QString> copying = QtConcurrent::run(copyBytes);
    const QString copyError = co_await copying;
    if (!copyError.isEmpty()) {
        QDir(folder).removeRecursively();
        co_return TemporaryCopy{{}, copyError};
    }
    co_return TemporaryCopy{destination, {}};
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
{
}

QList<QUuid> OutgoingTransfers::sendFileItems(const QList<TransferFileItem> &items, const QList<Target> &targets)
{
    QList<QUuid> recordIds;
    for (const TransferFileItem &item : items) {
        for (const Target &target : targets) {
            TransferRecord record;
            record.id = QUuid::createUuid();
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

            QPointer<TCPPeerConnection> connection(target.connection);
            const QUuid transferID = record.id;
            QMetaObject::invokeMethod(
                this,
                [this, item, connection, transferID] {
                    if (connection)
                        sendOffer(this, item, connection, transferID);
                },
                Qt::QueuedConnection);
        }
    }
    return recordIds;
}

QString OutgoingTransfers::outgoingFolder() const
{
    return QDir(m_config.cacheFolder).filePath(QStringLiteral("outgoing/%1").arg(QCoreApplication::applicationPid()));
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
        if (isPid && pid != QCoreApplication::applicationPid() && ::kill(pid_t(pid), 0) == 0)
            continue;
        QDir(outgoing.filePath(entry)).removeRecursively();
    }
}

void OutgoingTransfers::removeTemporaryCopy(const QString &path) const
{
    removeCopy(path, outgoingFolder());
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
        removeTemporaryCopy(pending.temporaryURL.toLocalFile());
        m_engine.failRecord(pending.transferID, message);
    }
}

void OutgoingTransfers::stop()
{
    const auto pending = std::exchange(m_pendingOutgoing, {});
    for (const auto &[id, outgoing] : pending)
        removeTemporaryCopy(outgoing.temporaryURL.toLocalFile());
}

QCoro::Task<> OutgoingTransfers::sendOffer(QPointer<OutgoingTransfers> self, TransferFileItem item,
                                         QPointer<TCPPeerConnection> connection, QUuid transferID)
{
    if (!self)
        co_return;
    const QString outgoing = self->outgoingFolder();
    const QString id = uuidText(transferID);
    QCoro::Task<TemporaryCopy> copying = makeTemporaryCopy(item.url, outgoing);
    const TemporaryCopy copy = co_await std::move(copying);
    if (!self) {
        removeCopy(copy.path, outgoing);
        co_return;
    }
    QString failure = copy.error;
    if (failure.isEmpty() && !connection)
        failure = localized(QStringLiteral("connection_disconnected"));
    const std::optional<qint64> size = failure.isEmpty() ? FileSystem::fileSize(copy.path) : std::nullopt;
    if (failure.isEmpty() && !size)
        failure = localized(QStringLiteral("file_location_unavailable"));
    if (failure.isEmpty()) {
        const QString name = QFileInfo(copy.path).fileName();
        self->m_pendingOutgoing[id] = PendingOutgoing{QUrl::fromLocalFile(copy.path), connection->key(), transferID,
                                                      item.groupId, item.groupPart, item.groupPartCount,
                                                      item.isLivePhoto};
        const ControlMessage offer = fileMessage(MessageType::fileOffer, id, name, *size, mimeType(name),
                                                 item.isLivePhoto, item.groupId, item.groupPart, item.groupPartCount);
        QCoro::Task<SendResult> sending = sendFrame(connection, makeControlFrame(offer));
        const SendResult sent = co_await std::move(sending);
        if (!sent)
            co_return;
        failure = sent->message;
    }
    removeCopy(copy.path, outgoing);
    if (!self)
        co_return;
    self->m_pendingOutgoing.erase(id);
    self->m_engine.failRecord(transferID, failure);
    self->m_engine.setLastError(localizedFormat(QStringLiteral("send_file_request_failed_format"), failure));
}

void OutgoingTransfers::handleFileAccept(const QString &transferId, TCPPeerConnection *connection)
{
    const auto entry = m_pendingOutgoing.find(transferId);
    // Only the peer the file was offered to may answer for it.
    if (entry == m_pendingOutgoing.end() || entry->second.connectionKey != connection->key())
        return;
    const PendingOutgoing pending = entry->second;
    m_pendingOutgoing.erase(entry);
    QPointer<TCPPeerConnection> target(m_engine.connectionFor(pending.connectionKey));
    if (!target)
        return;
    QMetaObject::invokeMethod(this, [this, pending, target] { streamFile(this, pending, target); },
                              Qt::QueuedConnection);
}

void OutgoingTransfers::handleFileReject(const QString &transferId, TCPPeerConnection *connection)
{
    const auto entry = m_pendingOutgoing.find(transferId);
    if (entry == m_pendingOutgoing.end() || entry->second.connectionKey != connection->key())
        return;
    const PendingOutgoing pending = entry->second;
    m_pendingOutgoing.erase(entry);
    removeTemporaryCopy(pending.temporaryURL.toLocalFile());
    m_engine.failRecord(pending.transferID, localized(QStringLiteral("peer_rejected_file")));
}

QCoro::Task<> OutgoingTransfers::streamFile(QPointer<OutgoingTransfers> self, PendingOutgoing pending,
                                          QPointer<TCPPeerConnection> connection)
{
    if (!self)
        co_return;
    const QString outgoing = self->outgoingFolder();
    const QString path = pending.temporaryURL.toLocalFile();
    QCoro::Task<QString> streaming = streamFileFrames(self, pending, connection);
    const QString failure = co_await std::move(streaming);
    removeCopy(path, outgoing);
    if (!failure.isEmpty() && self)
        self->m_engine.failRecord(pending.transferID, failure);
}

QCoro::Task<QString> OutgoingTransfers::streamFileFrames(QPointer<OutgoingTransfers> self, PendingOutgoing pending,
                                                       QPointer<TCPPeerConnection> connection)
{
    const QString id = uuidText(pending.transferID);
    const QString path = pending.temporaryURL.toLocalFile();
    QString error;
    const std::shared_ptr<QFile> file = FileSystem::openForReading(path, &error);
    if (!file)
        co_return error;
    const std::optional<qint64> size = FileSystem::fileSize(path);
    if (!size)
        co_return localized(QStringLiteral("file_location_unavailable"));
    const QString name = QFileInfo(path).fileName();
    QByteArray start = makeControlFrame(fileMessage(MessageType::fileStart, id, name, *size, mimeType(name),
                                                    pending.isLivePhoto, pending.groupId, pending.groupPart,
                                                    pending.groupPartCount));
    QCoro::Task<SendResult> starting = sendFrame(connection, std::move(start));
    SendResult sent = co_await std::move(starting);
    if (sent)
        co_return sent->message;

    // A few frames stay queued on the connection so the link never idles;
    // each is still awaited, so what is queued stays bounded whatever the
    // file size. The connection reads their bytes from the file as it
    // writes them. The offered size is what is sent.
    std::deque<std::pair<QCoro::Task<SendResult>, qint64>> inFlight; // sends and their byte counts
    qint64 sentBytes = 0;
    qint64 queued = 0;
    qint64 progressPublishedAt = std::numeric_limits<qint64>::min();
    while (queued < *size || !inFlight.empty()) {
        if (queued < *size && qsizetype(inFlight.size()) < maxFramesInFlight) {
            const qint64 count = qMin(fileChunkSize, *size - queued);
            inFlight.emplace_back(sendFileDataFrame(connection, id, FileSpan{file, queued, count}), count);
            queued += count;
            continue;
        }
        sent = co_await std::move(inFlight.front().first);
        if (sent)
            co_return sent->message;
        sentBytes += inFlight.front().second;
        inFlight.pop_front();
        if (!self)
            co_return QString();
        if (self->m_engine.progressDue(progressPublishedAt, sentBytes >= *size))
            self->m_engine.updateTransferRecord(pending.transferID, streamProgress(sentBytes, *size),
                                       TransferState::transferring());
    }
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
    }
    co_return QString();
}

} // namespace quillora
