#include "ui/PanelViewModel.h"

#include "ui/DisplayTexts.h"
#include "ui/EngineFacade.h"
#include "ui/FileChooser.h"
#include "strings/LocalizedStrings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QVariantMap>

namespace quillora {

PanelViewModel::PanelViewModel(EngineFacade &engine, std::unique_ptr<FileChooser> chooser, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_chooser(std::move(chooser))
    , m_reach(engine)
{
    connect(&engine, &EngineFacade::nearbyPeersChanged, this, &PanelViewModel::loadPeers);
    connect(&engine, &EngineFacade::connectedPeerNamesChanged, this, &PanelViewModel::canSendChanged);
    connect(&engine, &EngineFacade::connectedPeerNamesChanged, this, &PanelViewModel::dropTargetedChanged);
    connect(&engine, &EngineFacade::incomingFileOffersChanged, this, &PanelViewModel::loadOffers);
    connect(&engine, &EngineFacade::incomingTextMessagesChanged, this, &PanelViewModel::loadTextMessages);
    connect(&engine, &EngineFacade::transfersChanged, this, &PanelViewModel::loadTransfers);
    connect(&engine, &EngineFacade::connectionMessageChanged, this, &PanelViewModel::connectionMessageChanged);
    connect(&engine, &EngineFacade::lastErrorChanged, this, &PanelViewModel::lastErrorChanged);
    loadPeers();
    loadOffers();
    loadTextMessages();
    loadTransfers();
}

PanelViewModel::~PanelViewModel() = default;

QString PanelViewModel::connectionMessage() const
{
    return m_engine.connectionMessage();
}

QString PanelViewModel::lastError() const
{
    return m_engine.lastError();
}

bool PanelViewModel::canSend() const
{
    return !m_engine.connectedPeerNames().isEmpty();
}

void PanelViewModel::setComposerText(const QString &text)
{
    if (m_composerText == text)
        return;
    m_composerText = text;
    Q_EMIT composerTextChanged();
}

QVariantList PanelViewModel::composerPeers() const
{
    QVariantList peers;
    for (const PeerInfo &peer : connectedPeers(m_engine.nearbyPeers()))
        peers.append(QVariantMap{{QStringLiteral("peerId"), peer.id}, {QStringLiteral("name"), peer.name}});
    return peers;
}

bool PanelViewModel::showPeerMenu() const
{
    return connectedPeers(m_engine.nearbyPeers()).size() >= 2;
}

QString PanelViewModel::composerTargetName() const
{
    return quillora::composerTargetName(m_engine.nearbyPeers(), m_selectedPeerID);
}

void PanelViewModel::setDropTargeted(bool targeted)
{
    if (m_dropTargeted == targeted)
        return;
    m_dropTargeted = targeted;
    Q_EMIT dropTargetedChanged();
}

void PanelViewModel::refresh()
{
    m_engine.restart();
}

void PanelViewModel::dismissError()
{
    m_engine.setLastError({});
}

void PanelViewModel::acceptOffer(const QString &offerId)
{
    if (const IncomingFileOffer *offer = m_offers.find(offerId))
        m_engine.acceptOffer(IncomingFileOffer(*offer));
}

void PanelViewModel::rejectOffer(const QString &offerId)
{
    if (const IncomingFileOffer *offer = m_offers.find(offerId))
        m_engine.rejectOffer(IncomingFileOffer(*offer));
}

void PanelViewModel::copyTextMessage(const QString &messageId)
{
    const IncomingTextMessage *message = m_textMessages.find(messageId);
    if (!message)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(message->text);
    setCopiedMessageID(messageId);
    // Only the latest copy clears the marker; an earlier timer finds another id.
    QTimer::singleShot(m_copiedMarkerDuration, this, [this, messageId] {
        if (m_copiedMessageID != messageId)
            return;
        setCopiedMessageID(std::nullopt);
        m_engine.removeIncomingTextMessages(messageId);
    });
}

void PanelViewModel::openTransfer(const QString &transferId)
{
    const TransferRecord *record = findTransfer(transferId);
    if (record && hasOpenableLocation(*record))
        m_engine.openTransferLocation(TransferRecord(*record));
}

void PanelViewModel::removeTransfer(const QString &transferId)
{
    if (const auto id = uuidFromText(transferId))
        m_engine.removeTransfer(*id);
}

void PanelViewModel::chooseFiles()
{
    if (!m_chooser)
        return;
    m_chooser->chooseFiles(this, [this](const QList<QUrl> &urls) {
        if (!urls.isEmpty())
            m_engine.sendFiles(urls);
        // The chooser took the focus and so closed the panel: bring it back.
        QTimer::singleShot(m_reopenDelay, this, &PanelViewModel::reopenPanelRequested);
    });
}

void PanelViewModel::toggleComposer()
{
    setShowComposer(!m_showComposer);
    if (m_showComposer)
        QTimer::singleShot(0, this, &PanelViewModel::composerFocusRequested);
}

void PanelViewModel::selectPeer(const QString &peerId)
{
    m_selectedPeerID = peerId;
    Q_EMIT composerTargetChanged();
}

void PanelViewModel::sendComposedText()
{
    const QString text = m_composerText.trimmed();
    if (text.isEmpty())
        return;
    const std::optional<PeerInfo> target = composerTarget(m_engine.nearbyPeers(), m_selectedPeerID);
    if (!target) {
        // The composer stays open with its text so nothing typed is lost.
        m_engine.setLastError(localized(QStringLiteral("no_connected_devices")));
        return;
    }
    m_engine.sendText(text, target->id);
    setComposerText({});
    setShowComposer(false);
}

bool PanelViewModel::handleDrop(const QList<QUrl> &urls)
{
    if (urls.isEmpty() || !canSend())
        return false;
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            files.append(url);
    }
    if (!files.isEmpty())
        m_engine.sendFiles(files);
    return true;
}

void PanelViewModel::loadPeers()
{
    m_peers.setItems(m_engine.nearbyPeers());
    Q_EMIT peersChanged();
    Q_EMIT composerTargetChanged();
}

void PanelViewModel::loadOffers()
{
    m_offers.setItems(m_engine.incomingFileOffers());
    Q_EMIT offersChanged();
}

void PanelViewModel::loadTextMessages()
{
    m_textMessages.setItems(m_engine.incomingTextMessages());
    Q_EMIT textMessagesChanged();
}

void PanelViewModel::loadTransfers()
{
    m_transfers.setItems(m_engine.transfers().mid(0, TransferListModel::shownRecords));
    Q_EMIT transfersChanged();
}

void PanelViewModel::setShowComposer(bool show)
{
    if (m_showComposer == show)
        return;
    m_showComposer = show;
    Q_EMIT showComposerChanged();
}

void PanelViewModel::setCopiedMessageID(const std::optional<QString> &id)
{
    m_copiedMessageID = id;
    m_textMessages.setCopiedMessageID(id);
}

const TransferRecord *PanelViewModel::findTransfer(const QString &transferId) const
{
    return m_transfers.find(transferId);
}

} // namespace quillora
