#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace quillora {

// The services that open their connections to this machine themselves
// (which ones is the engine's dial order to say). Every lookup sends queries
// that every device on the link examines; when many devices start together
// those lookups, a few per pair, are most of their work. A service that will
// dial us needs none to be reached: its connection shows it is there. So a
// sighting of one is looked up only when `wait` has passed without its
// connection (or at once when its connection ends); one whose connection
// came first is looked up once later, on the ordinary schedule, so that what
// it advertises (its port, its TXT record) is still learnt.
// The predicate may be called on the responder's thread: it holds copies only.
struct ExpectedCallers
{
    std::function<bool(const QString &serviceName)> dialsUs; // empty: none expected
    std::chrono::milliseconds wait{0};

    bool expects(const QString &serviceName) const { return dialsUs && dialsUs(serviceName); }
};

} // namespace quillora
