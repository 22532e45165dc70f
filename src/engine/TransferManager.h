#pragma once

#include "protocol/ControlMessage.h"
#include "protocol/dnssd/DnssdService.h"
#include "engine/ActiveVerification.h"
#include "engine/CoalescedWrite.h"
#include "engine/ConnectionEntry.h"
#include "engine/DeviceTrust.h"
#include "engine/PinRules.h"
#include "engine/TrustStore.h"
#include "engine/Dialer.h"
#include "protocol/dnssd/InterfaceWatcher.h"
#include "engine/EngineConfig.h"
#include "engine/IncomingTransfers.h"
#include "engine/KnownDevices.h"
#include "engine/OutgoingTransfers.h"
#include "engine/PeerTypes.h"
#include "engine/TransferCoordinator.h"
#include "engine/TransferHistory.h"
#include "engine/TransferRecord.h"
#include "engine/TransferTypes.h"
#include "engine/VerificationTypes.h"
#include "session/SessionAdmission.h"
#include "session/VerificationExchange.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <span>

namespace quillora {

class DeviceKey;
class ReceiveBudget;
class TCPPeerConnection;
class TlsContext;

// The engine: this machine's identity, its DNS-SD service, the connections to
// peers, and every offer, transfer and record. Lives on the main thread; its
// published properties are its only outward state. It coordinates: the
// sending side (OutgoingTransfers) and the receiving side
// (IncomingTransfers) own their tables and reach the connections, records
// and published lists through the TransferCoordinator it implements; every
// outgoing connection attempt goes through its Dialer.
class TransferManager : public QObject, private TransferCoordinator, private DialHost
{
    Q_OBJECT
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY localReachChanged)
    Q_PROPERTY(QString localServiceSuffix READ localServiceSuffix CONSTANT)
    Q_PROPERTY(QString localServiceName READ localServiceName NOTIFY localReachChanged)
    Q_PROPERTY(int listeningPort READ listeningPort NOTIFY localReachChanged)
    Q_PROPERTY(QStringList localAddresses READ localAddresses NOTIFY localReachChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QList<quillora::PeerInfo> nearbyPeers READ nearbyPeers NOTIFY nearbyPeersChanged)
    Q_PROPERTY(QStringList connectedPeerNames READ connectedPeerNames NOTIFY connectedPeerNamesChanged)
    Q_PROPERTY(QList<quillora::IncomingFileOffer> incomingFileOffers READ incomingFileOffers NOTIFY incomingFileOffersChanged)
    Q_PROPERTY(QList<quillora::IncomingTextMessage> incomingTextMessages READ incomingTextMessages NOTIFY incomingTextMessagesChanged)
    Q_PROPERTY(QList<quillora::TransferRecord> transfers READ transfers NOTIFY transfersChanged)
    Q_PROPERTY(QList<quillora::ReceivedFile> receivedFiles READ receivedFiles NOTIFY receivedFilesChanged)
    Q_PROPERTY(QString connectionMessage READ connectionMessage NOTIFY connectionMessageChanged)
    Q_PROPERTY(QString lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool networkIsolationSuspected READ networkIsolationSuspected NOTIFY networkIsolationSuspectedChanged)

public:
    static constexpr int transferHistoryLimit = 50;
    // A running transfer's progress is published at most this often: a
    // fast transfer moves tens of thousands of frames a second, far more
    // than anyone can watch, and each publication copies the list.
    static constexpr qint64 progressPublishIntervalMs = 50;
    static inline const QString historySettingsKey = QStringLiteral("TransferHistoryRecords");

    // Bounds on what one peer on the network can make the engine hold
    // (connections and frames: SessionLimits).
    // What offers waiting for the user's answer may make the engine hold,
    // per connection and overall; more are declined.
    static constexpr qint64 offerBudgetPerConnection = IncomingTransfers::offerBudgetPerConnection;
    static constexpr qint64 offerBudgetOverall = IncomingTransfers::offerBudgetOverall;

