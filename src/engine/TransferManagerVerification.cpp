// The code exchange that verifies a device's pinned key.
#include "engine/TransferManager.h"

namespace quillora {

void TransferManager::handleVerificationMessage(const ControlMessage &, TCPPeerConnection *)
{
}

} // namespace quillora
