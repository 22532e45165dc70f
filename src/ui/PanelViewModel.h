#pragma once

#include "ui/ReachViewModel.h"
#include "ui/FileChooser.h"
#include "ui/OfferBatches.h"
#include "ui/OfferListModel.h"
#include "ui/PeerListModel.h"
#include "ui/SentTextTrace.h"
#include "ui/TextMessageListModel.h"
#include "ui/TransferListModel.h"
#include "ui/VerificationViewModel.h"

#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace quillora {

class EngineFacade;

// Everything the panel shows and every action of its controls, without a
// window: QML binds to it, tests drive it directly. It follows the engine
// one item at a time, so a flood of offers costs the same per offer.
class PanelViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quillora::PeerListModel *peers READ peers CONSTANT)
    Q_PROPERTY(quillora::OfferListModel *offers READ offers CONSTANT)
    // The files of the batch whose card is open (its disclosure), the first few.
    Q_PROPERTY(quillora::BatchFileListModel *batchFiles READ batchFiles CONSTANT)
    Q_PROPERTY(QString expandedBatch READ expandedBatch NOTIFY expandedBatchChanged)
    Q_PROPERTY(QString moreBatchFilesText READ moreBatchFilesText NOTIFY batchFilesChanged)
    Q_PROPERTY(quillora::TextMessageListModel *textMessages READ textMessages CONSTANT)
    Q_PROPERTY(quillora::TransferListModel *transfers READ transfers CONSTANT)
    Q_PROPERTY(bool hasPeers READ hasPeers NOTIFY peersChanged)
    Q_PROPERTY(int connectedCount READ connectedCount NOTIFY peersChanged)
    Q_PROPERTY(bool hasOffers READ hasOffers NOTIFY offersChanged)
    Q_PROPERTY(int offerCount READ offerCount NOTIFY offersChanged)
    Q_PROPERTY(QString moreOffersText READ moreOffersText NOTIFY offersChanged)
    Q_PROPERTY(bool hasTextMessages READ hasTextMessages NOTIFY textMessagesChanged)
    Q_PROPERTY(bool hasTransfers READ hasTransfers NOTIFY transfersChanged)
    Q_PROPERTY(QString connectionMessage READ connectionMessage NOTIFY connectionMessageChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY peersChanged)
    Q_PROPERTY(bool showComposer READ showComposer NOTIFY showComposerChanged)
    Q_PROPERTY(QString composerText READ composerText WRITE setComposerText NOTIFY composerTextChanged)
    Q_PROPERTY(bool canSendComposedText READ canSendComposedText NOTIFY composerTextChanged)
    Q_PROPERTY(QString composerTargetName READ composerTargetName NOTIFY composerTargetChanged)
    Q_PROPERTY(bool deviceChoiceOpen READ deviceChoiceOpen NOTIFY deviceChoiceChanged)
    Q_PROPERTY(QString deviceChoiceTitle READ deviceChoiceTitle NOTIFY deviceChoiceChanged)
    Q_PROPERTY(bool dropTargeted READ dropTargeted WRITE setDropTargeted NOTIFY dropTargetedChanged)
    Q_PROPERTY(bool showDropOverlay READ showDropOverlay NOTIFY dropTargetedChanged)
    // What became of the last text sent.
    Q_PROPERTY(quillora::SentTextTrace *sentText READ sentText CONSTANT)
    // "Quit" while transfers run asks first; this is the question.
    Q_PROPERTY(bool quitConfirmationOpen READ quitConfirmationOpen NOTIFY quitConfirmationChanged)
    Q_PROPERTY(QString quitConfirmationText READ quitConfirmationText NOTIFY quitConfirmationChanged)
    // Adding a device by address, and the hint when devices never answer.
    Q_PROPERTY(quillora::ReachViewModel *reach READ reach CONSTANT)
    // Checking a device's key with a code, on either device.
    Q_PROPERTY(quillora::VerificationViewModel *verification READ verification CONSTANT)