    // Without a DNS-SD service the engine makes one over Avahi from the
    // config's options.
    explicit TransferManager(EngineConfig config = EngineConfig::forCurrentUser(),
                             std::unique_ptr<DnssdService> dnssd = nullptr, QObject *parent = nullptr);
    ~TransferManager() override;

    // Identity. The suffix is fixed; the name changes only by setDisplayName,
    // and the service name (name, "-", suffix) with it.
    const QString &displayName() const { return m_displayName; }
    const QString &localServiceSuffix() const { return m_localServiceSuffix; }
    const QString &localServiceName() const { return m_localServiceName; }
    // Renames this device at once: kept in the settings, advertised under
    // the new name, and connected devices learn it as they reconnect. An
    // empty name means the computer's name. While files or offers are in
    // flight the advertisement waits for them (renamingPending), so no
    // transfer fails because of a rename.
    void setDisplayName(const QString &name);
    bool renamingPending() const { return m_renamePending; }

    // --- How others reach this device ---
    // The TCP port it listens on; 0 while not listening.
    quint16 listeningPort() const;
    // Its addresses others can reach: IPv4 first, link-local IPv6 with its
    // interface ("fe80::1%eth0"); loopback never.
    QStringList localAddresses() const { return m_localAddresses; }
    // The port tried first when no port was given (the one the firewall
    // files open); when it is taken another free one is used.
    static constexpr quint16 defaultListenPort = DnssdOptions::defaultListenPort;
    const QString &receiveFolder() const { return m_config.receiveFolder; }
    const EngineConfig &config() const { return m_config; }

    // Published state.
    bool isRunning() const { return m_isRunning; }
    const QList<PeerInfo> &nearbyPeers() const { return m_nearbyPeers; }
    const QStringList &connectedPeerNames() const { return m_connectedPeerNames; }
    const QList<IncomingFileOffer> &incomingFileOffers() const { return m_incomingFileOffers; }
    const QList<IncomingTextMessage> &incomingTextMessages() const { return m_incomingTextMessages; }
    const QList<TransferRecord> &transfers() const { return m_transfers; }
    const QList<ReceivedFile> &receivedFiles() const { return m_receivedFiles; }
    const QString &connectionMessage() const { return m_connectionMessage; }
    // Empty when there is no error to show.
    const QString &lastError() const { return m_lastError; }
    bool networkIsolationSuspected() const { return m_networkIsolationSuspected; }

    // Service lifecycle.
    void start();
    void stop();
    // The panel's refresh: stop, forget the nearby devices, start again.
    void restart();

    // The panel dismisses an error by clearing it.
    void setLastError(const QString &error) override;
    void clearLastError() { setLastError({}); }
    // The panel removes a text once the user has copied it.
    void removeIncomingTextMessages(QString messageId);

    // Transfer records: the only way records change.
    void addTransferRecord(const TransferRecord &record) override;
    // Marks a listed record failed with the reason and stores it.
    void failRecord(const QUuid &id, const QString &reason) override;
    void updateTransferRecord(const QUuid &id, double progress, const TransferState &state,
                              const std::optional<QUrl> &location = std::nullopt,
                              const std::optional<QString> &mimeType = std::nullopt,
                              const std::optional<QString> &name = std::nullopt) override;
    // Writes the history from the event loop (m_historyWrite): a change
    // after a quiet spell at the next pass, a burst of them (many small
    // files finishing) encoded and synced once per historyWriteSpacing.
    void saveTransferHistory() override;
    // Writes a pending history change now and syncs it to disk.
    void flushTransferHistory();
    static constexpr std::chrono::milliseconds historyWriteSpacing{250};
    void removeTransfer(QUuid id);
    void openTransferLocation(const TransferRecord &record);
    bool hasTransferRecord(const QUuid &id) const { return findTransferRecord(id) != nullptr; }
    // The listed record with this id, or null; valid until the list changes.
    const TransferRecord *findTransferRecord(const QUuid &id) const override;
    // Whether this transfer still runs although its record left the list.
    bool runsUnlisted(const QUuid &id) const { return m_unlistedRunning.contains(id); }

