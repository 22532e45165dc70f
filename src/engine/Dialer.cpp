// Every outgoing connection attempt: discovered services, addresses the
// user gave, and remembered devices redialed at start and whenever the
// network changes.
#include "engine/Dialer.h"

#include "protocol/TCPPeerConnection.h"
#include "protocol/dnssd/InterfaceWatcher.h"
#include "strings/LocalizedStrings.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace quillora {
namespace {

const QString addressKeyPrefix = QStringLiteral("address-");

// IPv4 peers of a dual-stack listener show up as ::ffff:a.b.c.d.
QHostAddress plainAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

} // namespace

Dialer::Dialer(DialHost &host, const EngineConfig &config, QString localServiceName, QSettings &settings,
               InterfaceWatcher &interfaces)
    : m_host(host)
    , m_config(config)
    , m_localServiceName(std::move(localServiceName))
    , m_settings(settings)
    , m_interfaces(interfaces)
    , m_fallback(config.dialFallbackDelay, config.dialFallbackJitter)
    , m_redial(config.redialFirstDelay, config.redialMaxDelay)
{
    connect(&m_fallback, &DialFallback::due, this, &Dialer::serviceOverdue);
    connect(&m_redial, &ServiceRedial::due, this, &Dialer::serviceOverdue);
    m_knownDevices.load(m_settings);
}

Dialer::~Dialer()
{
    m_knownDevicesWrite.flush();
}

void Dialer::saveKnownDevicesSoon()
{
    m_knownDevicesWrite.request();
}

bool Dialer::servicePrecedes(const QString &localServiceName, const QString &peerServiceName)
{
    const QList<uint> local = localServiceName.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> peer = peerServiceName.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(local.cbegin(), local.cend(), peer.cbegin(), peer.cend());
}

void Dialer::dialService(const DiscoveredService &service)
{
    m_host.connectToService(service);
}

void Dialer::followService(const QString &serviceName, PeerConnectionState state)
{
    if (state == PeerConnectionState::connected) {
        m_redial.forget(serviceName);
        m_fallback.forget(serviceName);
        return;
    }
    // One that did not answer is the redial's, with its own pauses. One
    // that should dial us is listed only once discovery has waited for its
    // connection (LookupDeferral): that wait was part of its grace.
    if (state == PeerConnectionState::discovered && !m_redial.isTracking(serviceName)
        && m_host.discoveredService(serviceName) && !m_host.hasConnectionForPeer(serviceName))
        m_fallback.watch(serviceName, servicePrecedes(serviceName, m_localServiceName) ? m_config.lookupWait
                                                                                     : std::chrono::milliseconds(0));
    else
        m_fallback.forget(serviceName);
}

void Dialer::forgetService(const QString &serviceName)
{
    m_fallback.forget(serviceName);
    m_redial.forget(serviceName);
}

void Dialer::noteServiceUnanswered(const QString &serviceName, const QString &reason)
{
    if (!m_running || !m_host.discoveredService(serviceName))
        return;
    m_fallback.forget(serviceName);
    m_redial.failed(serviceName);
    m_host.setPeerNotAnswering(serviceName, reason);
}

void Dialer::networkChanged()
{
    dialKnownDevices();
    m_redial.dueNow();
}

void Dialer::serviceOverdue(const QString &serviceName)
{
    // Whichever side should have dialled: a peer that follows the rules
    // accepts this connection like any other.
    const DiscoveredService *service = m_host.discoveredService(serviceName);
    if (!m_running || !service || m_host.hasConnectionForPeer(serviceName))
        return;
    m_host.connectToService(*service);
}

QString Dialer::connectToAddress(const QString &host, quint16 port)
{
    QString key = addressKeyPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const auto userDials = std::count_if(m_addressDials.cbegin(), m_addressDials.cend(),
                                         [](const auto &entry) { return !entry.second.attemptId.isEmpty(); });
    QString refusal;
    if (!m_running)
        refusal = localized(QStringLiteral("address_dial_not_running"));
    else if (userDials >= maxAddressDials)
        refusal = localized(QStringLiteral("address_dial_too_many"));
    else if (host.isEmpty() || port == 0)
        refusal = localized(QStringLiteral("connection_no_address"));
    if (!refusal.isEmpty()) {
        // Reported from the event loop, like every other outcome.
        QMetaObject::invokeMethod(
            this, [this, key, refusal] { Q_EMIT addressDialFinished(key, {}, refusal); }, Qt::QueuedConnection);
        return key;
    }

    const quint64 serial = ++m_dialSerial;
    m_addressDials[key] = AddressDial{key, port, serial};
    startDialTimeout(key, serial);
    PeerEndpoint endpoint;
    endpoint.port = port;
    if (const QHostAddress address(host); !address.isNull()) {
        endpoint.addresses = {address};
        dialEndpoint(key, endpoint);
        return key;
    }
    QHostInfo::lookupHost(host, this, [this, key, serial, endpoint, host](const QHostInfo &info) mutable {
        const auto dial = m_addressDials.find(key);
        if (dial == m_addressDials.end() || dial->second.serial != serial)
            return; // given up meanwhile
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            finishAddressDial(key, {},
                              localizedFormat(QStringLiteral("address_unresolvable_format"), host,
                                              info.errorString()));
            return;
        }
        endpoint.hostName = host;
        endpoint.addresses = info.addresses();
        dialEndpoint(key, endpoint);
    });
    return key;
}

