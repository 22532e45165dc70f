/*
 * Turns Avahi's C types into Qt ones and back. makeResolution builds one ServiceResolution from C
 * strings, a port and a TXT list, and passes the address through toQHostAddress, which also needs
 * the interface index. The reverse, toAvahiAddress, carries the address bytes only, so a scope id
 * is dropped.
 */
#include "protocol/dnssd/AvahiConversions.h"

#include "protocol/dnssd/TxtRecord.h"

#include <QNetworkInterface>

#include <arpa/inet.h>

#include <cstring>

namespace quillora {

QHostAddress toQHostAddress(const AvahiAddress &address, int interfaceIndex)
{
    // Avahi stores IPv4 in network byte order while QHostAddress takes a host-order integer: the
    // bytes 192, 168, 1, 5 become 0xC0A80105.
    if (address.proto == AVAHI_PROTO_INET)
        return QHostAddress(ntohl(address.data.ipv4.address));
    if (address.proto != AVAHI_PROTO_INET6)
        return {};
    Q_IPV6ADDR bytes;
    static_assert(sizeof(bytes.c) == sizeof(address.data.ipv6.address));
    std::memcpy(bytes.c, address.data.ipv6.address, sizeof(bytes.c));
    QHostAddress result(bytes);
    if (result.isLinkLocal() && interfaceIndex > 0) {
        const QString name = QNetworkInterface::interfaceNameFromIndex(interfaceIndex);
        // An interface that has no name to look up, perhaps because it just vanished, is given by
        // number instead.
        result.setScopeId(name.isEmpty() ? QString::number(interfaceIndex) : name);
    }
    return result;
}

// On false, out is all zeros, which does not mark it as invalid: AVAHI_PROTO_INET is itself 0.
// Callers must check the result.
bool toAvahiAddress(const QHostAddress &address, AvahiAddress *out)
{
    std::memset(out, 0, sizeof(*out));
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        out->proto = AVAHI_PROTO_INET;
        out->data.ipv4.address = htonl(address.toIPv4Address());
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        out->proto = AVAHI_PROTO_INET6;
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(out->data.ipv6.address, bytes.c, sizeof(bytes.c));
        return true;
    }
    return false;
}

ServiceResolution makeResolution(int interfaceIndex, int protocol, const char *name, const char *type,
                                 const char *domain, const char *hostName, const AvahiAddress *address,
                                 uint16_t port, const AvahiStringList *txt)
{
    ServiceResolution resolution;
    resolution.sighting = {QString::fromUtf8(name), interfaceIndex, protocol};
    resolution.type = QString::fromUtf8(type);
    resolution.domain = QString::fromUtf8(domain);
    resolution.hostName = QString::fromUtf8(hostName);
    // A null address leaves the resolution's address at its default.
    if (address)
        resolution.address = toQHostAddress(*address, interfaceIndex);
    resolution.port = port;
    resolution.txt = fromAvahiStringList(txt);
    return resolution;
}

} // namespace quillora