    void addReceivedFile(const QString &name, const QUrl &url) override;
    void noteTransferCompleted(const QString &connectionKey) override;

    // Sending files: one transfer per file and connected peer (every peer
    // that said hello, or only the one whose peer id or connection key is
    // toPeerID). Returns at once with the ids of the records made (none when
    // no peer matched, which lastError reports); offers go out from the
    // event loop.
    QList<QUuid> sendFiles(const QList<QUrl> &urls, const std::optional<QString> &toPeerID = std::nullopt);
    QList<QUuid> sendFileItems(const QList<TransferFileItem> &items,
                               const std::optional<QString> &toPeerID = std::nullopt);
    // To each of these peers (peer id or connection key) that said hello,
    // one private copy of each file serving them all. The ids of the records
    // made, by the peer asked for; none for a peer that is not connected.
    QHash<QString, QList<QUuid>> sendFilesToPeers(const QList<QUrl> &urls, const QStringList &peerIDs);

    // Answering offers listed in incomingFileOffers. Only the offer's id is
    // read, before the list changes, so an element of that list may be passed.
    void acceptOffer(const IncomingFileOffer &offer);
    void rejectOffer(const IncomingFileOffer &offer);
    // Answers every listed offer of a batch (offers of one connection that
    // arrived together), each file with its own answer, in the order they
    // were listed. An unknown batch answers nothing.
    void acceptOfferBatch(const QString &batchId);
    void rejectOfferBatch(const QString &batchId);
    // Answers the listed offers of these ids, in this order; ids no longer
    // listed are skipped.
    void answerOffers(const QStringList &offerIds, bool accept);
    // The ids of the listed offers of a batch, in order; empty for none.
    QStringList offerBatch(const QString &batchId) const;
    // The listed offer of this id, or null; valid until the list changes.
    const IncomingFileOffer *findOffer(const QString &offerId) const;
    // Offers this policy accepts are accepted as soon as they are complete
    // and are never listed; without one every offer waits for the user.
    void setOfferAcceptPolicy(OfferAcceptPolicy policy);

    // Sends a text (at most textLengthLimit characters) to one connected
    // peer. Returns the message id when the text goes out; textSent or
    // lastError tell how that ended.
    std::optional<QString> sendText(const QString &text, const QString &toPeerID);
    static constexpr int textLengthLimit = 10000;
    // Received texts kept for the user: the newest, at most this many and
    // this many bytes of text together.
    static constexpr qsizetype incomingTextCountLimit = 200;
    static constexpr qint64 incomingTextByteLimit = qint64(8) * 1024 * 1024;

    static bool isLocalNetworkPermissionError(const QString &errorText);
    // The name of a live-photo group: the current name, unless the photo
    // part renames it, else the file's stem after its "-photo-" or
    // "-pairedVideo-" marker, followed by the "live_photo" text.
    static QString livePhotoDisplayName(const std::optional<QString> &currentName, const QString &fileName,
                                        const std::optional<QString> &part)
    {
        return IncomingTransfers::livePhotoDisplayName(currentName, fileName, part);
    }
    // Whether this machine, not the peer, opens the connection between the
    // two service names: the one that sorts first after NFC, by code points.
    static bool servicePrecedes(const QString &localServiceName, const QString &peerServiceName)
    {
        return Dialer::servicePrecedes(localServiceName, peerServiceName);
    }

    // --- Reaching devices by address (Dialer) ---
    // Opens a connection to host:port, whatever the name order; host is a
    // name or an address. Returns the attempt's id, which addressDialFinished
    // reports exactly once: with the peer id once the device said hello, or
    // with an error (unresolvable, refused, timed out, no hello in time).
    QString connectToAddress(const QString &host, quint16 port);
    // Devices that said hello, with their last addresses; dialed directly at
    // start and whenever the network changes.
    const KnownDevices &knownDevices() const { return m_dialer->knownDevices(); }
    // False when no device has this id. Also forgets the key pinned for it,
    // so that its next encrypted contact pins its key anew.
    bool forgetKnownDevice(const QString &id);

