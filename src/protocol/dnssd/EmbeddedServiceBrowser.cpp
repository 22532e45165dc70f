/*
 * Forwards the browse and resolve operations of the shared browser template to avahi-core, fixing
 * the arguments that do not vary: no lookup flags and, when browsing, the default domain.
 */
#include "protocol/dnssd/EmbeddedServiceBrowser.h"

namespace quillora {

EmbeddedBrowseCalls::Browser *EmbeddedBrowseCalls::newBrowser(Context *server, AvahiIfIndex interface,
                                                              AvahiProtocol protocol, const char *type,
                                                              AvahiSServiceBrowserCallback callback, void *userdata)
{
    return avahi_s_service_browser_new(server, interface, protocol, type, nullptr, AvahiLookupFlags(0), callback,
                                       userdata);
}

EmbeddedBrowseCalls::Resolver *EmbeddedBrowseCalls::newResolver(Context *server, AvahiIfIndex interface,
                                                                AvahiProtocol protocol, const char *name,
                                                                const char *type, const char *domain,
                                                                AvahiSServiceResolverCallback callback, void *userdata)
{
    // The protocol is passed twice: first for the queries, then for the kind of address wanted.
    // Resolving with AVAHI_PROTO_INET6 therefore asks for an IPv6 address, not whichever family
    // answers first.
    return avahi_s_service_resolver_new(server, interface, protocol, name, type, domain, protocol, AvahiLookupFlags(0),
                                        callback, userdata);
}

void EmbeddedBrowseCalls::freeBrowser(Browser *browser)
{
    avahi_s_service_browser_free(browser);
}

void EmbeddedBrowseCalls::freeResolver(Resolver *resolver)
{
    avahi_s_service_resolver_free(resolver);
}

int EmbeddedBrowseCalls::lastError(Context *server)
{
    // The server keeps only its latest error, so read this right after the call that returned
    // null.
    return avahi_server_errno(server);
}

} // namespace quillora
