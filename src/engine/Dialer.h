#pragma once

#include "engine/CoalescedWrite.h"
#include "engine/ConnectionEntry.h"
#include "engine/DialFallback.h"
#include "engine/ServiceRedial.h"
#include "engine/EngineConfig.h"
#include "engine/KnownDevices.h"
#include "engine/PeerTypes.h"
#include "protocol/PeerEndpoint.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QTimer>

#include <map>

namespace quillora {

class InterfaceWatcher;

// What dialing needs of the engine that owns it: opening a connection and
// looking at the ones there are. The engine implements it.
class DialHost
{
public:
    virtual ~DialHost() = default;

    // Opens a connection under this key to the endpoint and sets it up.
    virtual void openConnection(const QString &key, const PeerEndpoint &endpoint) = 0;
    // Opens the connection to a discovered service, its row showing it connecting.
    virtual void connectToService(const DiscoveredService &service) = 0;
    // The discovered service of this name, or null.
    virtual const DiscoveredService *discoveredService(const QString &serviceName) const = 0;
    virtual const ConnectionEntry *entryFor(const QString &key) const = 0;
    virtual bool hasConnectionForPeer(const QString &peerId) const = 0;
    virtual void closeConnection(const QString &key, const QString &message, bool showError) = 0;
    // Shows on the device's row whether it answers, and why not (empty reason: it answers).
    virtual void setPeerNotAnswering(const QString &serviceName, const QString &reason) = 0;
};

// The one owner of outgoing connection attempts: a discovered service
// dialed by name order or, when the other side never dials, after a grace
// period (DialFallback); an address the user gave; and the remembered
// devices, dialed at start and whenever the network changes, so that a
// blocked or slow multicast path does not keep them apart. Owns the tables
// of running attempts and the remembered devices.
class Dialer : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxAddressDials = 8;
    static constexpr int knownDeviceDialDelayMs = 500;
    static constexpr int knownDeviceRetryLimit = 6;
    static constexpr int knownDeviceFirstRetryMs = 100;

    // `localServiceName` is this machine's, which orders the two sides of a
    // pair; `interfaces` reports network changes. Both outlive the dialer.
    Dialer(DialHost &host, const EngineConfig &config, QString localServiceName, QSettings &settings,
           InterfaceWatcher &interfaces);
    ~Dialer() override;

    // Whether this machine, not the peer, opens the connection between the
    // two service names: the one that sorts first after NFC, by code points.
    static bool servicePrecedes(const QString &localServiceName, const QString &peerServiceName);

    void start();
    // This machine was renamed: its service name orders the pairs anew.
    void setLocalServiceName(const QString &name) { m_localServiceName = name; }
    // Dials the remembered devices now, as after a network change.
    void dialAgain();
    // Ends every running dial by address with the "not running" error.
    void stop();

    // A discovered service this side should dial, whatever the state of others.
    void dialService(const DiscoveredService &service);
    // A listed service's row changed: without a connection it is watched
    // and dialed when the other side does not dial in time.
    void followService(const QString &serviceName, PeerConnectionState state);
    void forgetService(const QString &serviceName);
    // A dial to a discovered service went unanswered (no host took it, or
    // no hello came in time): the row says so and it is dialled again.
    void noteServiceUnanswered(const QString &serviceName, const QString &reason);

    // See TransferManager::connectToAddress.
    QString connectToAddress(const QString &host, quint16 port);
    const KnownDevices &knownDevices() const { return m_knownDevices; }
    bool forgetKnownDevice(const QString &id);

    // Hooks of the connection path: a hello arrived; a transfer with the
    // peer completed; a connection without hello closed (true when it was
    // a dial by address, which is no refusal).
    void noteHello(const ConnectionEntry &entry);
    // Discovery shows the device of this connection (it may have dialled
    // us before it was found).
    void noteDiscovered(const ConnectionEntry &entry);
    void noteTransferCompleted(const ConnectionEntry &entry);
    bool noteDialClosed(const QString &key, const QString &reason);

Q_SIGNALS:
    void addressDialFinished(const QString &attemptId, const QString &peerId, const QString &error);
    void knownDevicesChanged();

private:
    struct AddressDial
    {
        QString attemptId; // empty: a remembered device's dial, which reports nothing
        quint16 port = 0;
        quint64 serial = 0; // tells this dial from a later one under the same key
    };
    void serviceOverdue(const QString &serviceName);
    void networkChanged();
    void dialEndpoint(const QString &key, const PeerEndpoint &endpoint);
    void startDialTimeout(const QString &key, quint64 serial);
    void dialKnownDevices();
    void dialKnownDevice(const KnownDevice &device);
    void finishAddressDial(const QString &key, const QString &peerId, const QString &error);
    void rememberDevice(const ConnectionEntry &entry);
    // Every connection updates its device's entry; the settings file (a
    // synced rewrite) is written at most once per knownDevicesWriteSpacing,
    // so a burst of connections costs one write.
    void saveKnownDevicesSoon();
    static constexpr std::chrono::milliseconds knownDevicesWriteSpacing{1000};

    DialHost &m_host;
    const EngineConfig &m_config;
    QString m_localServiceName;
    QSettings &m_settings;
    InterfaceWatcher &m_interfaces;
    bool m_running = false;

    DialFallback m_fallback;
    ServiceRedial m_redial; // discovered services that did not answer
    std::map<QString, AddressDial> m_addressDials; // connection key: "address-…", or a remembered device's id
    std::map<QString, int> m_knownDialFailures;    // device id -> failed dials since the last start or network change
    quint64 m_dialSerial = 0;
    KnownDevices m_knownDevices;
    CoalescedWrite m_knownDevicesWrite{knownDevicesWriteSpacing, [this] { m_knownDevices.save(m_settings); }};
};

} // namespace quillora
