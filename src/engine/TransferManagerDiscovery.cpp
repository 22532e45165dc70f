// Browse results become the discovered services and the nearby-device list;
// the machine whose service name sorts first opens the connection, and the
// other one too when that has not happened after a while.
#include "engine/TransferManager.h"

#include "strings/LocalizedStrings.h"
#include "protocol/TCPPeerConnection.h"

#include <QHash>

#include <algorithm>

namespace quillora {

bool TransferManager::servicePrecedes(const QString &localServiceName, const QString &peerServiceName)
{
    const QList<uint> local = localServiceName.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> peer = peerServiceName.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(local.cbegin(), local.cend(), peer.cbegin(), peer.cend());
}

bool TransferManager::hasConnectionForPeer(const QString &peerId) const
{
    return std::any_of(m_connections.cbegin(), m_connections.cend(), [&](const auto &entry) {
        return entry.first == peerId || entry.second->remotePeerID == peerId;
    });
}

void TransferManager::handleBrowseResults(const QList<DnssdBrowseResult> &results)
{
    std::map<QString, DiscoveredService> found;
    const qint64 now = m_clock.elapsed();
    for (const DnssdBrowseResult &result : results) {
        if (!result.endpoint.isServiceEndpoint())
            continue;
        const QString name = result.endpoint.serviceName;
        if (name == m_localServiceName)
            continue;
        if (result.txt && result.txt->contains(QStringLiteral("deviceId"))
            && result.txt->value(QStringLiteral("deviceId")) == m_localServiceSuffix)
            continue;
        if (const auto refused = m_refusedPeerIDs.find(name); refused != m_refusedPeerIDs.end()) {
            if (now - refused->second < m_config.refusalPause.count())
                continue;
            m_refusedPeerIDs.erase(refused);
        }
        QString shown = name;
        if (result.txt) {
            if (result.txt->contains(QStringLiteral("peerName")))
                shown = result.txt->value(QStringLiteral("peerName"));
            else if (result.txt->contains(QStringLiteral("displayName")))
                shown = result.txt->value(QStringLiteral("displayName"));
        }
        found[name] = DiscoveredService{name, shown, result.endpoint};
    }

    for (const auto &entry : m_discoveredServices) {
        const QString &name = entry.first;
        if (found.count(name))
            continue;
        m_dialFallback.forget(name);
        dropConnections(name);
        QList<PeerInfo> peers = m_nearbyPeers;
        peers.removeIf([&](const PeerInfo &peer) { return peer.id == name; });
        publish(m_nearbyPeers, std::move(peers), &TransferManager::nearbyPeersChanged);
    }

    m_discoveredServices = found;

    for (const auto &[name, service] : found) {
        const bool connected = hasConnectionForPeer(service.id);
        upsertPeer(service.id, service.name,
                   connected ? PeerConnectionState::connected : PeerConnectionState::discovered);
        if (!connected && service.id != m_localServiceName && servicePrecedes(m_localServiceName, service.id))
            connectTo(service);
    }
    updateConnectionMessage();
}

void TransferManager::connectTo(const DiscoveredService &service)
{
    auto *connection = new TCPPeerConnection(service.id, service.endpoint, this);
    connection->remoteName = service.name;
    m_connections[service.id] = connection;
    upsertPeer(service.id, service.name, PeerConnectionState::connecting);
    updateConnectionMessage();
    setUpConnection(connection, service.id);
    startConnectionTimeout(service, connection);
}

void TransferManager::upsertPeer(const QString &id, const QString &name, PeerConnectionState state)
{
    QList<PeerInfo> peers = m_nearbyPeers;
    const auto existing = std::find_if(peers.begin(), peers.end(), [&](const PeerInfo &peer) { return peer.id == id; });
    if (existing != peers.end())
        *existing = PeerInfo{id, name, state};
    else
        peers.append(PeerInfo{id, name, state});
    publish(m_nearbyPeers, std::move(peers), &TransferManager::nearbyPeersChanged);
    refreshPeerDisplayNames();
    followDialFallback(id, state);
}

void TransferManager::setPeerState(const QString &id, PeerConnectionState state)
{
    QList<PeerInfo> peers = m_nearbyPeers;
    const auto existing = std::find_if(peers.begin(), peers.end(), [&](const PeerInfo &peer) { return peer.id == id; });
    if (existing == peers.end())
        return;
    existing->state = state;
    publish(m_nearbyPeers, std::move(peers), &TransferManager::nearbyPeersChanged);
    followDialFallback(id, state);
}

void TransferManager::followDialFallback(const QString &id, PeerConnectionState state)
{
    if (state == PeerConnectionState::discovered && m_discoveredServices.count(id) && !hasConnectionForPeer(id))
        m_dialFallback.watch(id);
    else
        m_dialFallback.forget(id);
}

void TransferManager::dialOverdue(const QString &serviceName)
{
    // Whichever side should have dialled: a peer that follows the rules
    // accepts this connection like any other.
    const auto service = m_discoveredServices.find(serviceName);
    if (!m_isRunning || service == m_discoveredServices.end() || hasConnectionForPeer(serviceName))
        return;
    connectTo(service->second);
}

void TransferManager::refreshPeerDisplayNames()
{
    QList<PeerInfo> peers = m_nearbyPeers;
    QStringList bases;
    QHash<QString, int> rowsPerBase;
    for (const PeerInfo &peer : peers) {
        const auto known = m_peerDisplayBaseNames.find(peer.id);
        const QString base = known != m_peerDisplayBaseNames.end() ? known->second : peer.name;
        m_peerDisplayBaseNames[peer.id] = base;
        bases.append(base);
        ++rowsPerBase[base];
    }
    for (qsizetype i = 0; i < peers.size(); ++i) {
        const QString &base = bases.at(i);
        const QString &id = peers.at(i).id;
        peers[i].name = rowsPerBase.value(base) >= 2 && id.size() >= 5 ? base + id.right(5) : base;
    }
    publish(m_nearbyPeers, std::move(peers), &TransferManager::nearbyPeersChanged);
}

void TransferManager::dropConnections(const QString &peerId)
{
    QStringList keys;
    for (const auto &[key, connection] : m_connections) {
        if (key == peerId || connection->remotePeerID == peerId)
            keys.append(key);
    }
    for (const QString &key : keys) {
        const auto entry = m_connections.find(key);
        if (entry == m_connections.end())
            continue;
        TCPPeerConnection *connection = entry->second;
        m_connections.erase(entry);
        connection->cancel();
    }
    updateConnectionMessage();
}

void TransferManager::updateConnectionMessage()
{
    QStringList names;
    for (const auto &[key, connection] : m_connections) {
        if (!connection->remotePeerID.isEmpty() && !names.contains(connection->remoteName))
            names.append(connection->remoteName);
    }
    const int count = int(names.size());
    publish(m_connectedPeerNames, std::move(names), &TransferManager::connectedPeerNamesChanged);
    publish(m_connectionMessage,
            count > 0 ? localizedFormat(QStringLiteral("connected_devices_count_format"), qint64(count))
                      : localized(QStringLiteral("searching_nearby_devices")),
            &TransferManager::connectionMessageChanged);
}

} // namespace quillora
