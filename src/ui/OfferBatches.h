#pragma once

#include "engine/TransferTypes.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>

namespace quillora {

class EngineFacade;

// The waiting offers grouped as the user meets them: the offers of one drop
// (one batch) are one decision. Follows the engine offer by offer and keeps,
// per batch, its files in arrival order, their count and their bytes, so
// every change costs the same however many offers wait. A batch is keyed by
// its id; an offer without one is a batch of its own, keyed by its offer id.
class OfferBatches : public QObject
{
    Q_OBJECT

public:
    struct Batch
    {
        QString key;
        QString peerName;
        qsizetype fileCount = 0;
        qint64 bytes = 0;
        std::map<quint64, QString> offers; // arrival -> offer id
    };

    explicit OfferBatches(EngineFacade &engine, QObject *parent = nullptr);

    static QString keyOf(const IncomingFileOffer &offer) { return offer.batchId.isEmpty() ? offer.id : offer.batchId; }

    qsizetype batchCount() const { return qsizetype(m_batches.size()); }
    qsizetype offerCount() const { return m_offers.size(); }
    const Batch *batch(const QString &key) const;
    const IncomingFileOffer *offer(const QString &offerId) const;
    // The first batches in arrival order, at most `limit`.
    QStringList firstBatches(int limit) const;
    // A batch's first offers in arrival order, at most `limit`.
    QList<IncomingFileOffer> firstOffers(const QString &key, int limit) const;
    // Its first offer; null for an unknown batch.
    const IncomingFileOffer *firstOffer(const QString &key) const;

    // Answers every file of the batch, each with its own answer.
    void answer(const QString &key, bool accept);

Q_SIGNALS:
    void batchAdded(const QString &key);
    // Its count, bytes or first offer changed.
    void batchChanged(const QString &key);
    void batchRemoved(const QString &key);

private:
    void offerAdded(const IncomingFileOffer &offer);
    void offerChanged(const IncomingFileOffer &offer);
    void offerRemoved(const QString &offerId);

    struct Listed
    {
        IncomingFileOffer offer;
        quint64 arrival = 0;
    };

    EngineFacade &m_engine;
    QHash<QString, Listed> m_offers;              // offer id
    std::map<QString, Batch> m_batches;           // batch key
    std::map<quint64, QString> m_batchOrder;      // arrival of its first offer -> batch key
    QHash<QString, quint64> m_batchArrival;       // batch key -> its place in m_batchOrder
    quint64 m_nextArrival = 0;
};

} // namespace quillora
