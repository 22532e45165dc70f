#include "ui/TransferManagerFacade.h"

#include "engine/TransferManager.h"

namespace quillora {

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
    connect(&manager, &TransferManager::addressDialFinished, this, &EngineFacade::addressDialFinished);
    connect(&manager, &TransferManager::knownDevicesChanged, this, &EngineFacade::knownDevicesChanged);
    connect(&manager, &TransferManager::networkIsolationSuspectedChanged, this,
            &EngineFacade::networkIsolationSuspectedChanged);
}

QString TransferManagerFacade::connectToAddress(const QString &host, quint16 port)
{
    return m_manager.connectToAddress(host, port);
}

quint16 TransferManagerFacade::defaultPort() const
{
    return m_manager.config().dnssd.port;
}

QList<KnownDevice> TransferManagerFacade::knownDevices() const
{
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

QString TransferManagerFacade::displayName() const { return m_manager.displayName(); }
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
void TransferManagerFacade::sendFiles(const QList<QUrl> &urls) { m_manager.sendFiles(urls); }
void TransferManagerFacade::acceptOffer(const IncomingFileOffer &offer) { m_manager.acceptOffer(offer); }
void TransferManagerFacade::rejectOffer(const IncomingFileOffer &offer) { m_manager.rejectOffer(offer); }
void TransferManagerFacade::sendText(const QString &text, const QString &toPeerID)
{
    m_manager.sendText(text, toPeerID);
}
void TransferManagerFacade::removeTransfer(const QUuid &id) { m_manager.removeTransfer(id); }
void TransferManagerFacade::openTransferLocation(const TransferRecord &record)
{
    m_manager.openTransferLocation(record);
}

} // namespace quillora
