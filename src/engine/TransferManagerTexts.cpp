// Short text messages to and from peers.
#include "TransferManager.h"

namespace quillora {

void TransferManager::sendText(const QString &, const QString &)
{
}

} // namespace quillora
