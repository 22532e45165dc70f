// Every connection's road: set up and started, hello sent when ready, the
// peer's hello identifies it, frames are dispatched, and when it ends all
// that depended on it is failed.
#include "engine/TransferManager.h"

#include "engine/FileSystem.h"
#include "protocol/Frame.h"
#include "strings/LocalizedStrings.h"
#include "protocol/TCPPeerConnection.h"

#include <QTimer>

namespace quillora {

TCPPeerConnection *TransferManager::connectionFor(const QString &key) const
{
    const auto entry = m_connections.find(key);
    return entry == m_connections.end() ? nullptr : entry->second;
}

void TransferManager::setUpConnection(TCPPeerConnection *connection, const QString &key)
{
    // Ready and closed become tasks on the event loop, so their handlers
    // never run inside the connection's own socket handling. Frames are
    // handled at once: the connection allows its owner to close it from
    // there, and a task per frame would cost more than the frame's work.
    // Frames still come before the close report, whose task runs later. A
    // callback whose manager is gone does nothing, and one from a connection
    // that no longer holds its key finds no entry.
    QPointer<TCPPeerConnection> source(connection);
    QPointer<TransferManager> self(this);
    // Until the peer says who it is, only a frame the size of a hello.
    connection->setMaxReceivedPayloadLength(maxFramePayloadLengthBeforeHello);
    connection->start(
        [this, key] { QMetaObject::invokeMethod(this, [this, key] { sendHello(key); }, Qt::QueuedConnection); },
        [self, key, source](std::span<const QByteArrayView> payloads) {
            if (self)
                self->handleFrames(payloads, key, source.data());
        },
        [this, key, source](const QString &reason) {
            QMetaObject::invokeMethod(
                this, [this, key, source, reason] { handleConnectionClosed(key, reason, source.data()); },
                Qt::QueuedConnection);
        });
}

void TransferManager::sendHello(const QString &key)
{
    TCPPeerConnection *connection = connectionFor(key);
    if (!connection)
        return;
    ControlMessage hello;
    hello.type = MessageType::hello;
    hello.peerId = m_localServiceName;
    hello.peerName = m_displayName;
    sendHelloTask(this, connection, key, makeControlFrame(hello));
}

QCoro::Task<> TransferManager::sendHelloTask(QPointer<TransferManager> self, QPointer<TCPPeerConnection> connection,
                                             QString key, QByteArray frame)
{
    if (!connection)
        co_return;
    QCoro::Task<SendResult> sending = connection->send(std::move(frame));
    const SendResult failure = co_await std::move(sending);
    if (!failure || !self || !connection)
        co_return;
    self->closeConnection(key, localizedFormat(QStringLiteral("connection_initialization_failed_format"),
                                               failure->message),
                          true);
}

void TransferManager::handleFrames(std::span<const QByteArrayView> payloads, const QString &key,
                                   TCPPeerConnection *source)
{
    TCPPeerConnection *connection = connectionFor(key);
    if (!connection || connection != source || payloads.empty() || payloads.front().isEmpty())
        return;
    // A run of several payloads is always file data of one transfer.
    const QByteArrayView payload = payloads.front();
    switch (static_cast<quint8>(payload.at(0))) {
    case quint8(FrameKind::FileData):
        handleFileData(payloads, connection);
        break;
    case quint8(FrameKind::Control): {
        QString error;
        const auto message = ControlMessage::fromJson(payload.sliced(1), &error);
        if (!message) {
            closeConnection(key, localizedFormat(QStringLiteral("invalid_control_message_format"), error), true);
            return;
        }
        handleControlMessage(*message, connection);
        break;
    }
    default:
        break;
    }
}

void TransferManager::handleHello(const ControlMessage &message, TCPPeerConnection *connection)
{
    const QString peerID = message.peerId.value_or(connection->key());
    const QString peerName = message.peerName.value_or(localized(QStringLiteral("nearby_device_fallback")));
    if (!connection->remotePeerID.isEmpty()) {
        // A connection has one identity: else one connection could list any
        // number of devices, all shown as connected.
        if (connection->remotePeerID != peerID)
            closeConnection(connection->key(), localized(QStringLiteral("peer_identity_changed")), true);
        return;
    }
    connection->setMaxReceivedPayloadLength(maxFramePayloadLength);

    // Of two connections between the same machines, the one whose hello
    // arrives last survives.
    for (auto entry = m_connections.begin(); entry != m_connections.end(); ++entry) {
        TCPPeerConnection *other = entry->second;
        if (other != connection && (entry->first == peerID || other->remotePeerID == peerID)) {
            m_connections.erase(entry);
            other->cancel();
            break;
        }
    }

    connection->remotePeerID = peerID;
    connection->remoteName = peerName;
    const bool listedUnderKey = std::any_of(m_nearbyPeers.cbegin(), m_nearbyPeers.cend(),
                                            [&](const PeerInfo &peer) { return peer.id == connection->key(); });
    connection->peerListID = listedUnderKey ? connection->key() : peerID;
    if (connection->peerListID != peerID)
        removePeer(peerID);
    upsertPeer(connection->peerListID, peerName, PeerConnectionState::connected);
    updateConnectionMessage();
    noteHello(connection);
}

void TransferManager::startConnectionTimeout(const DiscoveredService &service, TCPPeerConnection *connection)
{
    QPointer<TCPPeerConnection> watched(connection);
    const QString serviceId = service.id;
    QTimer::singleShot(m_config.helloTimeout, this, [this, watched, serviceId] {
        TCPPeerConnection *current = connectionFor(serviceId);
        // The attempt may have ended already without an answer from any
        // host; its row waited for this moment.
        const bool unanswered = !current && peerState(serviceId) == PeerConnectionState::connecting
                                && !hasConnectionForPeer(serviceId);
        if (!unanswered && (!watched || current != watched.data() || !watched->remotePeerID.isEmpty()))
            return;
        if (!m_networkIsolationHintShown) {
            m_networkIsolationHintShown = true;
            publish(m_networkIsolationSuspected, true, &TransferManager::networkIsolationSuspectedChanged);
        }
        if (unanswered)
            return;
        closeConnection(serviceId, localized(QStringLiteral("connection_timeout")), false);
    });
}

void TransferManager::startHelloDeadline(TCPPeerConnection *connection)
{
    // A connection that never says hello would hold its descriptor and
    // buffers for good. The timer goes with the connection.
    const QString key = connection->key();
    QTimer::singleShot(m_config.helloTimeout, connection, [this, connection, key] {
        if (connectionFor(key) == connection && connection->remotePeerID.isEmpty())
            closeConnection(key, localized(QStringLiteral("connection_timeout")), false);
    });
}

void TransferManager::closeConnection(const QString &key, const QString &message, bool showError)
{
    TCPPeerConnection *connection = connectionFor(key);
    const QString remotePeerID = connection ? connection->remotePeerID : QString();
    const QString peerListID = connection ? connection->peerListID : QString();
    failTransfers(key, message);
    m_connections.erase(key);
    if (connection)
        connection->cancel();
    if (!peerListID.isEmpty())
        setPeerState(peerListID, PeerConnectionState::discovered);
    else if (!remotePeerID.isEmpty())
        setPeerState(remotePeerID, PeerConnectionState::discovered);
    updateConnectionMessage();
    if (showError)
        setLastError(message);
}

void TransferManager::handleConnectionClosed(const QString &key, const QString &reason, TCPPeerConnection *source)
{
    TCPPeerConnection *connection = connectionFor(key);
    // Every connection reports its close exactly once; it is done with then.
    disposeConnection(source);
    if (connection && connection != source) {
        // The key already belongs to a newer connection to the same peer;
        // this late report must not tear that one down.
        return;
    }

    const QString message = reason.isEmpty() ? localized(QStringLiteral("connection_disconnected")) : reason;
    failTransfers(key, message);
    m_connections.erase(key);
    if (connection && !connection->peerListID.isEmpty()) {
        setPeerState(connection->peerListID, PeerConnectionState::discovered);
    } else if (connection && !connection->remotePeerID.isEmpty()) {
        setPeerState(connection->remotePeerID, PeerConnectionState::discovered);
    } else if (connection && noteDialClosed(key, reason)) {
        // A dial by address that failed: no discovered service refused us.
    } else if (connection && !key.startsWith(QLatin1String("incoming-")) && !connection->didBecomeReady()
               && !connection->wasRefused()) {
        // No host answered at all (a firewall, another subnet): the row
        // stays "connecting" until the hello timeout gives up on it.
    } else if (connection && !key.startsWith(QLatin1String("incoming-"))) {
        // An outgoing connection that ended before any hello: the peer
        // refused us. Leave it alone for a while.
        noteRefusal(key);
    }
    updateConnectionMessage();
    if (m_isRunning && !reason.isEmpty() && connection && !connection->remotePeerID.isEmpty())
        setLastError(localizedFormat(QStringLiteral("connection_closed_detail_format"), reason));
}

void TransferManager::disposeConnection(TCPPeerConnection *connection)
{
    if (connection)
        connection->deleteLater();
}

void TransferManager::failTransfers(const QString &connectionKey, const QString &message)
{
    failIncomingTransfers(connectionKey, message);
    failPendingLivePhotoParts(connectionKey, message);

    for (auto entry = m_pendingOutgoing.begin(); entry != m_pendingOutgoing.end();) {
        if (entry->second.connectionKey != connectionKey) {
            ++entry;
            continue;
        }
        const PendingOutgoing pending = entry->second;
        entry = m_pendingOutgoing.erase(entry);
        removeTemporaryCopy(pending.temporaryURL.toLocalFile());
        failRecord(pending.transferID, message);
    }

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
    std::erase_if(m_acceptedTransferIDs, [&](const auto &entry) { return entry.second == connectionKey; });
    m_pendingOfferCounts.erase(connectionKey);
}

void TransferManager::failIncomingTransfers(const QString &connectionKey, const QString &message)
{
    QList<std::shared_ptr<IncomingTransfer>> failing;
    for (const auto &[id, transfer] : m_incomingTransfers) {
        if (transfer->connectionKey == connectionKey)
            failing.append(transfer);
    }
    for (const auto &transfer : failing) {
        m_incomingTransfers.erase(transfer->id);
        if (transfer->file)
            transfer->file->close();
        FileSystem::removeItem(transfer->fileURL.toLocalFile());
        failRecord(transfer->transferRecordID, message);
    }
}

void TransferManager::publishOffer(const QString &offerId)
{
    const auto stored = m_incomingOffers.find(offerId);
    const bool visible = stored != m_incomingOffers.end()
                         && (!stored->second.isLivePhoto
                             || stored->second.transferIds.size() >= stored->second.groupPartCount);
    // Offers are few per connection, so finding one by id stays cheap.
    const auto listed = std::find_if(m_incomingFileOffers.begin(), m_incomingFileOffers.end(),
                                     [&](const IncomingFileOffer &offer) { return offer.id == offerId; });
    if (!visible) {
        if (listed == m_incomingFileOffers.end())
            return;
        m_incomingFileOffers.erase(listed);
        Q_EMIT offerRemoved(offerId);
    } else if (listed == m_incomingFileOffers.end()) {
        m_incomingFileOffers.append(stored->second);
        Q_EMIT offerAdded(stored->second);
    } else {
        if (*listed == stored->second)
            return;
        *listed = stored->second;
        Q_EMIT offerChanged(*listed);
    }
    Q_EMIT incomingFileOffersChanged();
}

void TransferManager::clearOffers()
{
    while (!m_incomingFileOffers.isEmpty()) {
        const QString offerId = m_incomingFileOffers.takeLast().id;
        Q_EMIT offerRemoved(offerId);
        Q_EMIT incomingFileOffersChanged();
    }
}

} // namespace quillora
