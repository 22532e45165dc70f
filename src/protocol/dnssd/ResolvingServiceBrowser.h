#pragma once

#include "strings/LocalizedStrings.h"

#include "protocol/dnssd/AvahiConversions.h"
#include "protocol/dnssd/AvahiStack.h"
#include "protocol/dnssd/SightingKey.h"

#include <avahi-common/defs.h>
#include <avahi-common/error.h>

#include <QHash>
#include <QSet>

namespace quillora {

// Browses one service type and keeps one resolver per sighting, so TXT
// changes are reported too. The in-process responder and the daemon's client
// library offer the same calls under different names and types; Calls maps
// them (EmbeddedBrowseCalls, SystemBrowseCalls):
//   types Context, Browser, Resolver, BrowseCallback, ResolveCallback;
//   newBrowser(context, type, callback, userdata);
//   newResolver(context, interface, protocol, name, type, domain, callback, userdata);
//   freeBrowser(browser), freeResolver(resolver), lastError(context).
template <typename Calls>
class ResolvingServiceBrowser final : public ServiceBrowserBackend
{
public:
    using Context = typename Calls::Context;
    using Browser = typename Calls::Browser;
    using Resolver = typename Calls::Resolver;

    // Sightings on other interfaces are ignored; none given: any interface.
    ResolvingServiceBrowser(Context *context, const QList<LocalInterface> &interfaces)
        : m_context(context)
    {
        for (const LocalInterface &interface : interfaces)
            m_interfaceIndexes.insert(interface.index);
    }

    ~ResolvingServiceBrowser() override
    {
        for (Resolver *resolver : std::as_const(m_resolvers))
            Calls::freeResolver(resolver);
        if (m_browser)
            Calls::freeBrowser(m_browser);
    }

    bool start(const QString &type, QString *error)
    {
        m_browser = Calls::newBrowser(m_context, type.toUtf8().constData(), &ResolvingServiceBrowser::browseCallback,
                                      this);
        if (!m_browser) {
            *error = errorText("dnssd_browse_start_failed_format");
            return false;
        }
        return true;
    }

private:
    static void browseCallback(Browser *, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                               const char *name, const char *type, const char *domain, AvahiLookupResultFlags,
                               void *userdata)
    {
        auto *self = static_cast<ResolvingServiceBrowser *>(userdata);
        switch (event) {
        case AVAHI_BROWSER_NEW:
            if (self->watches(interface))
                self->resolve(interface, protocol, name, type, domain);
            return;
        case AVAHI_BROWSER_REMOVE:
            if (self->watches(interface))
                self->forget({QString::fromUtf8(name), interface, protocol});
            return;
        case AVAHI_BROWSER_FAILURE: {
            const QString error = self->errorText("dnssd_browse_failed_format");
            QMetaObject::invokeMethod(self, [self, error] { Q_EMIT self->failed(error); }, Qt::QueuedConnection);
            return;
        }
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            return;
        }
    }

    static void resolveCallback(Resolver *, AvahiIfIndex interface, AvahiProtocol protocol, AvahiResolverEvent event,
                                const char *name, const char *type, const char *domain, const char *hostName,
                                const AvahiAddress *address, uint16_t port, AvahiStringList *txt,
                                AvahiLookupResultFlags, void *userdata)
    {
        auto *self = static_cast<ResolvingServiceBrowser *>(userdata);
        if (event == AVAHI_RESOLVER_FOUND) {
            const ServiceResolution resolution =
                makeResolution(interface, protocol, name, type, domain, hostName, address, port, txt);
            QMetaObject::invokeMethod(self, [self, resolution] { Q_EMIT self->resolved(resolution); },
                                      Qt::QueuedConnection);
            return;
        }
        // Unresolvable (timed out or gone): not reachable, so not listed. The
        // resolver stays until the browser removes the sighting; it reports
        // FOUND again should the records come back.
        const ServiceSighting sighting{QString::fromUtf8(name), interface, protocol};
        QMetaObject::invokeMethod(self, [self, sighting] { Q_EMIT self->removed(sighting); }, Qt::QueuedConnection);
    }

    // The daemon browses on all of its interfaces; keep to ours.
    bool watches(AvahiIfIndex interface) const
    {
        return m_interfaceIndexes.isEmpty() || m_interfaceIndexes.contains(interface);
    }

    // The name as Avahi gave it: peer bytes that are not UTF-8 must not be
    // changed on their way back.
    void resolve(AvahiIfIndex interface, AvahiProtocol protocol, const char *name, const char *type,
                 const char *domain)
    {
        const QString key = sightingKey({QString::fromUtf8(name), interface, protocol});
        if (m_resolvers.contains(key))
            return;
        // Resolve over the protocol it was seen on: one IPv4 and one IPv6
        // address per interface, which the result set merges.
        Resolver *resolver = Calls::newResolver(m_context, interface, protocol, name, type, domain,
                                                &ResolvingServiceBrowser::resolveCallback, this);
        if (resolver)
            m_resolvers.insert(key, resolver);
    }

    void forget(const ServiceSighting &sighting)
    {
        if (Resolver *resolver = m_resolvers.take(sightingKey(sighting)))
            Calls::freeResolver(resolver);
        QMetaObject::invokeMethod(this, [this, sighting] { Q_EMIT removed(sighting); }, Qt::QueuedConnection);
    }

    QString errorText(const char *formatKey) const
    {
        const QString detail = QString::fromUtf8(avahi_strerror(Calls::lastError(m_context)));
        return localizedFormat(QString::fromLatin1(formatKey), detail);
    }

    Context *m_context;
    QSet<int> m_interfaceIndexes; // empty: any
    Browser *m_browser = nullptr;
    QHash<QString, Resolver *> m_resolvers; // by sightingKey()
};

} // namespace quillora
