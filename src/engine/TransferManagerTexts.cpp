// Short text messages to and from peers.
#include "TransferManager.h"

namespace quillora {

std::optional<QString> TransferManager::sendText(const QString &, const QString &)
{
    return std::nullopt;
}

} // namespace quillora
