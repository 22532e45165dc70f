#pragma once

#include "engine/TransferRecord.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include "engine/TransferTypes.h"

namespace quillora {

class EngineFacade;
class Notifier;
struct IncomingTextMessage;

// Turns engine events into desktop notifications: a waiting offer, or a
// batch of offers that came together (one drop: one notification, "wants to
// send you 1,000 files", with Receive all and Decline all), a received text
// (with Copy), a finished transfer and a send that failed. Notifications of
// offers and texts close once they are answered or gone. Beyond a few
// waiting batches, one summary stands for all of them, so a flood of offers
// is not a flood of notifications. What is listed when it starts stays quiet
// (history loaded at launch). Follows the engine offer by offer.
class NotificationPipeline : public QObject
{
    Q_OBJECT

public:
    // Offers (or batches) notified one by one; more waiting get the summary instead.
    static constexpr int singleOfferLimit = 3;

    NotificationPipeline(EngineFacade &engine, Notifier &notifier, QObject *parent = nullptr);

Q_SIGNALS:
    // The user clicked a notification itself rather than one of its actions.
    void panelRequested();

private:
    void offerAdded(const IncomingFileOffer &offer);
    void offerRemoved(const QString &offerId);
    void transferChanged(const TransferRecord &record);
    void textAdded(const IncomingTextMessage &message);
    void textRemoved(const QString &messageId);
    void postOffersWaiting();
    void postBatchUpdates();
    void postBatch(const QString &key);
    void actionInvoked(const QString &identifier, const QString &action);

    // The waiting offers of one batch (an offer without a batch id is one of
    // its own, keyed by its id).
    struct Batch
    {
        qsizetype fileCount = 0;
        qint64 bytes = 0;
        IncomingFileOffer first; // what a batch of one file shows, while it waits
        bool firstGone = false;
        bool hasBatchId = false; // answered through the engine's batch answer
    };

    EngineFacade &m_engine;
    Notifier &m_notifier;
    QHash<QUuid, TransferStateKind> m_states;
    QHash<QString, std::pair<QString, qint64>> m_offers; // offer id -> batch key, size
    QHash<QString, Batch> m_batches;                     // batch key
    qsizetype m_offerCount = 0;
    QSet<QString> m_notifiedOffers; // batch keys with a notification of their own
    // Notified batches that grew or shrank, posted again once a burst settles.
    QSet<QString> m_changedBatches;
    QTimer m_batchTimer;
    QSet<QString> m_notifiedTexts;
    bool m_summaryShown = false;
    // Coalesces the summary's updates during a burst of offers.
    QTimer m_summaryTimer;
};

} // namespace quillora
