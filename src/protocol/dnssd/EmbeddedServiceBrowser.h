/*
 * Binds the generic resolving browser to avahi-core at compile time, by giving it the library's
 * types and a set of static calls that hold no state of their own.
 */
#pragma once

#include "protocol/dnssd/ResolvingServiceBrowser.h"

#include <avahi-core/lookup.h>

namespace quillora {

// Browsing and resolving with the in-process responder.
struct EmbeddedBrowseCalls
{
    using Context = AvahiServer;
    using Browser = AvahiSServiceBrowser;
    using Resolver = AvahiSServiceResolver;

    // Returns null on failure, with the reason in lastError(); otherwise the caller owns the
    // object and ends it with freeBrowser().
    static Browser *newBrowser(Context *server, AvahiIfIndex interface, AvahiProtocol protocol, const char *type,
                               AvahiSServiceBrowserCallback callback, void *userdata);
    static Resolver *newResolver(Context *server, AvahiIfIndex interface, AvahiProtocol protocol, const char *name,
                                 const char *type, const char *domain, AvahiSServiceResolverCallback callback,
                                 void *userdata);
    static void freeBrowser(Browser *browser);
    static void freeResolver(Resolver *resolver);
    static int lastError(Context *server);
};

using EmbeddedServiceBrowser = ResolvingServiceBrowser<EmbeddedBrowseCalls>;

} // namespace quillora
