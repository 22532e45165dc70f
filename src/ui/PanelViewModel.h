#pragma once

#include "ui/ReachViewModel.h"
#include "ui/FileChooser.h"
#include "ui/OfferListModel.h"
#include "ui/PeerListModel.h"
#include "ui/TextMessageListModel.h"
#include "ui/TransferListModel.h"

#include <QObject>
#include <QVariantList>

#include <chrono>
#include <memory>
#include <optional>

namespace quillora {

class EngineFacade;


// Everything the panel shows and every action of its controls, without a
// window: QML binds to it, tests drive it directly.
class PanelViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quillora::PeerListModel *peers READ peers CONSTANT)
    Q_PROPERTY(quillora::OfferListModel *offers READ offers CONSTANT)
    Q_PROPERTY(quillora::TextMessageListModel *textMessages READ textMessages CONSTANT)
    Q_PROPERTY(quillora::TransferListModel *transfers READ transfers CONSTANT)
    Q_PROPERTY(bool hasPeers READ hasPeers NOTIFY peersChanged)
    Q_PROPERTY(bool hasOffers READ hasOffers NOTIFY offersChanged)
    Q_PROPERTY(bool hasTextMessages READ hasTextMessages NOTIFY textMessagesChanged)
    Q_PROPERTY(bool hasTransfers READ hasTransfers NOTIFY transfersChanged)
    Q_PROPERTY(QString connectionMessage READ connectionMessage NOTIFY connectionMessageChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(bool showComposer READ showComposer NOTIFY showComposerChanged)
    Q_PROPERTY(QString composerText READ composerText WRITE setComposerText NOTIFY composerTextChanged)
    Q_PROPERTY(bool canSendComposedText READ canSendComposedText NOTIFY composerTextChanged)
    Q_PROPERTY(QVariantList composerPeers READ composerPeers NOTIFY peersChanged)
    Q_PROPERTY(bool showPeerMenu READ showPeerMenu NOTIFY peersChanged)
    Q_PROPERTY(QString composerTargetName READ composerTargetName NOTIFY composerTargetChanged)
    Q_PROPERTY(bool dropTargeted READ dropTargeted WRITE setDropTargeted NOTIFY dropTargetedChanged)
    Q_PROPERTY(bool showDropOverlay READ showDropOverlay NOTIFY dropTargetedChanged)
    // Adding a device by address, and the hint when devices never answer.
    Q_PROPERTY(quillora::ReachViewModel *reach READ reach CONSTANT)

public:
    // The chooser may be null: choosing files then does nothing.
    PanelViewModel(EngineFacade &engine, std::unique_ptr<FileChooser> chooser, QObject *parent = nullptr);
    ~PanelViewModel() override;

    PeerListModel *peers() { return &m_peers; }
    OfferListModel *offers() { return &m_offers; }
    TextMessageListModel *textMessages() { return &m_textMessages; }
    TransferListModel *transfers() { return &m_transfers; }
    ReachViewModel *reach() { return &m_reach; }

    bool hasPeers() const { return m_peers.rowCount() > 0; }
    bool hasOffers() const { return m_offers.rowCount() > 0; }
    bool hasTextMessages() const { return m_textMessages.rowCount() > 0; }
    bool hasTransfers() const { return m_transfers.rowCount() > 0; }
    QString connectionMessage() const;
    QString lastError() const;
    bool hasError() const { return !lastError().isEmpty(); }
    bool canSend() const;

    bool showComposer() const { return m_showComposer; }
    const QString &composerText() const { return m_composerText; }
    void setComposerText(const QString &text);
    bool canSendComposedText() const { return !m_composerText.trimmed().isEmpty(); }
    QVariantList composerPeers() const;
    bool showPeerMenu() const;
    QString composerTargetName() const;
    const std::optional<QString> &selectedPeerID() const { return m_selectedPeerID; }
    const std::optional<QString> &copiedMessageID() const { return m_copiedMessageID; }

    bool dropTargeted() const { return m_dropTargeted; }
    void setDropTargeted(bool targeted);
    bool showDropOverlay() const { return m_dropTargeted && canSend(); }

    // How long a copied text keeps its copied title before it leaves the list.
    void setCopiedMarkerDuration(std::chrono::milliseconds duration) { m_copiedMarkerDuration = duration; }
    // Pause before the panel comes back after the file chooser closed.
    void setReopenDelay(std::chrono::milliseconds delay) { m_reopenDelay = delay; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void acceptOffer(const QString &offerId);
    Q_INVOKABLE void rejectOffer(const QString &offerId);
    Q_INVOKABLE void copyTextMessage(const QString &messageId);
    Q_INVOKABLE void openTransfer(const QString &transferId);
    Q_INVOKABLE void removeTransfer(const QString &transferId);
    Q_INVOKABLE void chooseFiles();
    Q_INVOKABLE void toggleComposer();
    Q_INVOKABLE void selectPeer(const QString &peerId);
    Q_INVOKABLE void sendComposedText();
    // Files dropped on the panel; false when the drop is refused.
    Q_INVOKABLE bool handleDrop(const QList<QUrl> &urls);
    Q_INVOKABLE void openSettings() { Q_EMIT settingsRequested(); }
    Q_INVOKABLE void quit() { Q_EMIT quitRequested(); }

Q_SIGNALS:
    void peersChanged();
    void offersChanged();
    void textMessagesChanged();
    void transfersChanged();
    void connectionMessageChanged();
    void lastErrorChanged();
    void canSendChanged();
    void showComposerChanged();
    void composerTextChanged();
    void composerTargetChanged();
    void dropTargetedChanged();
    // The composer's text field should take the keyboard focus.
    void composerFocusRequested();
    void reopenPanelRequested();
    void settingsRequested();
    void quitRequested();

private:
    void loadPeers();
    void loadOffers();
    void loadTextMessages();
    void loadTransfers();
    void setShowComposer(bool show);
    void setCopiedMessageID(const std::optional<QString> &id);
    const TransferRecord *findTransfer(const QString &transferId) const;

    EngineFacade &m_engine;
    std::unique_ptr<FileChooser> m_chooser;

    PeerListModel m_peers;
    OfferListModel m_offers;
    TextMessageListModel m_textMessages;
    TransferListModel m_transfers;
    ReachViewModel m_reach;

    bool m_showComposer = false;
    QString m_composerText;
    std::optional<QString> m_selectedPeerID;
    std::optional<QString> m_copiedMessageID;
    bool m_dropTargeted = false;
    std::chrono::milliseconds m_copiedMarkerDuration{1500};
    std::chrono::milliseconds m_reopenDelay{150};
};

} // namespace quillora
