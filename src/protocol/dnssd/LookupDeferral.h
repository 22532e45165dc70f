#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace quillora {

// Lookups that discovery may leave until a service has had time to connect.
// Every lookup sends queries that every device on the link examines; when
// many devices start together those lookups, a few per pair, are most of
// their work, and most of them are not needed:
// - a service that opens its connections to this machine itself (which ones
//   is the engine's dial order to say) needs no address to be reached: its
//   connection shows it is there;
// - the IPv6 side of a service found over IPv4 is only the dial's fallback.
// Such a lookup waits `wait` after the sighting and is made then only if no
// connection to the service came (and at once when its connection ends);
// one whose connection came is made once later, on the ordinary schedule,
// so that what the service advertises (its port, TXT, other addresses) is
// still learnt. Nothing is deferred until told (say, a listing that makes
// no connections).
// dialsUs may be called on the responder's thread: it holds copies only.
struct LookupDeferral
{
    std::function<bool(const QString &serviceName)> dialsUs;
    std::chrono::milliseconds wait{0};

    bool isActive() const { return wait.count() > 0; }
    bool expectsCall(const QString &serviceName) const { return isActive() && dialsUs && dialsUs(serviceName); }
};

} // namespace quillora
