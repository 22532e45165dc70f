/*
 * Reduces each interface's addresses to at most one browse scope, in the order given, so that two
 * results can be compared to see whether browsing must change.
 */
#include "protocol/dnssd/BrowseScopes.h"

namespace quillora {

QList<BrowseScope> browseScopes(const QList<LocalInterface> &interfaces)
{
    QList<BrowseScope> scopes;
    for (const LocalInterface &interface : interfaces) {
        bool ipv4 = false;
        bool ipv6 = false;
        for (const QHostAddress &address : interface.addresses) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                ipv4 = true;
            else if (address.protocol() == QAbstractSocket::IPv6Protocol)
                ipv6 = true;
        }
        // With both families the scope is {index, AVAHI_PROTO_INET, true}; an interface without
        // addresses adds none.
        if (ipv4)
            scopes.append({interface.index, AVAHI_PROTO_INET, ipv6});
        else if (ipv6)
            scopes.append({interface.index, AVAHI_PROTO_INET6, false});
    }
    if (scopes.isEmpty())
        scopes.append(BrowseScope{});
    return scopes;
}

} // namespace quillora
