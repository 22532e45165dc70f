#pragma once

#include "protocol/dnssd/NetworkInterfaces.h"

#include <avahi-common/address.h>

#include <QList>

namespace quillora {

// Where to browse, and over which IP protocol.
//
// Every device announces its service over IPv4 and IPv6 alike, so browsing
// one protocol finds every device that has an address of it. Browsing both
// doubles the browse queries, and each of them carries every service the
// querier knows, which every device on the link compares with the answers
// it heard in the last moment: with 32 devices starting together that
// comparing was a third of each one's CPU. So an interface with an IPv4
// address is browsed over IPv4 only, and each service found there is also
// resolved over IPv6 (answered from the announcements already heard, so
// without a query): dialling keeps an IPv6 address to fall back on. An
// interface without IPv4 is browsed over IPv6. A device that has only IPv6
// on a link where we have IPv4 is not listed until it connects to us.
struct BrowseScope
{
    AvahiIfIndex interfaceIndex = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
    bool resolveOverIPv6Too = false; // for services browsed over IPv4

    bool operator==(const BrowseScope &) const = default;
};

// One scope per interface with an address; every interface and both
// protocols when none is given or none has an address yet.
QList<BrowseScope> browseScopes(const QList<LocalInterface> &interfaces);

} // namespace quillora
