// Offers from peers, the user's answers, and files arriving in the receive
// folder.
#include "TransferManager.h"

namespace quillora {

void TransferManager::acceptOffer(const IncomingFileOffer &)
{
}

void TransferManager::rejectOffer(const IncomingFileOffer &)
{
}

} // namespace quillora