    // --- Trust: this device's key and the keys it pinned ---
    // 64 lowercase hex digits of this device's key; empty when it has none
    // (identityError() says why), and then it links without encryption.
    QString localFingerprint() const;
    // Why this device has no key; empty when it has one.
    const QString &identityError() const { return m_identityError; }
    // Replaces this device's key with a new one; open encrypted connections
    // are closed (they showed the old key). False, with *error, when the
    // key cannot be made.
    bool resetIdentity(QString *error);
    // What is pinned for the device, with its current link state.
    std::optional<DeviceTrust> deviceTrust(const QString &peerId) const;
    // Every pinned device, most recently seen first.
    QList<DeviceTrust> trustedDevices() const;
    // False when no key is pinned for it.
    bool setDeviceVerified(const QString &peerId, bool verified);
    // False unless its pinned key is verified.
    bool setDeviceAutoAccept(const QString &peerId, bool on);
    // How the link to the device is protected, as this side knows it.
    PeerSecurity peerSecurity(const QString &peerId) const;
    // Refuses devices that cannot encrypt from now on; turned on, it also
    // closes the plain links open now (their rows show it), so the switch
    // means what it says at once.
    void setRequireEncryption(bool on);
    // At most this many dials by address run at once.
    static constexpr int maxAddressDials = Dialer::maxAddressDials;
    // The device whose name sorts later waits this long for the other to
    // dial before it dials a remembered device itself.
    static constexpr int knownDeviceDialDelayMs = Dialer::knownDeviceDialDelayMs;
    // A remembered device that did not answer (its service may not listen
    // yet) is dialed again after 100 ms, 200 ms, 400 ms, … 3.2 s; then only
    // at the next start or network change.
    static constexpr int knownDeviceRetryLimit = Dialer::knownDeviceRetryLimit;
    static constexpr int knownDeviceFirstRetryMs = Dialer::knownDeviceFirstRetryMs;

    // --- Verifying a device with a code (TransferManagerVerification.cpp) ---
    // Starts a check with a connected device (peer id, row id or connection
    // key) over its encrypted connection: this side's user then types the
    // code the other device shows. verificationChanged follows every step.
    VerificationStart startVerification(const QString &peerId);
    // The code this side's user typed; whether it matched. A wrong code may
    // be typed again, up to VerificationExchange::maxWrongCodes in a row.
    bool submitVerificationCode(const QString &verificationId, const QString &code);
    // This side's user, shown the code, confirms the other device reported a match.
    void answerVerification(const QString &verificationId, bool confirmed);
    void cancelVerification(const QString &verificationId);
    // A running check, or nothing.
    std::optional<VerificationState> verification(const QString &verificationId) const;
    QList<VerificationState> verifications() const;
    // Checks one connection's peer may start and fail in a row before its
    // further ones are refused unseen, until it connects again.
    static constexpr int maxFailedVerificationsInARow = 3;

    // Reports changes of the network interfaces; the one watcher of the
    // process, shared with the DNS-SD service the engine makes and with
    // whoever else needs to know (the desktop's network indicator).
    InterfaceWatcher &interfaceWatcher() { return m_interfaceWatcher; }

Q_SIGNALS:
    void isRunningChanged();
    void nearbyPeersChanged();
    void connectedPeerNamesChanged();
    void incomingFileOffersChanged();
    void incomingTextMessagesChanged();
    void transfersChanged();
    void receivedFilesChanged();
    void connectionMessageChanged();
    void lastErrorChanged();
    void networkIsolationSuspectedChanged();
    // The listening port, the addresses or the name changed.
    void localReachChanged();

