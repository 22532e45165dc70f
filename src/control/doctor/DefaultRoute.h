#pragma once

#include <QString>

namespace quillora {

// The interface of the IPv4 default route with the lowest metric in the
// text of /proc/net/route; empty when there is none.
QString defaultRouteInterface(const QString &procNetRoute);

// Whether an interface of this name and link type (ARPHRD_*, from
// /sys/class/net/NAME/type) is a VPN or tunnel rather than a LAN:
// multicast discovery does not cross it.
bool isTunnelInterface(const QString &name, int linkType);

} // namespace quillora
