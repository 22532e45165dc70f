#include "control/OfferAutoAccept.h"

#include "engine/TransferManager.h"

namespace quillora {

OfferAutoAccept::OfferAutoAccept(TransferManager &manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
    manager.setOfferAcceptPolicy(&OfferAutoAccept::accepts);
    // A copy: each acceptance unlists its offer.
    const QList<IncomingFileOffer> listed = manager.incomingFileOffers();
    for (const IncomingFileOffer &offer : listed)
        manager.acceptOffer(offer);
}

OfferAutoAccept::~OfferAutoAccept()
{
    m_manager.setOfferAcceptPolicy({});
}

bool OfferAutoAccept::requestedByEnvironment()
{
    return qgetenv("QUILLORA_AUTO_ACCEPT") == "1";
}

bool OfferAutoAccept::accepts(const IncomingFileOffer &, const OfferSender &)
{
    return true;
}

} // namespace quillora
