#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace quillora {

// Where a peer's service can be reached, as DNS-SD resolved it. A service
// may resolve to several addresses (IPv4 and IPv6); they are tried in order.
struct PeerEndpoint
{
    QString serviceName;    // DNS-SD instance name
    QString serviceType;    // "_quillora._tcp"
    QString domain;         // "local"
    int interfaceIndex = 0; // 0: any; link-local IPv6 addresses need it
    QString hostName;
    QList<QHostAddress> addresses;
    quint16 port = 0;

    bool isServiceEndpoint() const { return !serviceName.isEmpty() && !serviceType.isEmpty(); }
    bool operator==(const PeerEndpoint &) const = default;
};

} // namespace quillora