    // Each published list also announces every change of one item, after
    // the list holds it, so observers do constant work per change instead of
    // comparing whole lists. Items are keyed by their id.
    void peerAdded(const quillora::PeerInfo &peer);
    void peerChanged(const quillora::PeerInfo &peer);
    void peerRemoved(const QString &peerId);
    // Offers are listed in the order they arrived.
    void offerAdded(const quillora::IncomingFileOffer &offer);
    void offerChanged(const quillora::IncomingFileOffer &offer);
    void offerRemoved(const QString &offerId);
    // Records are listed newest first.
    void transferAdded(const quillora::TransferRecord &record);
    void transferChanged(const quillora::TransferRecord &record);
    void transferRemoved(const QUuid &recordId);
    // The list keeps only the newest records; a transfer whose record was
    // pushed out still runs. Its later changes, up to its end, come here, so
    // that whoever started it learns how it ended.
    void unlistedTransferChanged(const quillora::TransferRecord &record);
    void textAdded(const quillora::IncomingTextMessage &message);
    void textRemoved(const QString &messageId);
    void receivedFileAdded(const quillora::ReceivedFile &file);

    // The DNS-SD browser or listener failed or cannot start. The published
    // state does not show this; headless front ends report it.
    void serviceProblem(const QString &message);
    // Whether this machine's service is advertised: every change, with the
    // reason when it is not (e.g. advertised anew after a collision).
    void advertisingStateChanged(const quillora::DnssdStatus &status);

    // A text from sendText was handed to the connection (error empty) or
    // could not be sent.
    void textSent(const QString &messageId, const QString &error);

    // Reaching devices by address.
    void addressDialFinished(const QString &attemptId, const QString &peerId, const QString &error);
    void knownDevicesChanged();

    // What is pinned for the device, or how its link is protected, changed.
    void deviceTrustChanged(const QString &peerId);
    // Every step of a check, the last one finished (verified or failed).
    void verificationChanged(const quillora::VerificationState &state);

private:
    // Records and received files.
    void loadReceivedFiles();
    void loadTransferHistory();

    // Service lifecycle.
    void handleBrowserState(const DnssdStatus &status);
    void startListener();
    void handleListenerState(const DnssdStatus &status);
    void acceptIncomingConnection(QTcpSocket *socket);
    TxtMap advertisedTxt() const;

    // How others reach this device, and renaming it.
    void refreshLocalReach();
    static QString serviceNameFor(const QString &displayName, const QString &suffix);
    bool hasWorkInFlight() const;
    void applyPendingRename();

    // Discovery and peer naming.
    void handleBrowseResult(const DnssdBrowseResult &result);
    void handleBrowseRemoval(const QString &serviceName);
    void showService(const DiscoveredService &service);
    // Tells discovery which services open their connections themselves.
    void setUpLookupDeferral();
    void noteRefusal(const QString &serviceName);
    void refusalPauseEnded(const QString &serviceName);
    void connectToService(const DiscoveredService &service) override;
    const DiscoveredService *discoveredService(const QString &serviceName) const override;
    void upsertPeer(const QString &id, const QString &name, PeerConnectionState state);
    void setPeerState(const QString &id, PeerConnectionState state);
    // The dialer and the browser follow whether the device is connected.
    void followServiceUse(const QString &id, PeerConnectionState state);
    void removePeer(const QString &id);
    void setPeerNotAnswering(const QString &serviceName, const QString &reason) override;
    // Why a dial to this service went unanswered, for its row.
    QString notAnsweringReason(const QString &serviceName, const TCPPeerConnection *connection) const;
    std::optional<PeerConnectionState> peerState(const QString &id) const;
    void clearPeers();
    void refreshPeerDisplayNames();
    void dropConnections(const QString &peerId);
    void updateConnectionMessage();
    bool hasConnectionForPeer(const QString &peerId) const override;