public:
    // Offer cards shown at once; the rest wait below a count. Keeps the
    // panel's work per offer the same however many arrive.
    static constexpr int shownOffers = 5;
    // Files listed behind an open batch card; a count says how many more.
    static constexpr int shownBatchFiles = 50;
    // A batch's card and open list follow its changes at most this often.
    static constexpr std::chrono::milliseconds batchRefreshInterval{100};

    // What a device choice is for.
    enum class DeviceChoice { none, chooseFiles, sendDroppedFiles, composeText };

    // The chooser may be null: choosing files then does nothing.
    PanelViewModel(EngineFacade &engine, std::unique_ptr<FileChooser> chooser, QObject *parent = nullptr);
    ~PanelViewModel() override;

    PeerListModel *peers() { return &m_peers; }
    OfferListModel *offers() { return &m_offers; }
    BatchFileListModel *batchFiles() { return &m_batchFiles; }
    const QString &expandedBatch() const { return m_expandedBatch; }
    QString moreBatchFilesText() const;
    TextMessageListModel *textMessages() { return &m_textMessages; }
    TransferListModel *transfers() { return &m_transfers; }
    ReachViewModel *reach() { return &m_reach; }
    SentTextTrace *sentText() { return &m_sentText; }
    VerificationViewModel *verification() { return &m_verification; }

    bool hasPeers() const { return m_peers.count() > 0; }
    int connectedCount() const { return m_connectedCount; }
    bool hasOffers() const { return m_offers.count() > 0; }
    int offerCount() const;
    QString moreOffersText() const;
    bool hasTextMessages() const { return m_textMessages.count() > 0; }
    bool hasTransfers() const { return m_transfers.count() > 0; }
    // The status line: no network, a stopped service, the connected count,
    // or what the engine says it is doing.
    QString connectionMessage() const;
    QString lastError() const;
    bool hasError() const { return !lastError().isEmpty(); }
    bool canSend() const { return m_connectedCount > 0; }

    bool showComposer() const { return m_showComposer; }
    const QString &composerText() const { return m_composerText; }
    void setComposerText(const QString &text);
    bool canSendComposedText() const { return !m_composerText.trimmed().isEmpty(); }
    QString composerTargetName() const;
    // The composer's device; empty means every connected device.
    const QString &composerTarget() const { return m_composerTarget; }
    const std::optional<QString> &copiedMessageID() const { return m_copiedMessageID; }

    DeviceChoice deviceChoice() const { return m_deviceChoice; }
    bool deviceChoiceOpen() const { return m_deviceChoice != DeviceChoice::none; }
    QString deviceChoiceTitle() const;

    bool dropTargeted() const { return m_dropTargeted; }
    void setDropTargeted(bool targeted);
    bool showDropOverlay() const { return m_dropTargeted && canSend(); }

    // Whether the computer has a network to find devices on.
    void setNetworkAvailable(bool available);
    // Discovery cannot run (the message says why) until the next restart.
    void setServiceProblem(const QString &message);

    // How long a copied text keeps its copied title before it leaves the list.
    void setCopiedMarkerDuration(std::chrono::milliseconds duration) { m_copiedMarkerDuration = duration; }
    // Pause before the panel comes back after the file chooser closed.
    void setReopenDelay(std::chrono::milliseconds delay) { m_reopenDelay = delay; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void acceptOffer(const QString &offerId);
    Q_INVOKABLE void rejectOffer(const QString &offerId);
    // A batch card's "Receive all" and "Decline all", by the card's batch key.
    Q_INVOKABLE void acceptBatch(const QString &batchKey);
    Q_INVOKABLE void rejectBatch(const QString &batchKey);
    // Opens a batch card's file list, or closes it when open.
    Q_INVOKABLE void toggleBatchFiles(const QString &batchKey);
    Q_INVOKABLE void copyTextMessage(const QString &messageId);
    Q_INVOKABLE void openTransfer(const QString &transferId);
    Q_INVOKABLE void showTransferInFolder(const QString &transferId);
    Q_INVOKABLE void removeTransfer(const QString &transferId);
    // "Choose Files…": asks for the device first when several are connected.
    Q_INVOKABLE void chooseFiles();
    // A device row's send actions.
    Q_INVOKABLE void chooseFilesFor(const QString &peerId);
    Q_INVOKABLE void composeTextTo(const QString &peerId);
    // "Send Text": opens the composer (asking for the device) or closes it.
    Q_INVOKABLE void toggleComposer();
    Q_INVOKABLE void closeComposer();
    // The composer's "To" button: choose its device again.
    Q_INVOKABLE void chooseComposerTarget();
    Q_INVOKABLE void selectPeer(const QString &peerId);
    // A verified device's "Accept files automatically".
    Q_INVOKABLE void setAutoAccept(const QString &peerId, bool on);
    // A blocked device's Forget: its key is forgotten, and it is pinned
    // anew at its next encrypted contact.
    Q_INVOKABLE void forgetDevice(const QString &peerId);
    Q_INVOKABLE void sendComposedText();
    // The answer to a device choice; an empty id means all devices.
    Q_INVOKABLE void chooseDevice(const QString &peerId);
    Q_INVOKABLE void cancelDeviceChoice();
    // Files dropped on the panel or handed over; false when refused.
    Q_INVOKABLE bool handleDrop(const QList<QUrl> &urls);
    // Files handed over by a file manager ("Send with Quillora"): sent at
    // once to the one connected device, else after the user chose one.
    void sendFilesAskingForDevice(const QList<QUrl> &files);
    Q_INVOKABLE void openSettings() { Q_EMIT settingsRequested(); }
    Q_INVOKABLE void closePanel() { Q_EMIT closePanelRequested(); }
    // Quits at once, or asks first while transfers run (quitConfirmationOpen).
    Q_INVOKABLE void quit();
    Q_INVOKABLE void confirmQuit();
    Q_INVOKABLE void cancelQuit();
    bool quitConfirmationOpen() const { return m_runningAtQuit > 0; }
    QString quitConfirmationText() const;

Q_SIGNALS:
    void peersChanged();
    void offersChanged();
    void expandedBatchChanged();
    void batchFilesChanged();
    void textMessagesChanged();
    void transfersChanged();
    void connectionMessageChanged();
    void lastErrorChanged();
    void showComposerChanged();
    void composerTextChanged();
    void composerTargetChanged();
    void deviceChoiceChanged();
    void dropTargetedChanged();
    // The composer's text field should take the keyboard focus.
    void composerFocusRequested();
    void reopenPanelRequested();
    void closePanelRequested();
    void quitConfirmationChanged();
    void settingsRequested();
    void quitRequested();
    // "Show in folder" for a received or sent file.
    void showInFolderRequested(const QUrl &file);

private:
    void peerAdded(const PeerInfo &peer);
    void peerChanged(const PeerInfo &peer);
    void peerRemoved(const QString &peerId);
    void syncOffers();
    void batchChanged(const QString &key);
    void refreshChangedBatches();
    void syncBatchFiles();
    void setExpandedBatch(const QString &key);
    void syncTransfers();
    void countConnected(const PeerInfo *before, const PeerInfo *after);
    void askForDevice(DeviceChoice choice);
    void act(DeviceChoice choice, const QString &peerId);
    void sendFiles(const QList<QUrl> &urls, const QString &peerId);
    void setDeviceChoice(DeviceChoice choice);
    void setShowComposer(bool show);
    void setCopiedMessageID(const std::optional<QString> &id);
    bool isConnected(const QString &peerId) const;

    EngineFacade &m_engine;
    std::unique_ptr<FileChooser> m_chooser;

    PeerListModel m_peers;
    OfferBatches m_batches;
    OfferListModel m_offers;
    BatchFileListModel m_batchFiles;
    QString m_expandedBatch;
    QSet<QString> m_changedBatches; // batch keys, refreshed by m_batchRefresh
    QTimer m_batchRefresh;
    TextMessageListModel m_textMessages;
    TransferListModel m_transfers;
    int m_connectedCount = 0;
    ReachViewModel m_reach;
    SentTextTrace m_sentText;
    VerificationViewModel m_verification;

    bool m_networkAvailable = true;
    QString m_serviceProblem;
    bool m_showComposer = false;
    QString m_composerText;
    QString m_composerTarget;
    DeviceChoice m_deviceChoice = DeviceChoice::none;
    QList<QUrl> m_droppedFiles;
    std::optional<QString> m_copiedMessageID;
    bool m_dropTargeted = false;
    qsizetype m_runningAtQuit = 0; // transfers that quitting would stop; 0: not asking
    std::chrono::milliseconds m_copiedMarkerDuration{1500};
    std::chrono::milliseconds m_reopenDelay{150};
};

} // namespace quillora
