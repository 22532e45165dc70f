/*
 * Keeps the panel's list models, counters and texts in step with the engine, and turns user
 * actions into engine calls. Engine and batch signals arrive in small handlers that update a model
 * and then emit the change signal QML is bound to. An action that still needs a device goes
 * through askForDevice, which either calls act at once or parks its purpose in m_deviceChoice
 * until chooseDevice passes it on. The send checks, the status line and the drop overlay share
 * m_connectedCount, so a change to m_peers has to be paired with a call to countConnected.
 */
#include "ui/PanelViewModel.h"

#include "ui/DisplayTexts.h"
#include "ui/EngineFacade.h"
#include "ui/FileChooser.h"
#include "strings/LocalizedStrings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

namespace quillora {

// Connects first, then fills the models from the engine's current state, because peers, texts and
// transfers that existed earlier were announced before anyone here was listening.
PanelViewModel::PanelViewModel(EngineFacade &engine, std::unique_ptr<FileChooser> chooser, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_chooser(std::move(chooser))
    , m_batches(engine)
    , m_reach(engine)
    , m_sentText(engine)
    , m_verification(engine)
{
    connect(&engine, &EngineFacade::peerAdded, this, &PanelViewModel::peerAdded);
    connect(&engine, &EngineFacade::peerChanged, this, &PanelViewModel::peerChanged);
    connect(&engine, &EngineFacade::peerRemoved, this, &PanelViewModel::peerRemoved);
    connect(&m_batches, &OfferBatches::batchAdded, this, [this] {
        // A new batch comes last: it shows only while there is room for it;
        // otherwise only the count below the cards changes.
        if (m_offers.count() < shownOffers)
            syncOffers();
        else if (!m_batchRefresh.isActive())
            m_batchRefresh.start();
    });
    connect(&m_batches, &OfferBatches::batchChanged, this, &PanelViewModel::batchChanged);
    // The timer is started only while inactive, so the first change fixes the deadline and later
    // ones cannot push it back. Changes at 0, 30 and 90 ms are all shown at about 100 ms, and a
    // steady stream of changes still gets drawn.
    m_batchRefresh.setSingleShot(true);
    m_batchRefresh.setInterval(batchRefreshInterval);
    connect(&m_batchRefresh, &QTimer::timeout, this, &PanelViewModel::refreshChangedBatches);
    connect(&m_batches, &OfferBatches::batchRemoved, this, [this](const QString &key) {
        // Closed first, so that expandedBatch does not keep the key of a removed batch.
        if (key == m_expandedBatch)
            setExpandedBatch({});
        // The whole window is synced instead of taking out one row, since a batch that waited
        // below the count can move up into the free place.
        syncOffers();
    });
    connect(&engine, &EngineFacade::textAdded, this, [this](const IncomingTextMessage &message) {
        m_textMessages.append(message);
        Q_EMIT textMessagesChanged();
    });
    connect(&engine, &EngineFacade::textRemoved, this, [this](const QString &messageId) {
        if (m_textMessages.remove(messageId))
            Q_EMIT textMessagesChanged();
    });
    connect(&engine, &EngineFacade::transferAdded, this, &PanelViewModel::syncTransfers);
    // A changed record leaves the number of rows alone, so transfersChanged is not needed here.
    connect(&engine, &EngineFacade::transferChanged, this, [this](const TransferRecord &record) {
        m_transfers.update(record);
    });
    connect(&engine, &EngineFacade::transferRemoved, this, &PanelViewModel::syncTransfers);
    connect(&engine, &EngineFacade::connectionMessageChanged, this, &PanelViewModel::connectionMessageChanged);
    connect(&engine, &EngineFacade::lastErrorChanged, this, &PanelViewModel::lastErrorChanged);

    m_peers.placeAll(engine.nearbyPeers());
    // With no earlier state to compare, each connected peer adds one to the initial 0: three peers
    // of which two are connected give 2.
    for (const PeerInfo &peer : m_peers.items())
        countConnected(nullptr, &peer);
    m_textMessages.reset(engine.incomingTextMessages());
    syncOffers();
    syncTransfers();
}

PanelViewModel::~PanelViewModel() = default;

int PanelViewModel::offerCount() const
{
    return int(m_batches.offerCount());
}

QString PanelViewModel::moreOffersText() const
{
    // The files of the shown cards' batches as they are now, however far
    // the cards themselves are behind.
    qsizetype shown = 0;
    for (const OfferCardItem &card : m_offers.items()) {
        // A card whose batch is already gone adds nothing, so it cannot hide offers that are still
        // waiting.
        if (const OfferBatches::Batch *batch = m_batches.batch(card.id))
            shown += batch->fileCount;
    }
    // With 20 offers waiting and 12 files in the shown batches, the text speaks of 8 more; at zero
    // or below there is no text.
    const qsizetype more = m_batches.offerCount() - shown;
    return more > 0 ? countedText(QStringLiteral("desktop_more_offers"), more) : QString();
}

QString PanelViewModel::moreBatchFilesText() const
{
    const OfferBatches::Batch *batch = m_batches.batch(m_expandedBatch);
    // A batch of 120 files with 50 listed gives 70. When no batch answers to the key the result is
    // 0 and the text stays empty.
    const qsizetype more = batch ? batch->fileCount - m_batchFiles.count() : 0;
    return more > 0 ? countedText(QStringLiteral("desktop_batch_more_files"), more) : QString();
}

QString PanelViewModel::connectionMessage() const
{
    // The order of these checks is the priority: a missing network hides a connected count that
    // may still be above 0. Whatever changes one of these inputs must emit
    // connectionMessageChanged, as the setters and countConnected do.
    if (!m_networkAvailable)
        return localized(QStringLiteral("desktop_no_network"));
    // The stored message only decides that this line is shown; its own wording is not returned.
    if (!m_serviceProblem.isEmpty())
        return localized(QStringLiteral("desktop_discovery_stopped"));
    if (m_connectedCount > 0)
        return countedText(QStringLiteral("desktop_connected_devices"), m_connectedCount);
    return m_engine.connectionMessage();
}

QString PanelViewModel::lastError() const
{
    return m_engine.lastError();
}

void PanelViewModel::setComposerText(const QString &text)
{
    // Without this check, a text field writing the same text back would trigger another change
    // signal.
    if (m_composerText == text)
        return;
    m_composerText = text;
    Q_EMIT composerTextChanged();
}

QString PanelViewModel::composerTargetName() const
{
    if (m_composerTarget.isEmpty())
        return localized(QStringLiteral("desktop_all_devices"));
    // The target is kept when its device leaves the list, so the lookup can fail; the fallback
    // name then stands in.
    const PeerInfo *peer = m_peers.find(m_composerTarget);
    return peer ? peer->name : localized(QStringLiteral("nearby_device_fallback"));
}

QString PanelViewModel::deviceChoiceTitle() const
{
    switch (m_deviceChoice) {
    case DeviceChoice::none:
        return {};
    case DeviceChoice::chooseFiles:
    case DeviceChoice::sendDroppedFiles:
        return localized(QStringLiteral("desktop_choose_device_files"));
    case DeviceChoice::composeText:
        return localized(QStringLiteral("desktop_choose_device_text"));
    }
    return {};
}

void PanelViewModel::setDropTargeted(bool targeted)
{
    if (m_dropTargeted == targeted)
        return;
    m_dropTargeted = targeted;
    Q_EMIT dropTargetedChanged();
}

void PanelViewModel::setNetworkAvailable(bool available)
{
    if (m_networkAvailable == available)
        return;
    m_networkAvailable = available;
    Q_EMIT connectionMessageChanged();
}

void PanelViewModel::setServiceProblem(const QString &message)
{
    if (m_serviceProblem == message)
        return;
    m_serviceProblem = message;
    Q_EMIT connectionMessageChanged();
}

void PanelViewModel::refresh()
{
    // Cleared before the restart, so that a problem reported while restarting is not wiped out.
    setServiceProblem({});
    m_engine.restart();
}

void PanelViewModel::dismissError()
{
    m_engine.setLastError({});
}

void PanelViewModel::acceptOffer(const QString &offerId)
{
    // The pointer leads into m_batches. The engine gets a copy, which stays valid even if
    // answering removes the offer during the call. An unknown id is ignored.
    if (const IncomingFileOffer *offer = m_batches.offer(offerId))
        m_engine.acceptOffer(IncomingFileOffer(*offer));
}

void PanelViewModel::rejectOffer(const QString &offerId)
{
    if (const IncomingFileOffer *offer = m_batches.offer(offerId))
        m_engine.rejectOffer(IncomingFileOffer(*offer));
}

void PanelViewModel::acceptBatch(const QString &batchKey)
{
    m_batches.answer(batchKey, true);
}

void PanelViewModel::rejectBatch(const QString &batchKey)
{
    m_batches.answer(batchKey, false);
}

void PanelViewModel::toggleBatchFiles(const QString &batchKey)
{
    // The open batch's own key closes the list, and so does a key with no batch behind it.
    setExpandedBatch(batchKey == m_expandedBatch || !m_batches.batch(batchKey) ? QString() : batchKey);
}

void PanelViewModel::setExpandedBatch(const QString &key)
{
    if (key == m_expandedBatch)
        return;
    // syncBatchFiles reads m_expandedBatch, so the key is set first. The signal comes last, when
    // the files already belong to the new key.
    m_expandedBatch = key;
    syncBatchFiles();
    Q_EMIT expandedBatchChanged();
}

void PanelViewModel::copyTextMessage(const QString &messageId)
{
    const IncomingTextMessage *message = m_textMessages.find(messageId);
    if (!message)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(message->text);
    // With the default 1500 ms, copying A at 0 ms and B at 1000 ms means A's timer finds B at 1500
    // ms and does nothing; at 2500 ms B loses its marker and is removed from the engine.
    setCopiedMessageID(messageId);
    // Only the latest copy clears the marker; an earlier timer finds another id.
    QTimer::singleShot(m_copiedMarkerDuration, this, [this, messageId] {
        if (m_copiedMessageID != messageId)
            return;
        // The marker goes before the message does, while the model can still have the row it
        // belongs to.
        setCopiedMessageID(std::nullopt);
        m_engine.removeIncomingTextMessages(messageId);
    });
}

void PanelViewModel::openTransfer(const QString &transferId)
{
    const TransferRecord *record = m_transfers.find(transferId);
    if (record && hasOpenableLocation(*record))
        m_engine.openTransferLocation(TransferRecord(*record));
}

void PanelViewModel::showTransferInFolder(const QString &transferId)
{
    const TransferRecord *record = m_transfers.find(transferId);
    if (!record)
        return;
    // An empty URL is not a local file either, so a record without a location also ends in this
    // error.
    if (!record->locationURL.isLocalFile()) {
        m_engine.setLastError(localized(QStringLiteral("desktop_file_location_unknown")));
        return;
    }
    Q_EMIT showInFolderRequested(record->locationURL);
}

void PanelViewModel::removeTransfer(const QString &transferId)
{
    // Text that is no valid id is ignored. The row is not touched here; it leaves through
    // syncTransfers once the engine reports the removal.
    if (const auto id = uuidFromText(transferId))
        m_engine.removeTransfer(*id);
}

void PanelViewModel::chooseFiles()
{
    askForDevice(DeviceChoice::chooseFiles);
}

void PanelViewModel::chooseFilesFor(const QString &peerId)
{
    act(DeviceChoice::chooseFiles, peerId);
}

void PanelViewModel::composeTextTo(const QString &peerId)
{
    act(DeviceChoice::composeText, peerId);
}

void PanelViewModel::toggleComposer()
{
    if (m_showComposer)
        closeComposer();
    else
        askForDevice(DeviceChoice::composeText);
}

void PanelViewModel::closeComposer()
{
    // Only hides the composer: the typed text and the target are kept.
    setShowComposer(false);
}

void PanelViewModel::chooseComposerTarget()
{
    // Bypasses askForDevice, which would pick a single connected device without asking; here the
    // user wants to see the choice.
    setDeviceChoice(DeviceChoice::composeText);
}

void PanelViewModel::selectPeer(const QString &peerId)
{
    if (m_composerTarget == peerId)
        return;
    m_composerTarget = peerId;
    Q_EMIT composerTargetChanged();
}

void PanelViewModel::sendComposedText()
{
    const QString text = m_composerText.trimmed();
    if (text.isEmpty())
        return;
    // Both checks run before anything is sent or cleared, so a refusal leaves the composer as it
    // was.
    if (m_composerTarget.isEmpty()) {
        if (m_connectedCount == 0) {
            // The composer stays open with its text so nothing typed is lost.
            m_engine.setLastError(localized(QStringLiteral("no_connected_devices")));
            return;
        }
    } else if (!isConnected(m_composerTarget)) {
        m_engine.setLastError(localized(QStringLiteral("desktop_device_not_connected")));
        return;
    }
    // The devices are copied first: sending may change the device list.
    QList<PeerInfo> targets;
    if (m_composerTarget.isEmpty()) {
        // Connected devices come first in the list.
        for (int row = 0; row < m_connectedCount; ++row)
            targets.append(m_peers.at(row));
    } else {
        // The lookup cannot fail: isConnected has just found this peer and the list has not
        // changed since.
        targets.append(*m_peers.find(m_composerTarget));
    }
    QList<std::pair<QString, QString>> sent;
    QStringList notSent;
    // One failure does not stop the rest. With three targets and one refusal, two land in sent and
    // one name in notSent, and the composer still closes.
    for (const PeerInfo &peer : std::as_const(targets)) {
        if (const std::optional<QString> messageId = m_engine.sendText(text, peer.id))
            sent.append({*messageId, peer.name});
        else
            notSent.append(peer.name);
    }
    // When it went nowhere the composer keeps the text; the error says why.
    if (sent.isEmpty())
        return;
    m_sentText.begin(sent, notSent, m_engine.lastError());
    setComposerText({});
    setShowComposer(false);
}

void PanelViewModel::chooseDevice(const QString &peerId)
{
    const DeviceChoice choice = m_deviceChoice;
    // The question is closed directly, not through cancelDeviceChoice, which would throw away the
    // dropped files that act is about to send.
    setDeviceChoice(DeviceChoice::none);
    if (choice != DeviceChoice::none)
        act(choice, peerId);
}

void PanelViewModel::cancelDeviceChoice()
{
    m_droppedFiles.clear();
    setDeviceChoice(DeviceChoice::none);
}

bool PanelViewModel::handleDrop(const QList<QUrl> &urls)
{
    // With no device connected the drop is refused here, before askForDevice could set an error.
    if (urls.isEmpty() || !canSend())
        return false;
    QList<QUrl> files;
    // Anything that is not a local file is left out: two files and a web link dropped together
    // send the two files.
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            files.append(url);
    }
    sendFilesAskingForDevice(files);
    return true;
}

void PanelViewModel::sendFilesAskingForDevice(const QList<QUrl> &files)
{
    if (files.isEmpty())
        return;
    // Stored before asking, because with one connected device act takes the files during the call.
    // With several they wait for chooseDevice or cancelDeviceChoice, and another hand-over in the
    // meantime replaces them.
    m_droppedFiles = files;
    askForDevice(DeviceChoice::sendDroppedFiles);
    // With no device to send to, nothing is kept for later.
    if (m_deviceChoice != DeviceChoice::sendDroppedFiles)
        m_droppedFiles.clear();
}

void PanelViewModel::askForDevice(DeviceChoice choice)
{
    if (m_connectedCount == 0) {
        m_engine.setLastError(localized(QStringLiteral("no_connected_devices")));
        return;
    }
    if (m_connectedCount == 1) {
        // Row 0 is the connected device, since the list keeps connected devices first.
        act(choice, m_peers.at(0).id);
        return;
    }
    setDeviceChoice(choice);
}

void PanelViewModel::act(DeviceChoice choice, const QString &peerId)
{
    switch (choice) {
    case DeviceChoice::none:
        return;
    case DeviceChoice::chooseFiles:
        if (!m_chooser)
            return;
        // The id is captured by value because the answer may come after this call has returned. An
        // empty selection sends nothing but still brings the panel back.
        m_chooser->chooseFiles(this, [this, peerId](const QList<QUrl> &urls) {
            sendFiles(urls, peerId);
            // The chooser took the focus and so closed the panel: bring it back.
            QTimer::singleShot(m_reopenDelay, this, &PanelViewModel::reopenPanelRequested);
        });
        return;
    case DeviceChoice::sendDroppedFiles:
        // Emptied in the same step, so the files are sent once and none are left for a later
        // choice.
        sendFiles(std::exchange(m_droppedFiles, {}), peerId);
        return;
    case DeviceChoice::composeText:
        selectPeer(peerId);
        setShowComposer(true);
        // Waits for the next turn of the event loop, so the composer can become visible before its
        // field is asked to take the focus. It is requested even if the composer was already open.
        QTimer::singleShot(0, this, &PanelViewModel::composerFocusRequested);
        return;
    }
}

void PanelViewModel::sendFiles(const QList<QUrl> &urls, const QString &peerId)
{
    if (urls.isEmpty())
        return;
    // An empty id, the panel's sign for all devices, is passed as no id and not as the id of a
    // peer.
    m_engine.sendFiles(urls, peerId.isEmpty() ? std::nullopt : std::optional<QString>(peerId));
}

void PanelViewModel::peerAdded(const PeerInfo &peer)
{
    const PeerInfo *before = m_peers.find(peer.id);
    // The old state is copied because place may overwrite or move the entry that the pointer
    // refers to. A peer that is already known is thereby compared with its earlier state and not
    // counted twice.
    const std::optional<PeerInfo> old = before ? std::optional<PeerInfo>(*before) : std::nullopt;
    m_peers.place(peer);
    countConnected(old ? &*old : nullptr, &peer);
    Q_EMIT peersChanged();
}

void PanelViewModel::peerChanged(const PeerInfo &peer)
{
    peerAdded(peer);
    // The target's name may have changed with the peer, and composerTargetName reads it from
    // there.
    if (peer.id == m_composerTarget)
        Q_EMIT composerTargetChanged();
}

void PanelViewModel::peerRemoved(const QString &peerId)
{
    const PeerInfo *before = m_peers.find(peerId);
    if (!before)
        return;
    // Counted before the removal, which would leave the pointer dangling.
    countConnected(before, nullptr);
    m_peers.remove(peerId);
    if (peerId == m_composerTarget)
        Q_EMIT composerTargetChanged();
    Q_EMIT peersChanged();
}

// Adjusts the count by comparing a peer's two states, where null means not in the list. Becoming
// connected adds 1, and removing a connected peer (after is null) takes 1 away. If both states are
// connected, or neither is, nothing changes and no signal is sent.
void PanelViewModel::countConnected(const PeerInfo *before, const PeerInfo *after)
{
    const bool was = before && before->state == PeerConnectionState::connected;
    const bool is = after && after->state == PeerConnectionState::connected;
    if (was == is)
        return;
    m_connectedCount += is ? 1 : -1;
    // When the last device goes, an open question has no answer left; cancelling it also drops the
    // files held for it.
    if (m_connectedCount == 0 && deviceChoiceOpen())
        cancelDeviceChoice();
    Q_EMIT connectionMessageChanged();
    // showDropOverlay depends on canSend as well, so it has to be read again although the drag
    // itself did not change.
    Q_EMIT dropTargetedChanged();
}

namespace {

OfferCardItem cardOf(const OfferBatches &batches, const QString &key)
{
    const OfferBatches::Batch *batch = batches.batch(key);
    const IncomingFileOffer *first = batches.firstOffer(key);
    // A vanished batch yields a card with no files that still carries its key, so the list can
    // match it to its row.
    if (!batch || !first)
        return {key, {}, 0, 0};
    return {key, *first, batch->fileCount, batch->bytes};
}

} // namespace

void PanelViewModel::syncOffers()
{
    // The shown cards are the first batches in arrival order.
    QList<OfferCardItem> cards;
    for (const QString &key : m_batches.firstBatches(shownOffers))
        cards.append(cardOf(m_batches, key));
    m_offers.syncTo(cards);
    Q_EMIT offersChanged();
}

void PanelViewModel::batchChanged(const QString &key)
{
    // A drop grows by thousands of offers in a second: its card and its open
    // list are brought up to date a few times a second, not once per file.
    m_changedBatches.insert(key);
    if (!m_batchRefresh.isActive())
        m_batchRefresh.start();
}

void PanelViewModel::refreshChangedBatches()
{
    // Taken out before the loop, so a change reported meanwhile lands in a fresh set and is left
    // for the next round.
    const QSet<QString> changed = std::exchange(m_changedBatches, {});
    for (const QString &key : changed) {
        // Batches below the shown cards have no row to update; they only affect the count.
        if (m_offers.contains(key))
            m_offers.update(cardOf(m_batches, key));
    }
    if (changed.contains(m_expandedBatch))
        syncBatchFiles();
    // Emitted even when the set is empty, because a new batch beyond the shown cards starts the
    // timer without adding a key, just to refresh the count.
    Q_EMIT offersChanged();
}

void PanelViewModel::syncBatchFiles()
{
    m_batchFiles.syncTo(m_batches.firstOffers(m_expandedBatch, shownBatchFiles));
    Q_EMIT batchFilesChanged();
}

void PanelViewModel::syncTransfers()
{
    // Synced as a window over the engine's list, so removing one record can bring in another that
    // was beyond the limit.
    m_transfers.syncTo(m_engine.transfers().mid(0, TransferListModel::shownRecords));
    Q_EMIT transfersChanged();
}

void PanelViewModel::setDeviceChoice(DeviceChoice choice)
{
    if (m_deviceChoice == choice)
        return;
    m_deviceChoice = choice;
    Q_EMIT deviceChoiceChanged();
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
    // The model is given both ids, as the marker leaves one row and may appear on another.
    const std::optional<QString> previous = std::exchange(m_copiedMessageID, id);
    m_textMessages.setCopiedMessageID(id, previous);
}

bool PanelViewModel::isConnected(const QString &peerId) const
{
    const PeerInfo *peer = m_peers.find(peerId);
    return peer && peer->state == PeerConnectionState::connected;
}

void PanelViewModel::quit()
{
    qsizetype running = 0;
    // Goes through the engine's full list, since a running transfer may lie beyond the rows the
    // panel shows.
    for (const TransferRecord &record : m_engine.transfers()) {
        if (!record.state.isFinal())
            ++running;
    }
    if (running == 0) {
        Q_EMIT quitRequested();
        return;
    }
    // The number is taken once and stays as it is while the question is open. Being above 0 is
    // also what marks the question as open.
    m_runningAtQuit = running;
    Q_EMIT quitConfirmationChanged();
}

void PanelViewModel::confirmQuit()
{
    // Closes the question by resetting the count, so it is no longer open when quitRequested is
    // handled.
    cancelQuit();
    Q_EMIT quitRequested();
}

void PanelViewModel::cancelQuit()
{
    if (m_runningAtQuit == 0)
        return;
    m_runningAtQuit = 0;
    Q_EMIT quitConfirmationChanged();
}

QString PanelViewModel::quitConfirmationText() const
{
    return countedText(QStringLiteral("desktop_quit_running"), m_runningAtQuit);
}

void PanelViewModel::setAutoAccept(const QString &peerId, bool on)
{
    // The engine refuses it for a device that is not verified; the row
    // shows what is really set, from the engine's report.
    if (!m_engine.setDeviceAutoAccept(peerId, on))
        Q_EMIT peersChanged();
}

void PanelViewModel::forgetDevice(const QString &peerId)
{
    m_engine.forgetKnownDevice(peerId);
}

} // namespace quillora