    // Connections, handshake and teardown.
    TCPPeerConnection *connectionFor(const QString &key) const override;
    // The entry under this key, or null.
    ConnectionEntry *entryFor(const QString &key);
    const ConnectionEntry *entryFor(const QString &key) const override;
    // The first connection that said hello as peerId (or is keyed by it).
    const ConnectionEntry *identifiedEntryFor(const QString &peerId) const;
    // Whether the connection under this key is still waiting for its hello.
    bool awaitsHello(const QString &key, const TCPPeerConnection *connection) const;
    QString peerName(const QString &connectionKey) const override;
    // Enters a new connection under its key, known by the fallback name until its hello.
    ConnectionEntry &addConnection(TCPPeerConnection *connection);
    void openConnection(const QString &key, const PeerEndpoint &endpoint) override;
    void setUpConnection(TCPPeerConnection *connection, const QString &key);
    void sendHello(const QString &key);
    // Coroutines that wait are static and reach the engine only through
    // `self`, checked after every wait: the engine may be gone by then.
    static QCoro::Task<> sendHelloTask(QPointer<TransferManager> self, QPointer<TCPPeerConnection> connection,
                                       QString key, QByteArray frame);
    void handleFrames(std::span<const QByteArrayView> payloads, const QString &key, TCPPeerConnection *source);
    // The connection's session took the peer's hello: settle duplicates, list the peer.
    void handleIdentified(TCPPeerConnection *connection);
    // Whether a connection the admission counts is still held in that state.
    SessionAdmission::IsCurrent admissionCheck() const;
    void startConnectionTimeout(const DiscoveredService &service, TCPPeerConnection *connection);
    void startHelloDeadline(TCPPeerConnection *connection);
    void closeConnection(const QString &key, const QString &message, bool showError) override;
    void handleConnectionClosed(const QString &key, const QString &reason, TCPPeerConnection *source);
    void failTransfers(const QString &connectionKey, const QString &message);
    bool acceptsAtOnce(const IncomingFileOffer &offer, const QString &connectionKey) const override;
    void publishOffer(const QString &offerId, const IncomingFileOffer *visible) override;
    // The index of the listed offer of this id, or -1.
    qsizetype offerIndex(const QString &offerId) const;
    void clearOffers();
    void disposeConnection(TCPPeerConnection *connection);

    // Control messages.
    void handleControlMessage(const ControlMessage &message, TCPPeerConnection *connection);
    // The code exchange that verifies a pinned key (encrypted, identified links only).
    void handleVerificationMessage(const ControlMessage &message, TCPPeerConnection *connection);

    // Trust.
    void loadIdentity();
    // The pin rules for a connection whose peer identified itself; false
    // when it was refused (and closed).
    bool admitByPin(const QString &key);
    void setPeerSecurity(const QString &peerId, PeerSecurity security);
    // The security fields of a row, from the pins and the link's state.
    void describeSecurity(PeerInfo &peer) const;
    void refreshPeerSecurity(const QString &peerId);
    // The user's decisions are written at once; what connections change
    // (a new pin, the order of use) at most once per trustWriteSpacing, in
    // one write for a burst of connections (m_trustWrite).
    void saveTrust();
    void saveTrustSoon();
    void writeTrust();
    static constexpr std::chrono::milliseconds trustWriteSpacing{1000};
    // The connection is encrypted: say who we are inside the tunnel.
    void sendIdentity(const QString &key);

    // Verification codes (TransferManagerVerification.cpp).
    void advanceVerification(const QString &connectionKey, std::optional<ControlMessage> reply);
    void endVerification(const QString &connectionKey, VerificationExchange::Failure why);
    ActiveVerification *findVerification(const QString &verificationId);
    VerificationState verificationState(const ActiveVerification &active) const;
    void sendVerificationMessage(const QString &connectionKey, const ControlMessage &message);
    static QCoro::Task<> sendVerificationTask(QPointer<TCPPeerConnection> connection, QByteArray frame);

    // Whether a progress change is due for publication; notes the time when it is.
    bool progressDue(qint64 &publishedAt, bool finished) const override;

    // Text messages.
    static QCoro::Task<> sendTextTask(QPointer<TransferManager> self, QPointer<TCPPeerConnection> connection,
                                      QString messageId, QString text);
    void handleTextMessage(const ControlMessage &message, TCPPeerConnection *connection);

    // Published texts: the newest, bounded in count and bytes.
    void addIncomingText(IncomingTextMessage message);
    void clearIncomingTexts();

    void writeTransferHistory();

    template<typename T, typename Signal>
    void publish(T &field, T value, Signal changed)
    {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }

    EngineConfig m_config;
    QSettings m_settings;
    // Before the DNS-SD service, which may listen to it.
    InterfaceWatcher m_interfaceWatcher;
    std::unique_ptr<DnssdService> m_dnssd;

    QString m_displayName;
    QString m_localServiceSuffix;
    QString m_localServiceName;
    // The name peers know us by (TXT record, hello); it follows
    // m_displayName once a rename is applied, and m_localServiceName with it.
    QString m_announcedName;
    bool m_renamePending = false;
    QTimer *m_renameRetry = nullptr; // while a rename waits for transfers to end
    quint16 m_listeningPort = 0;
    QStringList m_localAddresses;

    bool m_isRunning = false;
    bool m_browserActive = false;  // from start to stop
    bool m_listenerActive = false; // once the browser was ready, until the listener fails or stop

    // Tables, keyed as their comments say.
    std::map<QString, DiscoveredService> m_discoveredServices;            // service name
    std::map<QString, ConnectionEntry> m_connections;                     // connection key; connections owned
    struct RefusedService
    {
        qint64 refusedAt = 0;                     // on m_clock
        std::optional<DiscoveredService> service; // its latest browse result, listed again after the pause
    };
    std::map<QString, RefusedService> m_refusedPeerIDs;                  // service name
    bool refusalPauseRunning(const RefusedService &refused) const;
    std::map<QString, QString> m_peerDisplayBaseNames;                    // peer id -> first shown name
    // How the link to each device is protected: for connected and blocked
    // devices only, at most maxPeerSecurityEntries.
    std::map<QString, PeerSecurity> m_peerSecurity; // peer id
    static constexpr std::size_t maxPeerSecurityEntries = 1024;
    std::shared_ptr<DeviceKey> m_deviceKey;   // null when it could not be had
    std::shared_ptr<TlsContext> m_tlsContext; // made from the key
    QString m_identityError;
    TrustStore m_trust;
    CoalescedWrite m_trustWrite{trustWriteSpacing, [this] { writeTrust(); }};
    bool m_networkIsolationHintShown = false;
    // Bounds on the connections held, before and after their hello, and
    // on the partial frames they hold together.
    SessionAdmission m_admission;
    std::shared_ptr<ReceiveBudget> m_receiveBudget; // made with the first connection
    QElapsedTimer m_clock; // monotonic time for the refusal pause
    std::map<QString, ActiveVerification> m_verifications; // connection key
    std::map<QString, int> m_failedVerificationsInARow;    // connection key
    TransferHistoryEncoder m_historyEncoder;
    CoalescedWrite m_historyWrite{historyWriteSpacing, [this] {
        writeTransferHistory();
        // On disk at once: a crash right after loses none of what was written.
        m_settings.sync();
    }};
    qint64 m_incomingTextBytes = 0; // UTF-16 bytes of m_incomingTextMessages' texts

    // Published properties.
    QList<PeerInfo> m_nearbyPeers;
    QStringList m_connectedPeerNames;
    QList<IncomingFileOffer> m_incomingFileOffers;
    // Each listed offer's place in the listing order, and the places of the
    // list's offers (ascending), so finding an offer by id takes a search.
    QHash<QString, quint64> m_offerListingOrder;
    QList<quint64> m_incomingFileOfferOrder;
    quint64 m_nextOfferListing = 0;
    OfferAcceptPolicy m_offerAcceptPolicy;
    QList<IncomingTextMessage> m_incomingTextMessages;
    QList<TransferRecord> m_transfers;
    // Records pushed out of m_transfers while their transfer ran, until it
    // ends: as many as transfers run, which the connection and offer caps bound.
    QHash<QUuid, TransferRecord> m_unlistedRunning;
    QList<ReceivedFile> m_receivedFiles;
    QString m_connectionMessage;
    QString m_lastError;
    bool m_networkIsolationSuspected = false;

    // The parts, last: they go before the tables they reach.
    OutgoingTransfers m_outgoing{*this, m_config};
    IncomingTransfers m_incoming{*this, m_config};
    std::unique_ptr<Dialer> m_dialer; // made once the service name is known

};

} // namespace quillora
