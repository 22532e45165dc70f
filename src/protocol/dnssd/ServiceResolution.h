#pragma once

#include "protocol/dnssd/DnssdTypes.h"

#include <QHostAddress>

namespace quillora {

// Where one service instance was seen: Avahi reports a service once per
// interface and IP protocol it arrived on.
struct ServiceSighting
{
    QString name;
    int interfaceIndex = 0;
    int protocol = 0; // AvahiProtocol

    bool operator==(const ServiceSighting &) const = default;
};

// One sighting, resolved to host, address, port and TXT data.
struct ServiceResolution
{
    ServiceSighting sighting;
    QString type;
    QString domain;
    QString hostName;
    QHostAddress address;
    quint16 port = 0;
    std::optional<TxtMap> txt;
};

} // namespace quillora
