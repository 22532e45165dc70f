#include "control/OfferAutoAccept.h"

#include "engine/TransferManager.h"

namespace quillora {

OfferAutoAccept::OfferAutoAccept(TransferManager &manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
    // Queued: accepting changes the list the signal announces.
    connect(&manager, &TransferManager::incomingFileOffersChanged, this, &OfferAutoAccept::acceptListed,
            Qt::QueuedConnection);
    acceptListed();
}

bool OfferAutoAccept::requestedByEnvironment()
{
    return qgetenv("QUILLORA_AUTO_ACCEPT") == "1";
}

void OfferAutoAccept::acceptListed()
{
    if (m_accepting)
        return;
    m_accepting = true;
    // A copy: each acceptance republishes the list.
    const QList<IncomingFileOffer> offers = m_manager.incomingFileOffers();
    for (const IncomingFileOffer &offer : offers)
        m_manager.acceptOffer(offer);
    m_accepting = false;
}

} // namespace quillora
