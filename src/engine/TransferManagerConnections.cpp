// Every connection's road: set up and started, hello sent when ready, the
// peer's hello identifies it, frames are dispatched, and when it ends all
// that depended on it is failed.
#include "engine/TransferManager.h"

#include "engine/FileSystem.h"
#include "protocol/Frame.h"
#include "protocol/ReceiveBudget.h"
#include "strings/LocalizedStrings.h"
#include "protocol/TCPPeerConnection.h"

#include <QTimer>

namespace quillora {

TCPPeerConnection *TransferManager::connectionFor(const QString &key) const
{
    const ConnectionEntry *entry = entryFor(key);
    return entry ? entry->connection : nullptr;
}

ConnectionEntry *TransferManager::entryFor(const QString &key)
{
    const auto entry = m_connections.find(key);
    return entry == m_connections.end() ? nullptr : &entry->second;
}

const ConnectionEntry *TransferManager::entryFor(const QString &key) const
{
    const auto entry = m_connections.find(key);
    return entry == m_connections.end() ? nullptr : &entry->second;
}

bool TransferManager::awaitsHello(const QString &key, const TCPPeerConnection *connection) const
{
    const ConnectionEntry *entry = entryFor(key);
    return entry && entry->connection == connection && !entry->saidHello();
}

QString TransferManager::peerName(const QString &connectionKey) const
{
    const ConnectionEntry *entry = entryFor(connectionKey);
    return entry ? entry->remoteName() : localized(QStringLiteral("nearby_device_fallback"));
}

void TransferManager::openConnection(const QString &key, const PeerEndpoint &endpoint)
{
    auto *connection = new TCPPeerConnection(key, endpoint, this);
    addConnection(connection);
    setUpConnection(connection, key);
}

ConnectionEntry &TransferManager::addConnection(TCPPeerConnection *connection)
{
    // A check runs over one connection: a new one under the key ends it.
    endVerification(connection->key(), VerificationExchange::Failure::connectionClosed);
    ConnectionEntry &entry = m_connections[connection->key()];
    entry = ConnectionEntry{connection, PeerSession(connection, localized(QStringLiteral("nearby_device_fallback"))), {}};
    return entry;
}

void TransferManager::setUpConnection(TCPPeerConnection *connection, const QString &key)
{
    // Closed becomes a task on the event loop, so its handler never runs
    // inside the connection's own socket handling; ready only queues the
    // hello, which is written from the event loop. Frames are
    // handled at once: the connection allows its owner to close it from
    // there, and a task per frame would cost more than the frame's work.
    // Frames still come before the close report, whose task runs later. A
    // callback whose manager is gone does nothing, and one from a connection
    // that no longer holds its key finds no entry.
    QPointer<TCPPeerConnection> source(connection);
    QPointer<TransferManager> self(this);
    // Partial frames of all connections share one budget of memory.
    if (!m_receiveBudget)
        m_receiveBudget = std::make_shared<ReceiveBudget>();
    connection->setReceiveBudget(m_receiveBudget);
    connection->setFrameStallTimeout(m_config.frameStallTimeout);
    connection->setEncryptedHandler([self, key, source] {
        if (self)
            self->sendIdentity(key);
    });
    // The hello is queued at once: a peer's hello read in the same pass
    // may start the handshake, and ours must be on the wire before it.
    connection->start(
        [self, key] {
            if (self)
                self->sendHello(key);
        },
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
    hello.peerName = m_announcedName;
    // Devices that can encrypt say so; peers that cannot ignore the key.
    const bool offersEncryption = m_tlsContext != nullptr && m_config.offerEncryption;
    if (offersEncryption)
        hello.sec = 1;
    QByteArray frame = makeControlFrame(hello);
    if (ConnectionEntry *entry = entryFor(key))
        entry->session.setLocalHello(frame, offersEncryption);
    sendHelloTask(this, connection, key, std::move(frame));
}

QCoro::Task<> TransferManager::sendHelloTask(QPointer<TransferManager> self, QPointer<TCPPeerConnection> connection,
                                             QString key, QByteArray frame)
{
    if (!connection)
        co_return;
    QCoro::Task<SendResult> sending = connection->send(std::move(frame));
    const SendResult failure = co_await std::move(sending);
    // A connection the engine already closed (and said why) is not closed again.
    if (!failure || !self || !connection || self->connectionFor(key) != connection)
        co_return;
    self->closeConnection(key, localizedFormat(QStringLiteral("connection_initialization_failed_format"),
                                               failure->message),
                          true);
}

void TransferManager::handleFrames(std::span<const QByteArrayView> payloads, const QString &key,
                                   TCPPeerConnection *source)
{
    ConnectionEntry *entry = entryFor(key);
    if (!entry || entry->connection != source)
        return;
    // The session decides what of the peer the engine sees: nothing before
    // its hello, then its messages and file data.
    TCPPeerConnection *connection = entry->connection;
    const SessionStep step = entry->session.receive(payloads);
    switch (step.kind) {
    case SessionStep::Kind::Ignore:
        break;
    case SessionStep::Kind::Close:
        closeConnection(key, step.reason, step.showError);
        break;
    case SessionStep::Kind::Upgrade:
        // The opener of the TCP connection is the TLS client.
        connection->startEncryption(m_tlsContext);
        break;
    case SessionStep::Kind::Identified:
        handleIdentified(connection);
        break;
    case SessionStep::Kind::Message:
        handleControlMessage(*step.message, connection);
        break;
    case SessionStep::Kind::FileData:
        m_incoming.handleFileData(payloads, connection);
        break;
    }
}

void TransferManager::handleIdentified(TCPPeerConnection *connection)
{
    const QString key = connection->key();
    // A device pinned once is held to its key and to encryption; nothing
    // of a refused one reaches further.
    if (!admitByPin(key))
        return;
    ConnectionEntry *current = entryFor(key);
    const QString peerID = current->remotePeerID();
    const QString peerName = current->remoteName();

    // Of two connections between the same machines, the one whose hello
    // arrives last survives; but one that is not authenticated never
    // displaces one that is.
    for (auto entry = m_connections.begin(); entry != m_connections.end(); ++entry) {
        TCPPeerConnection *other = entry->second.connection;
        if (other != connection && (entry->first == peerID || entry->second.remotePeerID() == peerID)) {
            if (entry->second.session.isAuthenticated() && !current->session.isAuthenticated()) {
                closeConnection(key, localized(QStringLiteral("peer_duplicate_unauthenticated")), false);
                return;
            }
            m_connections.erase(entry);
            other->cancel();
            break;
        }
    }
    // Erasing another entry leaves this one where it is.
    if (!m_admission.admitIdentified(key, connection->peerAddress(), admissionCheck())) {
        closeConnection(key, localized(QStringLiteral("too_many_connections")), false);
        return;
    }

    const bool listedUnderKey = std::any_of(m_nearbyPeers.cbegin(), m_nearbyPeers.cend(),
                                            [&](const PeerInfo &peer) { return peer.id == key; });
    current->peerListID = listedUnderKey ? key : peerID;
    // A copy: what follows reports outward, and a listener may close the connection.
    const ConnectionEntry identified = *current;
    if (identified.peerListID != peerID)
        removePeer(peerID);
    upsertPeer(identified.peerListID, peerName, PeerConnectionState::connected);
    updateConnectionMessage();
    m_dialer->noteHello(identified);
}

void TransferManager::noteTransferCompleted(const QString &connectionKey)
{
    if (const ConnectionEntry *entry = entryFor(connectionKey))
        m_dialer->noteTransferCompleted(*entry);
}

SessionAdmission::IsCurrent TransferManager::admissionCheck() const
{
    return [this](const QString &key, bool identified) {
        const ConnectionEntry *entry = entryFor(key);
        return entry && entry->saidHello() == identified;
    };
}

void TransferManager::startConnectionTimeout(const DiscoveredService &service, TCPPeerConnection *connection)
{
    QPointer<TCPPeerConnection> watched(connection);
    const QString serviceId = service.id;
    QTimer::singleShot(m_config.helloTimeout, this, [this, watched, serviceId] {
        const ConnectionEntry *current = entryFor(serviceId);
        // The attempt may have ended already without an answer from any
        // host; its row waited for this moment.
        const bool unanswered = !current && peerState(serviceId) == PeerConnectionState::connecting
                                && !hasConnectionForPeer(serviceId);
        if (!unanswered && (!watched || !awaitsHello(serviceId, watched.data())))
            return;
        if (!m_networkIsolationHintShown) {
            m_networkIsolationHintShown = true;
            publish(m_networkIsolationSuspected, true, &TransferManager::networkIsolationSuspectedChanged);
        }
        const QString reason = notAnsweringReason(serviceId, watched.data());
        if (!unanswered)
            closeConnection(serviceId, localized(QStringLiteral("connection_timeout")), false);
        m_dialer->noteServiceUnanswered(serviceId, reason);
    });
}

void TransferManager::startHelloDeadline(TCPPeerConnection *connection)
{
    // A connection that never says hello would hold its descriptor and
    // buffers for good. The timer goes with the connection.
    const QString key = connection->key();
    QTimer::singleShot(m_config.helloTimeout, connection, [this, connection, key] {
        if (awaitsHello(key, connection))
            closeConnection(key, localized(QStringLiteral("connection_timeout")), false);
    });
}

void TransferManager::closeConnection(const QString &key, const QString &message, bool showError)
{
    const ConnectionEntry *entry = entryFor(key);
    TCPPeerConnection *connection = entry ? entry->connection : nullptr;
    const QString remotePeerID = entry ? entry->remotePeerID() : QString();
    const QString peerListID = entry ? entry->peerListID : QString();
    failTransfers(key, message);
    endVerification(key, VerificationExchange::Failure::connectionClosed);
    m_failedVerificationsInARow.erase(key);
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
    // A copy: the entry goes below, its identity is needed after.
    const ConnectionEntry *found = entryFor(key);
    const ConnectionEntry entry = found ? *found : ConnectionEntry{};
    TCPPeerConnection *connection = entry.connection;
    // Every connection reports its close exactly once; it is done with then.
    disposeConnection(source);
    if (connection && connection != source) {
        // The key already belongs to a newer connection to the same peer;
        // this late report must not tear that one down.
        return;
    }

    const QString message = reason.isEmpty() ? localized(QStringLiteral("connection_disconnected")) : reason;
    failTransfers(key, message);
    endVerification(key, VerificationExchange::Failure::connectionClosed);
    m_failedVerificationsInARow.erase(key);
    m_connections.erase(key);
    if (connection && !entry.peerListID.isEmpty()) {
        setPeerState(entry.peerListID, PeerConnectionState::discovered);
    } else if (connection && entry.saidHello()) {
        setPeerState(entry.remotePeerID(), PeerConnectionState::discovered);
    } else if (connection && m_dialer->noteDialClosed(key, reason)) {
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
    if (m_isRunning && !reason.isEmpty() && connection && entry.saidHello())
        setLastError(localizedFormat(QStringLiteral("connection_closed_detail_format"), reason));
}

void TransferManager::disposeConnection(TCPPeerConnection *connection)
{
    if (connection)
        connection->deleteLater();
}

void TransferManager::failTransfers(const QString &connectionKey, const QString &message)
{
    m_incoming.failTransfers(connectionKey, message);
    m_outgoing.failConnection(connectionKey, message);
    m_incoming.forgetOffers(connectionKey);
}

qsizetype TransferManager::offerIndex(const QString &offerId) const
{
    const auto order = m_offerListingOrder.constFind(offerId);
    if (order == m_offerListingOrder.cend())
        return -1;
    const auto place = std::lower_bound(m_incomingFileOfferOrder.cbegin(), m_incomingFileOfferOrder.cend(), *order);
    return place == m_incomingFileOfferOrder.cend() || *place != *order ? -1
                                                                        : place - m_incomingFileOfferOrder.cbegin();
}

const IncomingFileOffer *TransferManager::findOffer(const QString &offerId) const
{
    const qsizetype index = offerIndex(offerId);
    return index < 0 ? nullptr : &m_incomingFileOffers.at(index);
}

void TransferManager::publishOffer(const QString &offerId, const IncomingFileOffer *visible)
{
    // Thousands of offers may wait: an offer is found by a search, and the
    // list's first offers (answered first, as a drop is) leave in constant time.
    const qsizetype index = offerIndex(offerId);
    if (!visible) {
        if (index < 0)
            return;
        m_incomingFileOffers.remove(index);
        m_incomingFileOfferOrder.remove(index);
        m_offerListingOrder.remove(offerId);
        Q_EMIT offerRemoved(offerId);
    } else if (index < 0) {
        const quint64 order = m_nextOfferListing++;
        m_incomingFileOffers.append(*visible);
        m_incomingFileOfferOrder.append(order);
        m_offerListingOrder.insert(offerId, order);
        Q_EMIT offerAdded(*visible);
    } else {
        IncomingFileOffer &listed = m_incomingFileOffers[index];
        if (listed == *visible)
            return;
        listed = *visible;
        Q_EMIT offerChanged(listed);
    }
    Q_EMIT incomingFileOffersChanged();
}

void TransferManager::clearOffers()
{
    while (!m_incomingFileOffers.isEmpty()) {
        const QString offerId = m_incomingFileOffers.takeLast().id;
        m_incomingFileOfferOrder.removeLast();
        m_offerListingOrder.remove(offerId);
        Q_EMIT offerRemoved(offerId);
        Q_EMIT incomingFileOffersChanged();
    }
}

} // namespace quillora
