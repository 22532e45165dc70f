#include "engine/PeerTypes.h"

namespace quillora {

QString peerConnectionStateName(PeerConnectionState state)
{
    switch (state) {
    case PeerConnectionState::discovered: return QStringLiteral("discovered");
    case PeerConnectionState::connecting: return QStringLiteral("connecting");
    case PeerConnectionState::connected: return QStringLiteral("connected");
    }
    return {};
}

} // namespace quillora