bool Dialer::forgetKnownDevice(const QString &id)
{
    if (!m_knownDevices.forget(id))
        return false;
    m_knownDevicesWrite.writeNow();
    Q_EMIT knownDevicesChanged();
    return true;
}

void Dialer::start()
{
    m_running = true;
    // Interfaces coming and going (a Wi-Fi joined, a cable plugged) are when
    // remembered devices become reachable again.
    connect(&m_interfaces, &InterfaceWatcher::changed, this, &Dialer::networkChanged, Qt::UniqueConnection);
    dialKnownDevices();
}

void Dialer::dialAgain()
{
    dialKnownDevices();
}

void Dialer::stop()
{
    disconnect(&m_interfaces, &InterfaceWatcher::changed, this, &Dialer::networkChanged);
    m_running = false;
    m_redial.clear();
    m_knownDialFailures.clear();
    const QString stopped = localized(QStringLiteral("address_dial_not_running"));
    const auto dials = std::exchange(m_addressDials, {});
    for (const auto &[key, dial] : dials) {
        if (!dial.attemptId.isEmpty())
            Q_EMIT addressDialFinished(dial.attemptId, {}, stopped);
    }
}

void Dialer::dialEndpoint(const QString &key, const PeerEndpoint &endpoint)
{
    m_host.openConnection(key, endpoint);
}

void Dialer::startDialTimeout(const QString &key, quint64 serial)
{
    QTimer::singleShot(m_config.helloTimeout, this, [this, key, serial] {
        const auto dial = m_addressDials.find(key);
        if (dial == m_addressDials.end() || dial->second.serial != serial)
            return;
        const ConnectionEntry *entry = m_host.entryFor(key);
        TCPPeerConnection *connection = entry ? entry->connection : nullptr;
        const bool hadHello = entry && entry->saidHello();
        if (hadHello)
            return; // noteHello finished it; nothing left to do
        QString message;
        if (!connection)
            message = localized(QStringLiteral("address_dial_no_answer"));
        else if (connection->didBecomeReady())
            message = localizedFormat(QStringLiteral("address_dial_no_hello_format"),
                                      qint64(m_config.helloTimeout.count() / 1000));
        else
            message = localized(QStringLiteral("connection_timeout"));
        if (connection)
            m_host.closeConnection(key, message, false);
        finishAddressDial(key, {}, message);
    });
}

void Dialer::dialKnownDevices()
{
    if (!m_running)
        return;
    m_knownDialFailures.clear();
    for (const KnownDevice &device : m_knownDevices.devices()) {
        if (device.port == 0 || device.addresses.isEmpty() || device.id == m_localServiceName)
            continue;
        // Both sides remember each other: the one whose name sorts first
        // dials at once, the other only if no connection came meanwhile, so
        // that two starting devices do not open two connections.
        if (servicePrecedes(m_localServiceName, device.id)) {
            dialKnownDevice(device);
            continue;
        }
        const QString id = device.id;
        QTimer::singleShot(knownDeviceDialDelayMs, this, [this, id] {
            if (const KnownDevice *known = m_knownDevices.find(id); known && m_running)
                dialKnownDevice(*known);
        });
    }
}

void Dialer::dialKnownDevice(const KnownDevice &device)
{
    if (m_host.hasConnectionForPeer(device.id) || m_addressDials.count(device.id))
        return;
    PeerEndpoint endpoint;
    endpoint.port = device.port;
    for (const QString &address : device.addresses)
        endpoint.addresses.append(QHostAddress(address));
    const quint64 serial = ++m_dialSerial;
    // Keyed by the device's id: discovery then sees the connection and does
    // not open a second one.
    m_addressDials[device.id] = AddressDial{{}, device.port, serial};
    startDialTimeout(device.id, serial);
    dialEndpoint(device.id, endpoint);
}

