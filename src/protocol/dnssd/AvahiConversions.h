#pragma once

#include "protocol/dnssd/ServiceResolution.h"

#include <avahi-common/address.h>
#include <avahi-common/strlst.h>

namespace quillora {

// Link-local IPv6 addresses get the interface as scope id, without which
// they cannot be connected to.
QHostAddress toQHostAddress(const AvahiAddress &address, int interfaceIndex);
bool toAvahiAddress(const QHostAddress &address, AvahiAddress *out);

ServiceResolution makeResolution(int interfaceIndex, int protocol, const char *name, const char *type,
                                 const char *domain, const char *hostName, const AvahiAddress *address,
                                 uint16_t port, const AvahiStringList *txt);

} // namespace quillora
