/*
 * Maps the calls a resolving browser needs onto the avahi-client library, which passes them to the
 * daemon over D-Bus. The functions keep no state: the caller holds the returned objects and hands
 * them back to be freed.
 */
#include "protocol/dnssd/SystemServiceBrowser.h"

namespace quillora {

SystemBrowseCalls::Browser *SystemBrowseCalls::newBrowser(Context *client, AvahiIfIndex interface,
                                                          AvahiProtocol protocol, const char *type,
                                                          AvahiServiceBrowserCallback callback, void *userdata)
{
    // The null domain selects the daemon's default browsing domain.
    return avahi_service_browser_new(client, interface, protocol, type, nullptr, AvahiLookupFlags(0), callback,
                                     userdata);
}

SystemBrowseCalls::Resolver *SystemBrowseCalls::newResolver(Context *client, AvahiIfIndex interface,
                                                            AvahiProtocol protocol, const char *name, const char *type,
                                                            const char *domain, AvahiServiceResolverCallback callback,
                                                            void *userdata)
{
    // protocol is passed twice: first as the one the service was seen on, then as the address
    // family wanted, so a service seen over IPv4 resolves to an IPv4 address.
    return avahi_service_resolver_new(client, interface, protocol, name, type, domain, protocol, AvahiLookupFlags(0),
                                      callback, userdata);
}

void SystemBrowseCalls::freeBrowser(Browser *browser)
{
    avahi_service_browser_free(browser);
}

void SystemBrowseCalls::freeResolver(Resolver *resolver)
{
    avahi_service_resolver_free(resolver);
}

int SystemBrowseCalls::lastError(Context *client)
{
    return avahi_client_errno(client);
}

} // namespace quillora
