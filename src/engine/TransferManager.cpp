/*
 * Sets up the engine and carries out its sending, answering and record-keeping work. The
 * constructor prepares identity, discovery and the dialer, then loads received files and stored
 * history. A send picks its targets from m_connections, where a connection counts once it said
 * hello, and hands them to m_outgoing, while answers to offers go to m_incoming. Transfer progress
 * comes back through the record methods, which change m_transfers and then signal the change. A
 * record pushed out of that capped list while still running moves to m_unlistedRunning. History
 * writes are gathered by m_historyWrite, which the destructor flushes.
 */
#include "engine/TransferManager.h"

#include "protocol/dnssd/AvahiDnssdService.h"
#include "engine/FileSystem.h"
#include "engine/HostIdentity.h"
#include "strings/LocalizedStrings.h"
#include "protocol/dnssd/ServiceInstanceName.h"
#include "protocol/TCPPeerConnection.h"
#include "engine/TransferHistory.h"

#include <QCollator>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace quillora {

// The settings path is read from m_config, not from the parameter, which has been moved from by
// then. This relies on m_config being declared before m_settings, since members are initialised in
// declaration order.
TransferManager::TransferManager(EngineConfig config, std::unique_ptr<DnssdService> dnssd, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_settings(m_config.settingsPath, QSettings::IniFormat)
    , m_dnssd(std::move(dnssd))
    , m_connectionMessage(localized(QStringLiteral("searching_nearby_devices")))
{
    // A configured name of nothing but spaces counts as none, so the computer's name is used.
    m_displayName = m_config.displayName.trimmed().isEmpty() ? computerName() : m_config.displayName.trimmed();
    m_localServiceSuffix = loadServiceSuffix(m_settings);
    m_announcedName = m_displayName;
    m_localServiceName = serviceNameFor(m_displayName, m_localServiceSuffix);
    if (!m_config.openUrl)
        m_config.openUrl = openUrlWithXdgOpen;
    // Started before anything can call progressDue, because a QElapsedTimer has no meaningful
    // elapsed time until it is started.
    m_clock.start();
    loadIdentity();

    if (!m_dnssd)
        m_dnssd = std::make_unique<AvahiDnssdService>(m_config.dnssd, m_interfaceWatcher);
    // The unique_ptr is the sole owner. A service passed in with a QObject parent would otherwise
    // be deleted a second time by that parent.
    m_dnssd->setParent(nullptr);
    connect(m_dnssd.get(), &DnssdService::browserStateChanged, this, &TransferManager::handleBrowserState);
    connect(m_dnssd.get(), &DnssdService::browseResultChanged, this, &TransferManager::handleBrowseResult);
    connect(m_dnssd.get(), &DnssdService::browseResultRemoved, this, &TransferManager::handleBrowseRemoval);
    connect(m_dnssd.get(), &DnssdService::listenerStateChanged, this, &TransferManager::handleListenerState);
    connect(m_dnssd.get(), &DnssdService::incomingConnection, this, &TransferManager::acceptIncomingConnection);

    // Both cleanups run before loadReceivedFiles, so nothing they delete from the receive folder
    // can be listed as received.
    m_outgoing.removeAbandonedOutgoingCopies();
    m_incoming.removeAbandonedPartialFiles();
    loadReceivedFiles();
    loadTransferHistory();
    // DialHost is a private base, so the conversion is allowed here but not inside make_unique,
    // which therefore gets a ready-made reference. The dialer also takes m_localServiceName, so it
    // has to be made after that name is set.
    DialHost &host = *this;
    m_dialer = std::make_unique<Dialer>(host, m_config, m_localServiceName, m_settings, m_interfaceWatcher);
    connect(m_dialer.get(), &Dialer::addressDialFinished, this, &TransferManager::addressDialFinished);
    connect(m_dialer.get(), &Dialer::knownDevicesChanged, this, &TransferManager::knownDevicesChanged);
    connect(&m_interfaceWatcher, &InterfaceWatcher::changed, this, &TransferManager::refreshLocalReach);
    // The watcher's signal only tells of later changes, so the first state is read here.
    refreshLocalReach();
}

TransferManager::~TransferManager()
{
    // Nothing the DNS-SD service reports while it shuts down may reach a
    // half-destroyed engine.
    if (m_dnssd)
        m_dnssd->disconnect(this);
    // Pending writes must run in the destructor's body: writing the history reads m_transfers,
    // which is declared after m_historyWrite and so is destroyed before it.
    flushTransferHistory();
    m_trustWrite.flush();
}

void TransferManager::setLastError(const QString &error)
{
    // Setting the text already shown emits nothing. The same error is signalled again only if it
    // was cleared or replaced in between.
    publish(m_lastError, error, &TransferManager::lastErrorChanged);
}

// The id is taken by value, so it stays valid even if the caller passes the id of a list element
// that is erased here.
void TransferManager::removeIncomingTextMessages(QString messageId)
{
    // A peer may repeat an id: every text listed under it goes, oldest first.
    qsizetype removed = 0;
    m_incomingTextMessages.removeIf([&](const IncomingTextMessage &message) {
        if (message.id != messageId)
            return false;
        // Keeps the running byte total in step with the list. A QChar takes two bytes, so removing
        // a text of 100 UTF-16 units subtracts 200.
        m_incomingTextBytes -= qint64(message.text.size()) * qint64(sizeof(QChar));
        ++removed;
        return true;
    });
    // Signals wait until the list is final, because a slot that reads or changes it during
    // removeIf would meet it half-edited. The same id is reported once per text removed.
    for (qsizetype i = 0; i < removed; ++i)
        Q_EMIT textRemoved(messageId);
    if (removed > 0)
        Q_EMIT incomingTextMessagesChanged();
}

// --- Reaching devices by address ---

QString TransferManager::connectToAddress(const QString &host, quint16 port)
{
    return m_dialer->connectToAddress(host, port);
}

bool TransferManager::forgetKnownDevice(const QString &id)
{
    const bool remembered = m_dialer->forgetKnownDevice(id);
    // Forgetting a device forgets its key too: it starts over as a
    // stranger, and its next encrypted contact pins the key it shows then.
    const bool pinned = m_trust.forget(id);
    if (pinned)
        saveTrust();
    const bool blocked = m_peerSecurity.erase(id) > 0;
    if (pinned || blocked)
        refreshPeerSecurity(id);
    // Each store was cleared into its own flag first. Joining the calls themselves with || would
    // stop at the first success and leave the other stores untouched.
    return remembered || pinned || blocked;
}

// --- Sending and answering offers ---

namespace {

QList<TransferFileItem> fileItems(const QList<QUrl> &urls)
{
    QList<TransferFileItem> items;
    items.reserve(urls.size());
    for (const QUrl &url : urls) {
        TransferFileItem item;
        item.url = url;
        items.append(item);
    }
    return items;
}

// Files go to a connection that said hello, named by its peer id or its key.
bool isSendTarget(const QString &key, const ConnectionEntry &entry, const QString &peerID)
{
    return entry.saidHello() && (entry.remotePeerID() == peerID || key == peerID);
}

} // namespace

QList<QUuid> TransferManager::sendFiles(const QList<QUrl> &urls, const std::optional<QString> &toPeerID)
{
    return sendFileItems(fileItems(urls), toPeerID);
}

// Every connection that matches becomes a target, and without a peer id that means every one that
// said hello. Two files and three such connections give six transfers.
QList<QUuid> TransferManager::sendFileItems(const QList<TransferFileItem> &items, const std::optional<QString> &toPeerID)
{
    QList<OutgoingTransfers::Target> targets;
    for (const auto &[key, entry] : m_connections) {
        if (toPeerID ? isSendTarget(key, entry, *toPeerID) : entry.saidHello())
            targets.append({entry.connection, entry.remoteName()});
    }
    if (targets.isEmpty()) {
        setLastError(localized(QStringLiteral("no_connected_devices")));
        return {};
    }
    return m_outgoing.sendFileItems(items, targets);
}

// Searches in key order and returns the first match. The pointer stays valid while other
// connections come and go, since std::map does not move its entries, but not once this entry is
// erased.
const ConnectionEntry *TransferManager::identifiedEntryFor(const QString &peerId) const
{
    for (const auto &[key, entry] : m_connections) {
        if (isSendTarget(key, entry, peerId))
            return &entry;
    }
    return nullptr;
}

// Peers without an identified connection are skipped without an error as long as at least one
// other matches; they are simply absent from the result. A peer id given twice becomes two
// targets, whose record ids end up in the same list.
QHash<QString, QList<QUuid>> TransferManager::sendFilesToPeers(const QList<QUrl> &urls, const QStringList &peerIDs)
{
    QList<OutgoingTransfers::Target> targets;
    QStringList askedAs; // the peer id each target was asked for by
    for (const QString &peerID : peerIDs) {
        if (const ConnectionEntry *entry = identifiedEntryFor(peerID)) {
            targets.append({entry->connection, entry->remoteName()});
            // Appended together with the target, so that both lists share their indexes; the
            // mapping of ids back to peers depends on it.
            askedAs.append(peerID);
        }
    }
    if (targets.isEmpty()) {
        setLastError(localized(QStringLiteral("no_connected_devices")));
        return {};
    }
    // One id per file and target, target by target within each file.
    const QList<QUuid> ids = m_outgoing.sendFileItems(fileItems(urls), targets);
    QHash<QString, QList<QUuid>> byPeer;
    // With files A and B for peers P and Q the ids come as A-P, A-Q, B-P, B-Q. Index 2 % 2 is 0,
    // which gives B-P to P. The early return above keeps the divisor from being zero.
    for (qsizetype index = 0; index < ids.size(); ++index)
        byPeer[askedAs.at(index % targets.size())].append(ids.at(index));
    return byPeer;
}

void TransferManager::acceptOffer(const IncomingFileOffer &offer)
{
    m_incoming.answerOffers({offer.id}, true);
}

void TransferManager::rejectOffer(const IncomingFileOffer &offer)
{
    m_incoming.answerOffers({offer.id}, false);
}

void TransferManager::answerOffers(const QStringList &offerIds, bool accept)
{
    m_incoming.answerOffers(offerIds, accept);
}

void TransferManager::acceptOfferBatch(const QString &batchId)
{
    m_incoming.answerOffers(m_incoming.batchOfferIds(batchId), true);
}

void TransferManager::rejectOfferBatch(const QString &batchId)
{
    m_incoming.answerOffers(m_incoming.batchOfferIds(batchId), false);
}

QStringList TransferManager::offerBatch(const QString &batchId) const
{
    return m_incoming.batchOfferIds(batchId);
}

void TransferManager::setOfferAcceptPolicy(OfferAcceptPolicy policy)
{
    m_offerAcceptPolicy = std::move(policy);
}

// Decides whether an offer skips the user's answer. Without a policy, or before the sender said
// hello, the answer is no.
bool TransferManager::acceptsAtOnce(const IncomingFileOffer &offer, const QString &connectionKey) const
{
    if (!m_offerAcceptPolicy)
        return false;
    const ConnectionEntry *entry = entryFor(connectionKey);
    if (!entry || !entry->saidHello())
        return false;
    OfferSender sender{entry->remotePeerID(), entry->remoteName()};
    // A verified key counts only on a link that showed it.
    if (const DeviceTrust *pinned = m_trust.find(sender.peerId);
        pinned && entry->connection->isEncrypted() && entry->session.isAuthenticated()) {
        sender.verified = pinned->verified;
        // Auto-accept counts only together with a verified key: a pin with autoAccept set but
        // verified unset passes false to the policy. On a link that is not encrypted and
        // authenticated both flags keep their defaults, whatever is pinned.
        sender.autoAccept = pinned->verified && pinned->autoAccept;
    }
    return m_offerAcceptPolicy(offer, sender);
}

// --- Transfer records ---

void TransferManager::loadTransferHistory()
{
    const QVariant stored = m_settings.value(historySettingsKey);
    // A missing key yields an invalid QVariant, so a first start leaves here with an empty list.
    if (stored.typeId() != QMetaType::QByteArray)
        return;
    // An undecodable store is left untouched until the next write replaces it.
    auto records = decodeTransferHistory(stored.toByteArray());
    if (!records)
        return;
    // Records are stored newest first, so cutting the tail drops the oldest.
    if (records->size() > transferHistoryLimit)
        records->resize(transferHistoryLimit);
    const QString interrupted = localized(QStringLiteral("app_exit_transfer_incomplete"));
    for (TransferRecord &record : *records) {
        // Nothing from an earlier run can still be moving, so a record stored as unfinished is
        // shown as failed. The change reaches the store with the next history write, as loading
        // requests none.
        if (!record.state.isFinal())
            record.state = TransferState::failed(interrupted);
    }
    publish(m_transfers, std::move(*records), &TransferManager::transfersChanged);
}

// Progress goes back to 0 along with the failure. An unlisted running transfer is updated too, but
// causes no save, because the stored history holds only the listed records.
void TransferManager::failRecord(const QUuid &id, const QString &reason)
{
    updateTransferRecord(id, 0, TransferState::failed(reason));
    if (hasTransferRecord(id))
        saveTransferHistory();
}

// publishedAt belongs to the caller and moves only when the answer is true. With a last
// publication at 1000 ms, a call at 1030 is refused and leaves 1000 in place, and one at 1050
// passes. A finished transfer always passes, so its end is not held back.
bool TransferManager::progressDue(qint64 &publishedAt, bool finished) const
{
    const qint64 now = m_clock.elapsed();
    // The minimum value means nothing was published yet. It is tested before the subtraction,
    // which would overflow with it.
    if (!finished && publishedAt != std::numeric_limits<qint64>::min() && now - publishedAt < progressPublishIntervalMs)
        return false;
    publishedAt = now;
    return true;
}

void TransferManager::saveTransferHistory()
{
    m_historyWrite.request();
}

void TransferManager::flushTransferHistory()
{
    m_historyWrite.flush();
}

void TransferManager::writeTransferHistory()
{
    const auto encoded = m_historyEncoder.encode(m_transfers);
    // When the encoder returns nothing, the stored value is removed, so the next start does not
    // load an outdated list.
    if (encoded)
        m_settings.setValue(historySettingsKey, *encoded);
    else
        m_settings.remove(historySettingsKey);
}

void TransferManager::addTransferRecord(const TransferRecord &record)
{
    m_transfers.prepend(record);
    Q_EMIT transferAdded(record);
    if (m_transfers.size() > transferHistoryLimit) {
        const TransferRecord dropped = m_transfers.takeLast();
        // With 50 records listed, adding one pushes out the oldest. If its transfer still runs it
        // is kept aside before transferRemoved goes out, so a slot asking runsUnlisted already
        // gets true.
        if (!dropped.state.isFinal())
            m_unlistedRunning.insert(dropped.id, dropped);
        Q_EMIT transferRemoved(dropped.id);
    }
    Q_EMIT transfersChanged();
    saveTransferHistory();
}

// Looks in the list first, then among the unlisted running transfers; an unknown id is ignored.
// Optional arguments left empty keep the stored values. It does not save the history, so a caller
// whose change must last calls saveTransferHistory itself, as failRecord does.
void TransferManager::updateTransferRecord(const QUuid &id, double progress, const TransferState &state,
                                           const std::optional<QUrl> &location,
                                           const std::optional<QString> &mimeType,
                                           const std::optional<QString> &name)
{
    // The list holds at most transferHistoryLimit records.
    const auto found = std::find_if(m_transfers.begin(), m_transfers.end(),
                                    [&](const TransferRecord &record) { return record.id == id; });
    const auto apply = [&](TransferRecord &record) {
        const TransferRecord before = record;
        record.progress = progress;
        record.state = state;
        if (location) {
            record.locationURL = *location;
            // Linux has no bookmarks: a new location carries none.
            record.locationBookmark.clear();
        }
        if (mimeType)
            record.locationMimeType = *mimeType;
        if (name)
            record.name = *name;
        // An update that changes nothing reports false, and no signal is sent for it.
        return record != before;
    };
    if (found != m_transfers.end()) {
        if (!apply(*found))
            return;
        Q_EMIT transferChanged(*found);
        Q_EMIT transfersChanged();
        return;
    }
    const auto unlisted = m_unlistedRunning.find(id);
    if (unlisted == m_unlistedRunning.end() || !apply(*unlisted))
        return;
    // Copied because the erase below destroys the stored record. Erasing before the signal means
    // runsUnlisted is already false when a slot hears of the end.
    const TransferRecord record = *unlisted;
    if (record.state.isFinal())
        m_unlistedRunning.erase(unlisted);
    Q_EMIT unlistedTransferChanged(record);
}

const TransferRecord *TransferManager::findTransferRecord(const QUuid &id) const
{
    // The list holds at most transferHistoryLimit records.
    const auto found = std::find_if(m_transfers.cbegin(), m_transfers.cend(),
                                    [&](const TransferRecord &record) { return record.id == id; });
    return found == m_transfers.cend() ? nullptr : &*found;
}

// Removes the record and every other one in its group. A record removed while its transfer runs is
// not moved to m_unlistedRunning, so later updates for it have no effect.
void TransferManager::removeTransfer(QUuid id)
{
    QString groupId;
    for (const TransferRecord &record : m_transfers) {
        if (record.id == id) {
            groupId = record.groupId;
            break;
        }
    }
    QList<QUuid> removed;
    m_transfers.removeIf([&](const TransferRecord &record) {
        // An empty group id means no group; without that test, removing one ungrouped record would
        // remove all ungrouped ones. With A and C in group g and B in none, removing A takes C
        // along and leaves B.
        const bool matches = record.id == id || (!groupId.isEmpty() && record.groupId == groupId);
        if (matches)
            removed.append(record.id);
        return matches;
    });
    for (const QUuid &recordId : removed)
        Q_EMIT transferRemoved(recordId);
    if (!removed.isEmpty())
        Q_EMIT transfersChanged();
    saveTransferHistory();
}

void TransferManager::openTransferLocation(const TransferRecord &record)
{
    // Bookmarks cannot be resolved here, so the stored location decides.
    const QUrl url = record.locationURL;
    const QString unavailable = localized(QStringLiteral("file_location_unavailable"));
    if (url.isEmpty()) {
        setLastError(unavailable);
        return;
    }
    // Existence is checked for local files only; other URLs go straight to the opener.
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
        setLastError(unavailable);
        return;
    }
    // The opener may answer after the engine is gone, and the QPointer is null by then. The timer
    // uses the engine as its context, so it does not fire if the engine is destroyed while it
    // waits.
    QPointer<TransferManager> self(this);
    m_config.openUrl(url, [self](bool opened) {
        // Reported after the current action has returned.
        if (!opened && self)
            QTimer::singleShot(0, self, [self] { self->setLastError(localized(QStringLiteral("no_app_to_open_file"))); });
    });
}

