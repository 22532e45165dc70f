#pragma once

#include <QtGlobal>

namespace quillora {

// What one peer on the network can make this machine hold, per session
// state. ARCHITECTURE.md lists them with what the peer sees at each.
namespace SessionLimits {

// Before the hello: a frame the size of a hello, a few connections per
// address and overall, and a deadline for the hello.
inline constexpr quint32 maxFramePayloadBeforeHello = 64 * 1024;
inline constexpr int unidentifiedConnections = 64;
inline constexpr int unidentifiedConnectionsPerAddress = 8;

// After the hello: the wire's frame maximum, and connections capped
// overall and per address (a device keeps one, two while a duplicate is
// settled; an address behind a router may stand for a few devices).
inline constexpr int identifiedConnections = 256;
inline constexpr int identifiedConnectionsPerAddress = 32;

} // namespace SessionLimits
} // namespace quillora
