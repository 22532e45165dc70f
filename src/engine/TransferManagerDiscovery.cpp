// Browse results, one service at a time, become the discovered services and
// the nearby-device list; the machine whose service name sorts first opens
// the connection, and the other one too when that has not happened after a
// while.
#include "engine/TransferManager.h"

#include "strings/LocalizedStrings.h"
#include "protocol/TCPPeerConnection.h"

#include <QHash>
#include <QTimer>

#include <algorithm>

namespace quillora {

// Both the map key and the identified id are checked. A dialled connection is keyed by its service
// name, but an accepted one has a generated key and can match a service only by the id its hello
// brought. A dialled connection therefore counts from the moment it is added, even before any
// answer.
bool TransferManager::hasConnectionForPeer(const QString &peerId) const
{
    return std::any_of(m_connections.cbegin(), m_connections.cend(), [&](const auto &entry) {
        return entry.first == peerId || entry.second.remotePeerID() == peerId;
    });
}

void TransferManager::handleBrowseResult(const DnssdBrowseResult &result)
{
    if (!result.endpoint.isServiceEndpoint())
        return;
    const QString name = result.endpoint.serviceName;
    if (name == m_localServiceName)
        return;
    // An announcement that carries our own deviceId is ours even under another service name, so
    // the name check above is not enough. Without TXT data, or without that entry, the name alone
    // decides.
    if (result.txt && result.txt->contains(QStringLiteral("deviceId"))
        && result.txt->value(QStringLiteral("deviceId")) == m_localServiceSuffix)
        return;
    const DiscoveredService service{name, result.deviceName(), result.endpoint};
    if (const auto refused = m_refusedPeerIDs.find(name); refused != m_refusedPeerIDs.end()) {
        // A service that said goodbye and is announced again was restarted
        // (the refusal was its quitting): it is dialled at once, not after
        // the pause. Seen again without leaving, it is left alone.
        if (refusalPauseRunning(refused->second) && refused->second.service) {
            // The pause still runs and the service never left: only the stored copy is refreshed,
            // so the row that returns after the pause has the latest name and endpoint.
            refused->second.service = service;
            return;
        }
        // The record goes when its pause has run out or its service was withdrawn. The timer
        // noteRefusal started may still fire; it then finds no record and does nothing.
        m_refusedPeerIDs.erase(refused);
    }
    showService(service);
}

void TransferManager::handleBrowseRemoval(const QString &serviceName)
{
    // The refusal itself stays, but without its service. That lets handleBrowseResult take a new
    // announcement at once, and keeps refusalPauseEnded from listing a service that has left.
    if (const auto refused = m_refusedPeerIDs.find(serviceName); refused != m_refusedPeerIDs.end())
        refused->second.service.reset();
    // A refused service was already taken out of the discovered ones by noteRefusal, along with
    // its row, so nothing is left to undo here.
    if (!m_discoveredServices.erase(serviceName))
        return;
    m_dialer->forgetService(serviceName);
    dropConnections(serviceName);
    removePeer(serviceName);
    updateConnectionMessage();
}

void TransferManager::showService(const DiscoveredService &service)
{
    m_discoveredServices[service.id] = service;
    const bool connected = hasConnectionForPeer(service.id);
    PeerConnectionState state = connected ? PeerConnectionState::connected : PeerConnectionState::discovered;
    // A connection still waiting for its hello keeps the row connecting.
    if (const ConnectionEntry *pending = entryFor(service.id);
        pending && !pending->saidHello() && peerState(service.id) == PeerConnectionState::connecting)
        state = PeerConnectionState::connecting;
    upsertPeer(service.id, service.name, state);
    if (!connected && servicePrecedes(m_localServiceName, service.id))
        m_dialer->dialService(service);
    if (const ConnectionEntry *entry = connected ? identifiedEntryFor(service.id) : nullptr)
        m_dialer->noteDiscovered(*entry); // it may have dialled us before it was found
    updateConnectionMessage();
}

void TransferManager::setUpLookupDeferral()
{
    // The peers whose names sort before ours dial (see showService): they
    // need no looking up while they do; nor the IPv6 side of a peer that
    // answers over IPv4.
    const QString local = m_localServiceName;
    m_dnssd->deferLookups(
        {[local](const QString &peer) { return servicePrecedes(peer, local); }, m_config.lookupWait});
}

// Takes the service off the list and starts its pause. The service is moved into the refusal
// record, because a browser need not announce it again: refusalPauseEnded can list it from that
// copy. If it was no longer discovered, the record holds none and no row returns by itself.
void TransferManager::noteRefusal(const QString &serviceName)
{
    // Leave it alone for a while; its row comes back by itself afterwards
    // if the service is still announced then.
    std::optional<DiscoveredService> service;
    if (const auto discovered = m_discoveredServices.find(serviceName); discovered != m_discoveredServices.end()) {
        service = discovered->second;
        m_discoveredServices.erase(discovered);
    }
    // A second refusal overwrites the first one's time, so the pause starts again from now.
    m_refusedPeerIDs[serviceName] = RefusedService{m_clock.elapsed(), std::move(service)};
    removePeer(serviceName);
    // Precise: a coarse timer may fire a little early, before the pause ended.
    QTimer::singleShot(m_config.refusalPause, Qt::PreciseTimer, this,
                       [this, serviceName] { refusalPauseEnded(serviceName); });
}

// The comparison is strict: once exactly the whole pause has elapsed it counts as over, so a timer
// firing at that very moment is not turned away.
bool TransferManager::refusalPauseRunning(const RefusedService &refused) const
{
    return m_clock.elapsed() - refused.refusedAt < m_config.refusalPause.count();
}

// Each refusal starts its own timer, and only one that finds the pause over may act. With a pause
// of 30 seconds, say, and refusals at 0 and 20, the timer at 30 sees 10 seconds elapsed and
// returns; the one at 50 lists the service again.
void TransferManager::refusalPauseEnded(const QString &serviceName)
{
    const auto refused = m_refusedPeerIDs.find(serviceName);
    if (refused == m_refusedPeerIDs.end() || refusalPauseRunning(refused->second))
        return; // listed again already, or refused again since
    // Moved out before the erase destroys the record. The record goes even when the manager has
    // stopped; only the listing is skipped then.
    const std::optional<DiscoveredService> service = std::move(refused->second.service);
    m_refusedPeerIDs.erase(refused);
    if (service && m_isRunning)
        showService(*service);
}

// The pointer leads into the map of discovered services and is valid only until that entry is
// erased, as a refusal, a withdrawal or stop() does. Copy the service if it must outlive one of
// these.
const DiscoveredService *TransferManager::discoveredService(const QString &serviceName) const
{
    const auto service = m_discoveredServices.find(serviceName);
    return service == m_discoveredServices.end() ? nullptr : &service->second;
}

// The service id serves as connection key, so the withdrawal, refusal and timeout code can find
// the attempt by service name. The entry must exist before setUpConnection starts the connection,
// because its handlers look it up by key and do nothing without it.
void TransferManager::connectToService(const DiscoveredService &service)
{
    auto *connection = new TCPPeerConnection(service.id, service.endpoint, this);
    addConnection(connection).session.setProvisionalName(service.name);
    upsertPeer(service.id, service.name, PeerConnectionState::connecting);
    updateConnectionMessage();
    setUpConnection(connection, service.id);
    startConnectionTimeout(service, connection);
}

// Adds the row or brings it up to date. A complete new row is built and compared with the old one,
// so an unchanged row sends no signal of its own. The name set here is not final:
// refreshPeerDisplayNames puts the remembered name back, with a suffix where rows share it.
void TransferManager::upsertPeer(const QString &id, const QString &name, PeerConnectionState state)
{
    const auto existing = std::find_if(m_nearbyPeers.begin(), m_nearbyPeers.end(),
                                       [&](const PeerInfo &peer) { return peer.id == id; });
    PeerInfo peer;
    peer.id = id;
    peer.name = name;
    peer.state = state;
    describeSecurity(peer);
    // Whether it answers is the dialer's to say, until it connects.
    if (existing != m_nearbyPeers.end() && state != PeerConnectionState::connected) {
        peer.notAnswering = existing->notAnswering;
        peer.notAnsweringReason = existing->notAnsweringReason;
    }
    if (existing == m_nearbyPeers.end()) {
        m_nearbyPeers.append(peer);
        Q_EMIT peerAdded(peer);
        Q_EMIT nearbyPeersChanged();
    } else if (!(*existing == peer)) {
        *existing = peer;
        Q_EMIT peerChanged(peer);
        Q_EMIT nearbyPeersChanged();
    }
    refreshPeerDisplayNames();
    followServiceUse(id, state);
}

// Changes a row that exists and never adds one; an unlisted id is ignored.
void TransferManager::setPeerState(const QString &id, PeerConnectionState state)
{
    const auto existing = std::find_if(m_nearbyPeers.begin(), m_nearbyPeers.end(),
                                       [&](const PeerInfo &peer) { return peer.id == id; });
    if (existing == m_nearbyPeers.end())
        return;
    // Connecting clears the not-answering mark, and this counts as a change even when the state
    // was connected already.
    const bool answers = state == PeerConnectionState::connected && existing->notAnswering;
    if (existing->state != state || answers) {
        existing->state = state;
        if (answers) {
            existing->notAnswering = false;
            existing->notAnsweringReason.clear();
        }
        Q_EMIT peerChanged(*existing);
        Q_EMIT nearbyPeersChanged();
    }
    followServiceUse(id, state);
}

void TransferManager::followServiceUse(const QString &id, PeerConnectionState state)
{
    m_dialer->followService(id, state);
    // A connected device needs no looking up while idle (see DnssdService).
    m_dnssd->setServiceInUse(id, state == PeerConnectionState::connected);
}

// An empty reason clears the mark, any other sets it. The edit is made on a copy so that a call
// that changes nothing sends no signals.
void TransferManager::setPeerNotAnswering(const QString &serviceName, const QString &reason)
{
    const auto existing = std::find_if(m_nearbyPeers.begin(), m_nearbyPeers.end(),
                                       [&](const PeerInfo &peer) { return peer.id == serviceName; });
    if (existing == m_nearbyPeers.end())
        return;
    PeerInfo peer = *existing;
    peer.notAnswering = !reason.isEmpty();
    peer.notAnsweringReason = reason;
    // The attempt is over: the row shows it found, until the next dial.
    if (peer.state == PeerConnectionState::connecting && !hasConnectionForPeer(serviceName))
        peer.state = PeerConnectionState::discovered;
    if (peer == *existing)
        return;
    *existing = peer;
    Q_EMIT peerChanged(peer);
    Q_EMIT nearbyPeersChanged();
}

QString TransferManager::notAnsweringReason(const QString &serviceName, const TCPPeerConnection *connection) const
{
    // A connection that became ready but brought no hello was reached and stayed silent, so the
    // text gives the seconds waited: a timeout of 15000 ms gives "15". Otherwise the text names
    // the port, or 0 if the service is no longer discovered.
    if (connection && connection->didBecomeReady())
        return localizedFormat(QStringLiteral("peer_not_answering_silent_format"),
                               QString::number(m_config.helloTimeout.count() / 1000));
    const DiscoveredService *service = discoveredService(serviceName);
    return localizedFormat(QStringLiteral("peer_not_answering_format"),
                           QString::number(service ? service->endpoint.port : 0));
}

// An unlisted id gives no value, which compares unequal to every state, so callers can compare the
// result directly.
std::optional<PeerConnectionState> TransferManager::peerState(const QString &id) const
{
    for (const PeerInfo &peer : m_nearbyPeers) {
        if (peer.id == id)
            return peer.state;
    }
    return std::nullopt;
}

void TransferManager::removePeer(const QString &id)
{
    const auto existing = std::find_if(m_nearbyPeers.cbegin(), m_nearbyPeers.cend(),
                                       [&](const PeerInfo &peer) { return peer.id == id; });
    if (existing == m_nearbyPeers.cend())
        return;
    m_nearbyPeers.erase(existing);
    // Its first shown name is kept only while it is listed.
    m_peerDisplayBaseNames.erase(id);
    m_dnssd->setServiceInUse(id, false);
    Q_EMIT peerRemoved(id);
    Q_EMIT nearbyPeersChanged();
    // A name that was shared may be unique now.
    refreshPeerDisplayNames();
}

void TransferManager::clearPeers()
{
    while (!m_nearbyPeers.isEmpty())
        removePeer(m_nearbyPeers.constLast().id);
}

// Works in two passes: the first counts the rows per base name, the second names them. Two rows
// called "Laptop" with ids ending in "a1b2c" and "d3e4f" become "Laptopa1b2c" and "Laptopd3e4f";
// when one leaves, the other is "Laptop" again. An id shorter than five characters gets no suffix.
void TransferManager::refreshPeerDisplayNames()
{
    QStringList bases;
    QHash<QString, int> rowsPerBase;
    for (const PeerInfo &peer : std::as_const(m_nearbyPeers)) {
        const auto known = m_peerDisplayBaseNames.find(peer.id);
        // The base is the name the row had when first seen. Taking peer.name each time would add a
        // suffix to a name that already has one.
        const QString base = known != m_peerDisplayBaseNames.end() ? known->second : peer.name;
        m_peerDisplayBaseNames[peer.id] = base;
        bases.append(base);
        ++rowsPerBase[base];
    }
    bool changed = false;
    for (qsizetype i = 0; i < m_nearbyPeers.size(); ++i) {
        const QString &base = bases.at(i);
        PeerInfo &peer = m_nearbyPeers[i];
        const QString name = rowsPerBase.value(base) >= 2 && peer.id.size() >= 5 ? base + peer.id.right(5) : base;
        if (peer.name == name)
            continue;
        peer.name = name;
        changed = true;
        Q_EMIT peerChanged(peer);
    }
    if (changed)
        Q_EMIT nearbyPeersChanged();
}

// Unlike closeConnection, this neither fails transfers nor touches rows. The transfers fail when
// the close report reaches handleConnectionClosed, provided no newer connection holds the key by
// then.
void TransferManager::dropConnections(const QString &peerId)
{
    // Keys are collected first, since erasing entries inside the loop over the map would
    // invalidate its iterator.
    QStringList keys;
    for (const auto &[key, entry] : m_connections) {
        if (key == peerId || entry.remotePeerID() == peerId)
            keys.append(key);
    }
    for (const QString &key : keys) {
        const auto entry = m_connections.find(key);
        if (entry == m_connections.end())
            continue;
        TCPPeerConnection *connection = entry->second.connection;
        // Erased before the cancel, so the close report finds no entry and is not taken for a
        // refusal by the peer.
        m_connections.erase(entry);
        connection->cancel();
    }
    updateConnectionMessage();
}

// Counts distinct names among the connections that said hello, so two connections giving the same
// name count once.
void TransferManager::updateConnectionMessage()
{
    QStringList names;
    for (const auto &[key, entry] : m_connections) {
        if (entry.saidHello() && !names.contains(entry.remoteName()))
            names.append(entry.remoteName());
    }
    // Taken before names is moved away in the next statement.
    const int count = int(names.size());
    publish(m_connectedPeerNames, std::move(names), &TransferManager::connectedPeerNamesChanged);
    publish(m_connectionMessage,
            count > 0 ? localizedFormat(QStringLiteral("connected_devices_count_format"), qint64(count))
                      : localized(QStringLiteral("searching_nearby_devices")),
            &TransferManager::connectionMessageChanged);
}

} // namespace quillora