// --- Received files ---

void TransferManager::loadReceivedFiles()
{
    // Created before listing, so that a first start finds an empty folder rather than none.
    FileSystem::createFolder(m_config.receiveFolder);
    auto entries = FileSystem::listFolder(m_config.receiveFolder, /*skipHidden=*/true);
    if (!entries)
        return;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The sort is stable because names differing only in case can compare equal, and these then
    // keep the order the folder listing gave them.
    std::stable_sort(entries->begin(), entries->end(),
                     [&](const FileSystem::FolderEntry &a, const FileSystem::FolderEntry &b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
    QList<ReceivedFile> files;
    files.reserve(entries->size());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Ids are made anew at each load, so they identify a file only within one run. Files without a
    // creation date all get the same current time.
    for (const auto &entry : *entries)
        files.append({newUuid(), entry.name, QUrl::fromLocalFile(entry.path), entry.creationDate.value_or(now)});
    publish(m_receivedFiles, std::move(files), &TransferManager::receivedFilesChanged);
}

// New files go to the front, whereas files found at start are sorted by name. An entry that
// already has this name or URL is not replaced.
void TransferManager::addReceivedFile(const QString &name, const QUrl &url)
{
    m_receivedFiles.prepend({newUuid(), name, url, QDateTime::currentDateTimeUtc()});
    Q_EMIT receivedFileAdded(m_receivedFiles.constFirst());
    Q_EMIT receivedFilesChanged();
}

} // namespace quillora
