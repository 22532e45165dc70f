/*
 * Binds the ResolvingServiceBrowser template to the avahi-client library through type aliases and
 * static functions, so the template's code needs no client-specific names.
 */
#pragma once

#include "protocol/dnssd/ResolvingServiceBrowser.h"

#include <avahi-client/lookup.h>

namespace quillora {

// Browsing and resolving through the avahi-daemon.
struct SystemBrowseCalls
{
    using Context = AvahiClient;
    using Browser = AvahiServiceBrowser;
    using Resolver = AvahiServiceResolver;

    // Null on failure; lastError() then gives the reason, if read before another call on the same
    // client changes it.
    static Browser *newBrowser(Context *client, AvahiIfIndex interface, AvahiProtocol protocol, const char *type,
                               AvahiServiceBrowserCallback callback, void *userdata);
    static Resolver *newResolver(Context *client, AvahiIfIndex interface, AvahiProtocol protocol, const char *name,
                                 const char *type, const char *domain, AvahiServiceResolverCallback callback,
                                 void *userdata);
    // Must run before the client is freed, since avahi_client_free also frees the browsers and
    // resolvers made from it.
    static void freeBrowser(Browser *browser);
    static void freeResolver(Resolver *resolver);
    static int lastError(Context *client);
};

using SystemServiceBrowser = ResolvingServiceBrowser<SystemBrowseCalls>;

} // namespace quillora
