/*
 * Maps a peer's connection and security states to fixed text names, each spelled exactly like its
 * enumerator.
 */
#include "engine/PeerTypes.h"

namespace quillora {

QString peerConnectionStateName(PeerConnectionState state)
{
    switch (state) {
    case PeerConnectionState::discovered: return QStringLiteral("discovered");
    case PeerConnectionState::connecting: return QStringLiteral("connecting");
    case PeerConnectionState::connected: return QStringLiteral("connected");
    }
    // Reached only by a value that matches no case, and gives a null string; a new enumerator
    // needs its own case above.
    return {};
}

QString peerSecurityName(PeerSecurity security)
{
    switch (security) {
    case PeerSecurity::unknown: return QStringLiteral("unknown");
    case PeerSecurity::notEncrypted: return QStringLiteral("notEncrypted");
    case PeerSecurity::encrypted: return QStringLiteral("encrypted");
    case PeerSecurity::blockedKeyChanged: return QStringLiteral("blockedKeyChanged");
    case PeerSecurity::blockedEncryptionExpected: return QStringLiteral("blockedEncryptionExpected");
    }
    return {};
}

} // namespace quillora
