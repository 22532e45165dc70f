// Starting, stopping and restarting the DNS-SD service, and the status line
// that follows the browser's and listener's states.
#include "engine/TransferManager.h"

#include "strings/LocalizedStrings.h"
#include "protocol/TCPPeerConnection.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUuid>

namespace quillora {

// Brings the DNS-SD service up in two steps: start() runs the browser alone, and the browser's
// Ready report in handleBrowserState() then starts the listener. m_browserActive and
// m_listenerActive record which of the two stop() has to cancel, while m_isRunning keeps a late
// browser report from starting the listener after a stop. Sockets accepted by the listener enter
// through acceptIncomingConnection(), which asks admission before it builds a connection object.
// The status line is m_connectionMessage, rewritten as these states change.
void TransferManager::start()
{
    if (m_isRunning)
        return;
    publish(m_isRunning, true, &TransferManager::isRunningChanged);
    publish(m_connectionMessage, localized(QStringLiteral("searching_nearby_devices")),
            &TransferManager::connectionMessageChanged);
    m_browserActive = true;
    setUpLookupDeferral();
    m_dnssd->startBrowser();
    m_dialer->start();
}

// May run when nothing was started: each cancel is guarded by its own flag, and the lists are
// simply emptied again.
void TransferManager::stop()
{
    m_dialer->stop();
    if (m_browserActive) {
        m_dnssd->cancelBrowser();
        m_browserActive = false;
    }
    if (m_listenerActive) {
        m_dnssd->cancelListener();
        m_listenerActive = false;
    }
    // Nothing is in flight any more: a waiting rename applies now.
    applyPendingRename();
    // m_listenerActive is false by now, so the listening port reads as 0 and a port published
    // earlier is withdrawn through localReachChanged.
    refreshLocalReach();

    const QString disconnected = localized(QStringLiteral("connection_disconnected"));
    // A copy, for two reasons: the calls in the loop may touch the map, and the connection
    // pointers are still needed for cancel() after the map is cleared.
    const auto connections = m_connections;
    for (const auto &[key, entry] : connections) {
        failTransfers(key, disconnected);
        endVerification(key, VerificationExchange::Failure::connectionClosed);
    }
    m_failedVerificationsInARow.clear();
    m_connections.clear();
    // Each cancelled connection reports its close later and is disposed then.
    for (const auto &[key, entry] : connections)
        entry.connection->cancel();

    m_outgoing.stop();
    m_incoming.forgetAllOffers();
    m_admission.clear();
    clearOffers();
    clearIncomingTexts();
    m_incoming.failAllTransfers(disconnected);

    m_discoveredServices.clear();
    publish(m_connectedPeerNames, {}, &TransferManager::connectedPeerNamesChanged);
    // Published last, so whoever reacts to isRunningChanged finds connections, offers and texts
    // already gone.
    publish(m_isRunning, false, &TransferManager::isRunningChanged);
}

void TransferManager::restart()
{
    stop();
    // stop() does not call this itself; a restart also drops the list of peers, so that the new
    // search begins empty.
    clearPeers();
    publish(m_connectionMessage, localized(QStringLiteral("searching_nearby_devices")),
            &TransferManager::connectionMessageChanged);
    start();
}

void TransferManager::handleBrowserState(const DnssdStatus &status)
{
    switch (status.state) {
    case DnssdState::Waiting:
        if (m_isRunning)
            publish(m_connectionMessage, localized(QStringLiteral("requesting_local_network_permission")),
                    &TransferManager::connectionMessageChanged);
        break;
    case DnssdState::Ready:
        if (m_isRunning) {
            publish(m_connectionMessage, localized(QStringLiteral("start_transfer_service")),
                    &TransferManager::connectionMessageChanged);
            // Harmless when Ready is reported twice, as startListener() returns while the listener
            // is active. After a listener failure cleared that flag, the same call is the retry.
            startListener();
        }
        break;
    case DnssdState::Failed:
        // The browser stays as it is; the status line keeps its last text.
        Q_EMIT serviceProblem(status.error);
        break;
    case DnssdState::Setup:
    case DnssdState::Cancelled:
        break;
    }
}

void TransferManager::startListener()
{
    if (m_listenerActive)
        return;
    // Set before the call, so that a failure reported from within it could clear the flag without
    // being overwritten afterwards.
    m_listenerActive = true;
    m_dnssd->startListener(m_localServiceName, advertisedTxt());
    refreshLocalReach();
}

// Uses m_announcedName, not m_displayName: while a rename waits for transfers, the advertisement
// keeps the old name.
TxtMap TransferManager::advertisedTxt() const
{
    return {{QStringLiteral("peerName"), m_announcedName}, {QStringLiteral("deviceId"), m_localServiceSuffix}};
}

void TransferManager::handleListenerState(const DnssdStatus &status)
{
    Q_EMIT advertisingStateChanged(status);
    refreshLocalReach();
    switch (status.state) {
    case DnssdState::Waiting:
        // An error such as "Operation not permitted" gives the permission text; one without those
        // words gives the general starting text.
        publish(m_connectionMessage,
                localized(isLocalNetworkPermissionError(status.error) ? QStringLiteral("waiting_local_network_permission")
                                                                      : QStringLiteral("start_transfer_service")),
                &TransferManager::connectionMessageChanged);
        break;
    case DnssdState::Failed:
        // Dropped without a message; the next ready report of the browser
        // tries again.
        m_listenerActive = false;
        Q_EMIT serviceProblem(status.error);
        break;
    case DnssdState::Ready:
        // Advertised again after a pause: the status line counts devices again.
        if (!m_connectedPeerNames.isEmpty())
            updateConnectionMessage();
        break;
    case DnssdState::Setup:
    case DnssdState::Cancelled:
        break;
    }
}

// Takes over the socket: a refused one is aborted and deleted here, an admitted one is handed to
// the new TCPPeerConnection.
void TransferManager::acceptIncomingConnection(QTcpSocket *socket)
{
    // Connections that have not said hello yet are bounded, so that one
    // machine cannot take every descriptor.
    const QString key = QStringLiteral("incoming-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const SessionAdmission::Verdict verdict = m_admission.admitAccepted(key, socket->peerAddress(), admissionCheck());
    if (!verdict.admitted) {
        socket->abort();
        delete socket;
        return;
    }
    // Admission may make room by giving up another connection; that one is closed before the new
    // one is added.
    if (!verdict.evicted.isEmpty())
        closeConnection(verdict.evicted, localized(QStringLiteral("connection_timeout")), false);

    auto *connection = new TCPPeerConnection(key, socket, this);
    addConnection(connection);
    setUpConnection(connection, key);
    startHelloDeadline(connection);
}

bool TransferManager::isLocalNetworkPermissionError(const QString &errorText)
{
    // Lowered first, since the patterns are lower case: "Permission denied" matches through
    // "permission".
    const QString text = errorText.toLower();
    return text.contains(QLatin1String("permission")) || text.contains(QLatin1String("not permitted"))
        || text.contains(QLatin1String("operation not allowed"));
}

} // namespace quillora
