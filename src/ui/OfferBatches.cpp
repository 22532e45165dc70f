/*
 * Engine signals drive a set of indexes that are changed together: offers by id, batches by key,
 * and batch order by arrival number. One growing counter numbers the offers, so walking an ordered
 * map yields arrival order without sorting. Each handler finishes its bookkeeping before it emits,
 * so slots can query the object for the new state.
 */
#include "ui/OfferBatches.h"

#include "ui/EngineFacade.h"

#include <limits>

namespace quillora {
namespace {

qint64 addBytes(qint64 total, qint64 size)
{
    // Sizes come from peers: never let their sum wrap around.
    return total > std::numeric_limits<qint64>::max() - size ? std::numeric_limits<qint64>::max() : total + size;
}

} // namespace

OfferBatches::OfferBatches(EngineFacade &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    connect(&engine, &EngineFacade::offerAdded, this, &OfferBatches::offerAdded);
    connect(&engine, &EngineFacade::offerChanged, this, &OfferBatches::offerChanged);
    connect(&engine, &EngineFacade::offerRemoved, this, &OfferBatches::offerRemoved);
    // Runs the offers already waiting through the normal path. Nobody can be connected to this
    // object yet, so its owner reads these batches through the getters.
    for (const IncomingFileOffer &offer : engine.incomingFileOffers())
        offerAdded(offer);
}

const OfferBatches::Batch *OfferBatches::batch(const QString &key) const
{
    const auto found = m_batches.find(key);
    return found == m_batches.end() ? nullptr : &found->second;
}

// The pointer leads into m_offers, so use it before the next offer is added or removed.
const IncomingFileOffer *OfferBatches::offer(const QString &offerId) const
{
    const auto found = m_offers.constFind(offerId);
    return found == m_offers.cend() ? nullptr : &found->offer;
}

QStringList OfferBatches::firstBatches(int limit) const
{
    QStringList keys;
    // A limit of zero or less gives an empty list.
    for (auto it = m_batchOrder.begin(); it != m_batchOrder.end() && keys.size() < limit; ++it)
        keys.append(it->second);
    return keys;
}

QList<IncomingFileOffer> OfferBatches::firstOffers(const QString &key, int limit) const
{
    QList<IncomingFileOffer> offers;
    const Batch *found = batch(key);
    if (!found)
        return offers;
    for (auto it = found->offers.begin(); it != found->offers.end() && offers.size() < limit; ++it)
        offers.append(m_offers.value(it->second).offer);
    return offers;
}

const IncomingFileOffer *OfferBatches::firstOffer(const QString &key) const
{
    const Batch *found = batch(key);
    return !found || found->offers.empty() ? nullptr : offer(found->offers.begin()->second);
}

void OfferBatches::answer(const QString &key, bool accept)
{
    const Batch *found = batch(key);
    if (!found)
        return;
    // A batch of one, or an offer that came without a batch id, is answered alone.
    if (found->fileCount == 1 || key == found->offers.begin()->second) {
        // A copy, because an answer can lead to offerRemoved, which erases the stored offer.
        const IncomingFileOffer offer = *firstOffer(key);
        if (accept)
            m_engine.acceptOffer(offer);
        else
            m_engine.rejectOffer(offer);
    } else if (accept) {
        m_engine.acceptOfferBatch(key);
    } else {
        m_engine.rejectOfferBatch(key);
    }
}

void OfferBatches::offerAdded(const IncomingFileOffer &offer)
{
    // A repeated id is treated as a change, so it keeps its arrival number and is not counted
    // twice.
    if (m_offers.contains(offer.id)) {
        offerChanged(offer);
        return;
    }
    const quint64 arrival = m_nextArrival++;
    const QString key = keyOf(offer);
    m_offers.insert(offer.id, {offer, arrival});
    auto [entry, isNew] = m_batches.try_emplace(key);
    Batch &batch = entry->second;
    if (isNew) {
        batch.key = key;
        batch.peerName = offer.peerName;
        m_batchOrder.emplace(arrival, key);
        m_batchArrival.insert(key, arrival);
    }
    batch.offers.emplace(arrival, offer.id);
    ++batch.fileCount;
    batch.bytes = addBytes(batch.bytes, offer.size);
    if (isNew)
        Q_EMIT batchAdded(key);
    else
        Q_EMIT batchChanged(key);
}

void OfferBatches::offerChanged(const IncomingFileOffer &offer)
{
    const auto listed = m_offers.find(offer.id);
    if (listed == m_offers.end())
        return;
    const auto batch = m_batches.find(keyOf(listed->offer));
    // Takes the old size out and puts the new one in, so it must run before the stored offer is
    // replaced: a total of 500 with a file going from 100 to 150 becomes 550.
    if (batch != m_batches.end())
        batch->second.bytes = addBytes(batch->second.bytes - listed->offer.size, offer.size);
    const QString batchKey = keyOf(listed->offer);
    listed->offer = offer;
    Q_EMIT batchChanged(batchKey);
}

void OfferBatches::offerRemoved(const QString &offerId)
{
    const auto listed = m_offers.constFind(offerId);
    if (listed == m_offers.cend())
        return;
    // The key, size and arrival are copied out because erasing the offer invalidates them.
    const QString key = keyOf(listed->offer);
    const qint64 size = listed->offer.size;
    const quint64 arrival = listed->arrival;
    m_offers.erase(listed);
    const auto entry = m_batches.find(key);
    if (entry == m_batches.end())
        return;
    Batch &batch = entry->second;
    batch.offers.erase(arrival);
    --batch.fileCount;
    batch.bytes = std::max<qint64>(0, batch.bytes - size);
    if (batch.fileCount > 0) {
        Q_EMIT batchChanged(key);
        return;
    }
    // A batch keeps the place of its first offer even after that offer is gone. With arrivals 4
    // and 7, it stays at 4 when only 7 is left, so the place comes from m_batchArrival and not
    // from the offer removed last.
    m_batchOrder.erase(m_batchArrival.take(key));
    m_batches.erase(entry);
    Q_EMIT batchRemoved(key);
}

} // namespace quillora
