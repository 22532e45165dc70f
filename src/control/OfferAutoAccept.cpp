#include "control/OfferAutoAccept.h"

#include "engine/TransferManager.h"

namespace quillora {

OfferAutoAccept::OfferAutoAccept(TransferManager &manager, From from, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
    manager.setOfferAcceptPolicy(
        [from](const IncomingFileOffer &offer, const OfferSender &sender) { return accepts(from, offer, sender); });
    // Offers already listed do not say who sent them: only with "any" are
    // they taken now; otherwise they wait for an answer, as before.
    if (from != From::anyDevice)
        return;
    // A copy: each acceptance unlists its offer.
    const QList<IncomingFileOffer> listed = manager.incomingFileOffers();
    for (const IncomingFileOffer &offer : listed)
        manager.acceptOffer(offer);
}

OfferAutoAccept::~OfferAutoAccept()
{
    m_manager.setOfferAcceptPolicy({});
}

std::optional<OfferAutoAccept::From> OfferAutoAccept::requestedByEnvironment()
{
    const QByteArray value = qgetenv("QUILLORA_AUTO_ACCEPT");
    if (value == "1")
        return From::verifiedDevices;
    if (value == "any")
        return From::anyDevice;
    return std::nullopt;
}

bool OfferAutoAccept::accepts(From from, const IncomingFileOffer &, const OfferSender &sender)
{
    // A verified key is the user's own decision to trust the device; a name
    // or a peer id anyone on the network can claim.
    switch (from) {
    case From::anyDevice:
        return true;
    case From::verifiedDevices:
        return sender.verified;
    case From::chosenDevices:
        break;
    }
    return sender.verified && sender.autoAccept;
}

} // namespace quillora