void Dialer::finishAddressDial(const QString &key, const QString &peerId, const QString &error)
{
    const auto dial = m_addressDials.find(key);
    if (dial == m_addressDials.end())
        return;
    const QString attemptId = dial->second.attemptId;
    m_addressDials.erase(dial);
    if (!attemptId.isEmpty()) {
        Q_EMIT addressDialFinished(attemptId, peerId, error);
        return;
    }
    if (error.isEmpty()) {
        m_knownDialFailures.erase(key);
        return;
    }
    const int failures = ++m_knownDialFailures[key];
    if (failures > knownDeviceRetryLimit)
        return;
    QTimer::singleShot(knownDeviceFirstRetryMs << (failures - 1), this, [this, key, failures] {
        // Not after a stop, nor when a newer round of dials began.
        const auto count = m_knownDialFailures.find(key);
        if (!m_running || count == m_knownDialFailures.end() || count->second != failures)
            return;
        if (const KnownDevice *known = m_knownDevices.find(key))
            dialKnownDevice(*known);
    });
}

void Dialer::noteHello(const ConnectionEntry &entry)
{
    // A hello alone proves nothing: anyone can say one, with any id, and
    // remembered devices are few. Remembered are the devices we reached
    // ourselves (a dial by address, a remembered device) and those that
    // discovery shows; any other once a transfer with it completes.
    const QString key = entry.connection->key();
    if (m_addressDials.count(key) || m_host.discoveredService(key) || m_host.discoveredService(entry.remotePeerID()))
        rememberDevice(entry);
    finishAddressDial(key, entry.remotePeerID(), {});
}

void Dialer::noteDiscovered(const ConnectionEntry &entry)
{
    // Not remembered at its hello, or without the port its service tells.
    const KnownDevice *known = m_knownDevices.find(entry.remotePeerID());
    if (entry.saidHello() && (!known || known->port == 0))
        rememberDevice(entry);
}

void Dialer::noteTransferCompleted(const ConnectionEntry &entry)
{
    // A drop of many files completes many transfers: the device most
    // recently remembered stays as it is.
    const QList<KnownDevice> &devices = m_knownDevices.devices();
    if (!devices.isEmpty() && devices.front().id == entry.remotePeerID())
        return;
    rememberDevice(entry);
}

bool Dialer::noteDialClosed(const QString &key, const QString &reason)
{
    if (!m_addressDials.count(key))
        return false;
    finishAddressDial(key, {}, reason.isEmpty() ? localized(QStringLiteral("connection_disconnected")) : reason);
    return true;
}

void Dialer::rememberDevice(const ConnectionEntry &entry)
{
    const TCPPeerConnection *connection = entry.connection;
    // A hello without a peer id on a connection keyed at random leaves
    // nothing to know the device by later.
    const QString key = connection->key();
    const bool randomKey = key.startsWith(QLatin1String("incoming-")) || key.startsWith(addressKeyPrefix);
    if (!entry.saidHello() || (randomKey && entry.remotePeerID() == key))
        return;
    KnownDevice seen;
    seen.id = entry.remotePeerID();
    seen.name = entry.remoteName();
    seen.lastSeen = QDateTime::currentDateTimeUtc();
    if (const QHostAddress address = connection->peerAddress(); !address.isNull())
        seen.addresses.append(plainAddress(address).toString());
    // The remote port of an accepted connection is an ephemeral one: the
    // listening port comes from our own dial or the peer's service.
    if (const auto dial = m_addressDials.find(connection->key()); dial != m_addressDials.end())
        seen.port = dial->second.port;
    const DiscoveredService *service = m_host.discoveredService(connection->key());
    if (!service)
        service = m_host.discoveredService(seen.id);
    if (service) {
        if (seen.port == 0)
            seen.port = service->endpoint.port;
        for (const QHostAddress &address : service->endpoint.addresses) {
            QHostAddress scoped = plainAddress(address);
            if (scoped.protocol() == QAbstractSocket::IPv6Protocol && scoped.isLinkLocal() && scoped.scopeId().isEmpty()
                && service->endpoint.interfaceIndex > 0)
                scoped.setScopeId(QNetworkInterface::interfaceNameFromIndex(service->endpoint.interfaceIndex));
            seen.addresses.append(scoped.toString());
        }
    }
    m_knownDevices.remember(seen);
    saveKnownDevicesSoon();
    Q_EMIT knownDevicesChanged();
}

} // namespace quillora
