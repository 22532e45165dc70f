/*
 * Stands between the view models and the TransferManager: the manager's signals are relayed as the
 * facade's own, and calls are handed on with their results returned as they come. No copy of the
 * engine's state is kept here, so a getter called from a signal handler reads what the manager
 * holds at that moment. Only defaultPort() makes a choice of its own. The manager is held by
 * reference and has to outlive the facade.
 */
#include "ui/TransferManagerFacade.h"

#include "engine/TransferManager.h"

namespace quillora {

// Each connection joins signal to signal, so the facade's signal goes out with the manager's
// arguments and no slot in between. A signal added to EngineFacade needs its line here as well, or
// listeners to this facade will not hear it.
TransferManagerFacade::TransferManagerFacade(TransferManager &manager, QObject *parent)
    : EngineFacade(parent)
    , m_manager(manager)
{
    connect(&manager, &TransferManager::nearbyPeersChanged, this, &EngineFacade::nearbyPeersChanged);
    connect(&manager, &TransferManager::connectedPeerNamesChanged, this, &EngineFacade::connectedPeerNamesChanged);
    connect(&manager, &TransferManager::incomingFileOffersChanged, this, &EngineFacade::incomingFileOffersChanged);
    connect(&manager, &TransferManager::incomingTextMessagesChanged, this,
            &EngineFacade::incomingTextMessagesChanged);
    connect(&manager, &TransferManager::transfersChanged, this, &EngineFacade::transfersChanged);
    connect(&manager, &TransferManager::connectionMessageChanged, this, &EngineFacade::connectionMessageChanged);
    connect(&manager, &TransferManager::lastErrorChanged, this, &EngineFacade::lastErrorChanged);
    // One signal per item: the view models never compare whole lists.
    connect(&manager, &TransferManager::peerAdded, this, &EngineFacade::peerAdded);
    connect(&manager, &TransferManager::peerChanged, this, &EngineFacade::peerChanged);
    connect(&manager, &TransferManager::peerRemoved, this, &EngineFacade::peerRemoved);
    // The tray icon listens to offerAdded and offerRemoved, but takes from them only that
    // something changed; it then counts incomingFileOffers() itself.
    connect(&manager, &TransferManager::offerAdded, this, &EngineFacade::offerAdded);
    connect(&manager, &TransferManager::offerChanged, this, &EngineFacade::offerChanged);
    connect(&manager, &TransferManager::offerRemoved, this, &EngineFacade::offerRemoved);
    connect(&manager, &TransferManager::transferAdded, this, &EngineFacade::transferAdded);
    connect(&manager, &TransferManager::transferChanged, this, &EngineFacade::transferChanged);
    connect(&manager, &TransferManager::transferRemoved, this, &EngineFacade::transferRemoved);
    connect(&manager, &TransferManager::textAdded, this, &EngineFacade::textAdded);
    connect(&manager, &TransferManager::textRemoved, this, &EngineFacade::textRemoved);
    connect(&manager, &TransferManager::addressDialFinished, this, &EngineFacade::addressDialFinished);
    connect(&manager, &TransferManager::knownDevicesChanged, this, &EngineFacade::knownDevicesChanged);
    connect(&manager, &TransferManager::networkIsolationSuspectedChanged, this,
            &EngineFacade::networkIsolationSuspectedChanged);
    // The settings window reads displayName() again on this signal, which is how a rename made
    // elsewhere reaches it.
    connect(&manager, &TransferManager::localReachChanged, this, &EngineFacade::localReachChanged);
    connect(&manager, &TransferManager::textSent, this, &EngineFacade::textSent);
    // Carries the steps of a device check to VerificationViewModel, which tells checks apart by
    // the id in the state.
    connect(&manager, &TransferManager::verificationChanged, this, &EngineFacade::verificationChanged);
}

quint16 TransferManagerFacade::listeningPort() const
{
    return m_manager.listeningPort();
}

QStringList TransferManagerFacade::localAddresses() const
{
    return m_manager.localAddresses();
}

// SettingsViewModel passes the trimmed name, which is empty when the user has cleared it.
void TransferManagerFacade::setDisplayName(const QString &name)
{
    m_manager.setDisplayName(name);
}

QString TransferManagerFacade::connectToAddress(const QString &host, quint16 port)
{
    return m_manager.connectToAddress(host, port);
}

quint16 TransferManagerFacade::defaultPort() const
{
    // Without a fixed port, the one devices listen on when it is free.
    const DnssdOptions &options = m_manager.config().dnssd;
    // Zero means that no port is fixed. With port 0 and preferredPort 5000 the result is 5000;
    // with port 4000 it is 4000, whatever is preferred.
    return options.port ? options.port : options.preferredPort;
}

QList<KnownDevice> TransferManagerFacade::knownDevices() const
{
    // The caller gets a list of its own, so removing an entry from it forgets nothing; that takes
    // forgetKnownDevice().
    return m_manager.knownDevices().devices();
}

void TransferManagerFacade::forgetKnownDevice(const QString &id)
{
    m_manager.forgetKnownDevice(id);
}

bool TransferManagerFacade::networkIsolationSuspected() const
{
    return m_manager.networkIsolationSuspected();
}

// A refusal comes back as the error in the result. Otherwise the id in it ties later
// verificationChanged signals to this call, and the first of them may arrive before the call
// returns.
VerificationStart TransferManagerFacade::startVerification(const QString &peerId)
{
    return m_manager.startVerification(peerId);
}

// VerificationViewModel sends six digits without spaces and learns the outcome from
// verificationChanged, not from the returned value.
bool TransferManagerFacade::submitVerificationCode(const QString &verificationId, const QString &code)
{
    return m_manager.submitVerificationCode(verificationId, code);
}

void TransferManagerFacade::answerVerification(const QString &verificationId, bool confirmed)
{
    m_manager.answerVerification(verificationId, confirmed);
}

// The engine may report the cancelled check through verificationChanged, so a caller lets go of
// its own state before it calls this.
void TransferManagerFacade::cancelVerification(const QString &verificationId)
{
    m_manager.cancelVerification(verificationId);
}

bool TransferManagerFacade::setDeviceAutoAccept(const QString &peerId, bool on)
{
    return m_manager.setDeviceAutoAccept(peerId, on);
}

// Changes the running engine only. Keeping the choice is up to SettingsViewModel, which writes it
// to its file before calling this.
void TransferManagerFacade::setRequireEncryption(bool on)
{
    m_manager.setRequireEncryption(on);
}

QString TransferManagerFacade::displayName() const { return m_manager.displayName(); }
// The folder the engine uses now; a newly stored one is known only to SettingsViewModel until the
// restart.
QString TransferManagerFacade::receiveFolder() const { return m_manager.receiveFolder(); }
QList<PeerInfo> TransferManagerFacade::nearbyPeers() const { return m_manager.nearbyPeers(); }
QStringList TransferManagerFacade::connectedPeerNames() const { return m_manager.connectedPeerNames(); }
QList<IncomingFileOffer> TransferManagerFacade::incomingFileOffers() const { return m_manager.incomingFileOffers(); }
QList<IncomingTextMessage> TransferManagerFacade::incomingTextMessages() const
{
    return m_manager.incomingTextMessages();
}
QList<TransferRecord> TransferManagerFacade::transfers() const { return m_manager.transfers(); }
QString TransferManagerFacade::connectionMessage() const { return m_manager.connectionMessage(); }
QString TransferManagerFacade::lastError() const { return m_manager.lastError(); }

void TransferManagerFacade::restart() { m_manager.restart(); }
void TransferManagerFacade::setLastError(const QString &error) { m_manager.setLastError(error); }
void TransferManagerFacade::removeIncomingTextMessages(const QString &messageId)
{
    m_manager.removeIncomingTextMessages(messageId);
}
// An empty toPeerID is handed on as it is: what a send without a named device means is for the
// manager to decide.
void TransferManagerFacade::sendFiles(const QList<QUrl> &urls, const std::optional<QString> &toPeerID)
{
    m_manager.sendFiles(urls, toPeerID);
}
void TransferManagerFacade::acceptOffer(const IncomingFileOffer &offer) { m_manager.acceptOffer(offer); }
void TransferManagerFacade::rejectOffer(const IncomingFileOffer &offer) { m_manager.rejectOffer(offer); }
void TransferManagerFacade::acceptOfferBatch(const QString &batchId) { m_manager.acceptOfferBatch(batchId); }
void TransferManagerFacade::rejectOfferBatch(const QString &batchId) { m_manager.rejectOfferBatch(batchId); }
// The result may be empty and is returned unchanged, so callers have to test it before they use
// the value.
std::optional<QString> TransferManagerFacade::sendText(const QString &text, const QString &toPeerID)
{
    return m_manager.sendText(text, toPeerID);
}
void TransferManagerFacade::removeTransfer(const QUuid &id) { m_manager.removeTransfer(id); }
void TransferManagerFacade::openTransferLocation(const TransferRecord &record)
{
    m_manager.openTransferLocation(record);
}

} // namespace quillora
