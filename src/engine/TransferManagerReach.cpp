// How others reach this device: its name, its listening port and its
// addresses; and renaming it while it runs.
#include "engine/TransferManager.h"

#include "engine/HostIdentity.h"
#include "protocol/TCPPeerConnection.h"
#include "protocol/dnssd/NetworkInterfaces.h"
#include "protocol/dnssd/ServiceInstanceName.h"
#include "strings/LocalizedStrings.h"

#include <algorithm>

namespace quillora {

namespace {
// How often a rename that waits for transfers looks whether they ended.
constexpr int renameRetryMs = 1000;
} // namespace

QString TransferManager::serviceNameFor(const QString &displayName, const QString &suffix)
{
    // An instance name is one DNS label of at most 63 bytes; a long computer
    // name is shortened there only, peers still see it whole in the TXT record.
    const int nameRoom = maxServiceInstanceNameBytes - 1 - int(suffix.toUtf8().size());
    return truncateToUtf8Bytes(displayName, nameRoom) + QLatin1Char('-') + suffix;
}

quint16 TransferManager::listeningPort() const
{
    return m_listeningPort;
}

void TransferManager::refreshLocalReach()
{
    const quint16 port = m_listenerActive ? m_dnssd->listenerPort() : 0;
    QString error;
    const QStringList addresses = reachableAddresses(selectInterfaces(m_config.dnssd.interfaces, &error));
    if (port == m_listeningPort && addresses == m_localAddresses)
        return;
    m_listeningPort = port;
    m_localAddresses = addresses;
    Q_EMIT localReachChanged();
}

void TransferManager::setDisplayName(const QString &name)
{
    const QString chosen = name.trimmed();
    const QString shown = chosen.isEmpty() ? computerName() : chosen;
    m_settings.setValue(displayNameSettingKey, chosen);
    m_settings.sync();
    if (shown == m_displayName)
        return;
    m_displayName = shown;
    m_renamePending = true;
    Q_EMIT localReachChanged();
    applyPendingRename();
}

bool TransferManager::hasWorkInFlight() const
{
    // Connections are closed to rename: that must not fail anything.
    if (!m_incomingFileOffers.isEmpty() || !m_unlistedRunning.isEmpty())
        return true;
    return std::any_of(m_transfers.cbegin(), m_transfers.cend(),
                       [](const TransferRecord &record) { return !record.state.isFinal(); });
}

void TransferManager::applyPendingRename()
{
    if (!m_renamePending)
        return;
    if (m_isRunning && hasWorkInFlight()) {
        if (!m_renameRetry) {
            m_renameRetry = new QTimer(this);
            m_renameRetry->setInterval(renameRetryMs);
            connect(m_renameRetry, &QTimer::timeout, this, &TransferManager::applyPendingRename);
        }
        m_renameRetry->start();
        return;
    }
    if (m_renameRetry)
        m_renameRetry->stop();
    m_renamePending = false;
    m_announcedName = m_displayName;
    const QString serviceName = serviceNameFor(m_displayName, m_localServiceSuffix);
    const bool renamed = serviceName != m_localServiceName;
    m_localServiceName = serviceName;
    m_dialer->setLocalServiceName(serviceName);
    setUpLookupDeferral();
    if (m_listenerActive)
        m_dnssd->updateAdvertisement(m_localServiceName, advertisedTxt());
    // Peers know this device by its service name and first name: they learn
    // the new ones from a new connection, which both sides open again at
    // once (the old service is withdrawn; the new one is found). Nothing is
    // in flight, so closing loses nothing.
    QStringList keys;
    for (const auto &[key, entry] : m_connections)
        keys.append(key);
    for (const QString &key : std::as_const(keys))
        closeConnection(key, localized(QStringLiteral("connection_disconnected")), false);
    if (renamed)
        Q_EMIT localReachChanged();
    if (!m_isRunning)
        return;
    // The order of the two names may have turned: dial those we now precede.
    for (const auto &[id, service] : m_discoveredServices) {
        if (!hasConnectionForPeer(id) && servicePrecedes(m_localServiceName, id))
            m_dialer->dialService(service);
    }
    m_dialer->dialAgain();
}

} // namespace quillora
