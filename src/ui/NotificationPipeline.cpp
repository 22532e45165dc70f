/*
 * Engine signals update per-offer, per-batch and per-transfer bookkeeping, and the handlers decide
 * from it whether to post, close or wait. Transfers and texts are posted at once, as is the first
 * sight of a batch while few are shown. Growth, shrinkage and the summary go through two
 * single-shot timers that read the bookkeeping when they fire, so a burst ends in one up-to-date
 * post. User actions come back through the notifier's handler and are matched to a batch or text
 * by identifier.
 */
#include "ui/NotificationPipeline.h"

#include "ui/DesktopNotification.h"
#include "ui/EngineFacade.h"
#include "ui/Notifier.h"

#include <QClipboard>
#include <QGuiApplication>

#include <limits>

namespace quillora {

using namespace notifications;

namespace {

QString batchKeyOf(const IncomingFileOffer &offer)
{
    return offer.batchId.isEmpty() ? offer.id : offer.batchId;
}

// Stops at the largest qint64, since signed overflow is undefined. Subtracting first keeps the
// test itself in range for sizes of zero or more: a total 10 below the maximum plus 25 gives the
// maximum.
qint64 addBytes(qint64 total, qint64 size)
{
    return total > std::numeric_limits<qint64>::max() - size ? std::numeric_limits<qint64>::max() : total + size;
}

} // namespace

NotificationPipeline::NotificationPipeline(EngineFacade &engine, Notifier &notifier, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_notifier(notifier)
{
    // The starting states are the baseline for transferChanged: a transfer already completed here
    // shows no change of state later and so posts nothing.
    for (const TransferRecord &record : engine.transfers())
        m_states.insert(record.id, record.state.kind);
    // Neither timer is restarted while it runs, so a steady stream of offers still gets an update
    // about every 250 ms instead of pushing it back forever.
    m_summaryTimer.setSingleShot(true);
    m_summaryTimer.setInterval(250);
    connect(&m_summaryTimer, &QTimer::timeout, this, &NotificationPipeline::postOffersWaiting);
    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(250);
    connect(&m_batchTimer, &QTimer::timeout, this, &NotificationPipeline::postBatchUpdates);

    // What waits already stays quiet; it is only counted.
    for (const IncomingFileOffer &offer : engine.incomingFileOffers()) {
        Batch &batch = m_batches[batchKeyOf(offer)];
        if (batch.fileCount++ == 0)
            batch.first = offer;
        batch.bytes = addBytes(batch.bytes, offer.size);
        m_offers.insert(offer.id, {batchKeyOf(offer), offer.size});
        ++m_offerCount;
    }
    connect(&engine, &EngineFacade::offerAdded, this, &NotificationPipeline::offerAdded);
    connect(&engine, &EngineFacade::offerRemoved, this, &NotificationPipeline::offerRemoved);
    connect(&engine, &EngineFacade::transferAdded, this, [this](const TransferRecord &record) {
        m_states.insert(record.id, record.state.kind);
    });
    connect(&engine, &EngineFacade::transferChanged, this, &NotificationPipeline::transferChanged);
    connect(&engine, &EngineFacade::transferRemoved, this, [this](const QUuid &id) { m_states.remove(id); });
    connect(&engine, &EngineFacade::textAdded, this, &NotificationPipeline::textAdded);
    connect(&engine, &EngineFacade::textRemoved, this, &NotificationPipeline::textRemoved);
    notifier.setActionHandler([this](const QString &identifier, const QString &action) {
        actionInvoked(identifier, action);
    });
}

void NotificationPipeline::offerAdded(const IncomingFileOffer &offer)
{
    // A repeated id would otherwise be counted twice, while offerRemoved takes it off only once.
    if (m_offers.contains(offer.id))
        return;
    const QString key = batchKeyOf(offer);
    m_offers.insert(offer.id, {key, offer.size});
    ++m_offerCount;
    // Must be asked before the lookup below, because operator[] creates the missing batch.
    const bool isNew = !m_batches.contains(key);
    Batch &batch = m_batches[key];
    if (isNew) {
        batch.first = offer;
        batch.hasBatchId = !offer.batchId.isEmpty();
    }
    ++batch.fileCount;
    batch.bytes = addBytes(batch.bytes, offer.size);
    if (!isNew) {
        // A batch grows: its notification says so once the burst settles.
        if (m_notifiedOffers.contains(key)) {
            m_changedBatches.insert(key);
            if (!m_batchTimer.isActive())
                m_batchTimer.start();
        } else if (m_summaryShown && !m_summaryTimer.isActive()) {
            m_summaryTimer.start();
        }
        return;
    }
    // Batches one to three are posted at once; the fourth finds three notified keys and starts the
    // summary timer instead. Once the summary is shown, later batches go to it too, although
    // m_notifiedOffers is empty by then.
    if (m_notifiedOffers.size() < singleOfferLimit && !m_summaryShown) {
        m_notifiedOffers.insert(key);
        postBatch(key);
        return;
    }
    if (!m_summaryTimer.isActive())
        m_summaryTimer.start();
}

void NotificationPipeline::offerRemoved(const QString &offerId)
{
    const auto listed = m_offers.constFind(offerId);
    if (listed == m_offers.cend())
        return;
    // Copies the key and size, which are still needed after the entry is erased.
    const auto [key, size] = *listed;
    m_offers.erase(listed);
    --m_offerCount;
    const auto batch = m_batches.find(key);
    // The decrement is part of the test: a batch going from 2 files to 1 takes this branch, one
    // going from 1 to 0 is dropped below.
    if (batch != m_batches.end() && --batch->fileCount > 0) {
        // A total that was capped can be smaller than the sizes later taken off it, hence the
        // floor at zero.
        batch->bytes = std::max<qint64>(0, batch->bytes - size);
        batch->firstGone = batch->firstGone || batch->first.id == offerId;
        if (m_notifiedOffers.contains(key)) {
            m_changedBatches.insert(key);
            if (!m_batchTimer.isActive())
                m_batchTimer.start();
        }
    } else {
        if (batch != m_batches.end())
            m_batches.erase(batch);
        m_changedBatches.remove(key);
        if (m_notifiedOffers.remove(key))
            m_notifier.close(offerIdentifier(key));
    }
    if (m_summaryShown && !m_summaryTimer.isActive())
        m_summaryTimer.start();
}

void NotificationPipeline::postBatch(const QString &key)
{
    const auto batch = m_batches.constFind(key);
    if (batch == m_batches.cend())
        return;
    // The stored first offer stays in the batch after it is removed, so it may be shown alone only
    // while it still waits. With two files and the first one gone, the count is 1 but the batch
    // wording is used.
    if (batch->fileCount == 1 && !batch->firstGone)
        m_notifier.post(offerWaiting(batch->first, key));
    else
        m_notifier.post(offerBatchWaiting(key, batch->first.peerName, batch->fileCount, batch->bytes));
}

void NotificationPipeline::postBatchUpdates()
{
    // Emptied before posting, so a change that arrives meanwhile is kept for the next round.
    const QSet<QString> changed = std::exchange(m_changedBatches, {});
    for (const QString &key : changed) {
        if (m_notifiedOffers.contains(key))
            postBatch(key);
    }
}

void NotificationPipeline::postOffersWaiting()
{
    // Only an empty list ends summary mode; with one offer left the summary stays and shows a
    // count of 1. After the reset, new batches get notifications of their own again.
    if (m_offerCount == 0) {
        if (m_summaryShown)
            m_notifier.close(offersWaitingIdentifier());
        m_summaryShown = false;
        return;
    }
    // The summary replaces the single notifications it stands for.
    for (const QString &key : std::as_const(m_notifiedOffers))
        m_notifier.close(offerIdentifier(key));
    m_notifiedOffers.clear();
    // Pending batch updates are dropped with the notifications they would have refreshed.
    m_changedBatches.clear();
    m_summaryShown = true;
    m_notifier.post(offersWaiting(m_offerCount));
}

void NotificationPipeline::transferChanged(const TransferRecord &record)
{
    const auto known = m_states.find(record.id);
    // With no earlier state there is no change to report, so the state is only recorded for next
    // time.
    if (known == m_states.end()) {
        m_states.insert(record.id, record.state.kind);
        return;
    }
    const TransferStateKind before = std::exchange(*known, record.state.kind);
    if (before == record.state.kind)
        return;
    // Completion is reported in both directions, failure only for sending. The check above keeps
    // repeated changes within one state, such as progress, from posting again.
    if (record.state.kind == TransferStateKind::completed)
        m_notifier.post(transferCompleted(record));
    else if (record.state.kind == TransferStateKind::failed && record.direction == TransferDirection::sending)
        m_notifier.post(sendFailed(record));
}

void NotificationPipeline::textAdded(const IncomingTextMessage &message)
{
    m_notifiedTexts.insert(message.id);
    m_notifier.post(textReceived(message));
}

void NotificationPipeline::textRemoved(const QString &messageId)
{
    if (m_notifiedTexts.remove(messageId))
        m_notifier.close(textIdentifier(messageId));
}

void NotificationPipeline::actionInvoked(const QString &identifier, const QString &action)
{
    if (action == receiveAction || action == declineAction) {
        const bool accept = action == receiveAction;
        // What follows the offer prefix is the batch key. An identifier without the prefix, or a
        // batch that has gone since, ends in the same cend() and is ignored.
        const QString prefix = offerIdentifier({});
        const auto batch = identifier.startsWith(prefix) ? m_batches.constFind(identifier.mid(prefix.size()))
                                                         : m_batches.cend();
        if (batch == m_batches.cend())
            return;
        // A batch is answered whole, each file with its own answer.
        if (batch->hasBatchId && accept)
            m_engine.acceptOfferBatch(batch.key());
        else if (batch->hasBatchId)
            m_engine.rejectOfferBatch(batch.key());
        else if (accept)
            m_engine.acceptOffer(batch->first);
        else
            m_engine.rejectOffer(batch->first);
        return;
    }
    if (action == copyAction) {
        // The text is read from the engine's current list, so nothing is copied once the message
        // has been removed.
        for (const IncomingTextMessage &message : m_engine.incomingTextMessages()) {
            if (textIdentifier(message.id) == identifier) {
                QGuiApplication::clipboard()->setText(message.text);
                return;
            }
        }
        return;
    }
    // Reached by any action key other than receive, decline and copy.
    Q_EMIT panelRequested();
}

} // namespace quillora
