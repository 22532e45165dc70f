#include "ui/TransferManagerFacade.h"

#include "engine/TransferManager.h"
#include "ui/ListChanges.h"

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
    m_peers = manager.nearbyPeers();
    m_offers = manager.incomingFileOffers();
    m_transfers = manager.transfers();
    m_texts = manager.incomingTextMessages();
    for (auto signal : {&TransferManager::nearbyPeersChanged, &TransferManager::incomingFileOffersChanged,
                        &TransferManager::transfersChanged, &TransferManager::incomingTextMessagesChanged})
        connect(&manager, signal, this, &TransferManagerFacade::publishItemChanges);
}

void TransferManagerFacade::publishItemChanges()
{
    const auto step = [this](auto &kept, const auto &current, auto keyOf, auto added, auto changed, auto removed) {
        if (kept.constData() == current.constData())
            return;
        using Key = decltype(keyOf(current.value(0)));
        const auto previous = std::exchange(kept, current);
        reportListChanges<typename std::decay_t<decltype(current)>::value_type, Key>(
            previous, current, keyOf, added, changed, removed);
    };
    step(m_peers, m_manager.nearbyPeers(), [](const PeerInfo &p) { return p.id; },
         [this](const PeerInfo &p) { Q_EMIT peerAdded(p); }, [this](const PeerInfo &p) { Q_EMIT peerChanged(p); },
         [this](const QString &id) { Q_EMIT peerRemoved(id); });
    step(m_offers, m_manager.incomingFileOffers(), [](const IncomingFileOffer &o) { return o.id; },
         [this](const IncomingFileOffer &o) { Q_EMIT offerAdded(o); },
         [this](const IncomingFileOffer &o) { Q_EMIT offerChanged(o); },
         [this](const QString &id) { Q_EMIT offerRemoved(id); });
    step(m_transfers, m_manager.transfers(), [](const TransferRecord &r) { return r.id; },
         [this](const TransferRecord &r) { Q_EMIT transferAdded(r); },
         [this](const TransferRecord &r) { Q_EMIT transferChanged(r); },
         [this](const QUuid &id) { Q_EMIT transferRemoved(id); });
    step(m_texts, m_manager.incomingTextMessages(), [](const IncomingTextMessage &m) { return m.id; },
         [this](const IncomingTextMessage &m) { Q_EMIT textAdded(m); },
         [](const IncomingTextMessage &) {}, [this](const QString &id) { Q_EMIT textRemoved(id); });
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
void TransferManagerFacade::sendFiles(const QList<QUrl> &urls, const std::optional<QString> &toPeerID)
{
    m_manager.sendFiles(urls, toPeerID);
}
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
