#include "protocol/dnssd/EmbeddedServiceBrowser.h"

#include "strings/LocalizedStrings.h"

#include "protocol/dnssd/AvahiConversions.h"
#include "protocol/dnssd/SightingKey.h"

#include <avahi-common/error.h>

namespace quillora {

EmbeddedServiceBrowser::EmbeddedServiceBrowser(AvahiServer *server)
    : m_server(server)
{
}

EmbeddedServiceBrowser::~EmbeddedServiceBrowser()
{
    for (AvahiSServiceResolver *resolver : std::as_const(m_resolvers))
        avahi_s_service_resolver_free(resolver);
    if (m_browser)
        avahi_s_service_browser_free(m_browser);
}

bool EmbeddedServiceBrowser::start(const QString &type, QString *error)
{
    m_browser = avahi_s_service_browser_new(m_server, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.toUtf8().constData(),
                                            nullptr, AvahiLookupFlags(0), &EmbeddedServiceBrowser::browseCallback, this);
    if (!m_browser) {
        const QString detail = QString::fromUtf8(avahi_strerror(avahi_server_errno(m_server)));
        *error = localizedFormat(QStringLiteral("dnssd_browse_start_failed_format"), detail);
        return false;
    }
    return true;
}

void EmbeddedServiceBrowser::browseCallback(AvahiSServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                                            AvahiBrowserEvent event, const char *name, const char *type,
                                            const char *domain, AvahiLookupResultFlags, void *userdata)
{
    auto *self = static_cast<EmbeddedServiceBrowser *>(userdata);
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        const ServiceSighting sighting{QString::fromUtf8(name), interface, protocol};
        const QString key = sightingKey(sighting);
        if (self->m_resolvers.contains(key))
            return;
        // Resolve over the protocol it was seen on: one IPv4 and one IPv6
        // address per interface, which the result set merges.
        AvahiSServiceResolver *resolver = avahi_s_service_resolver_new(
            self->m_server, interface, protocol, name, type, domain, protocol, AvahiLookupFlags(0),
            &EmbeddedServiceBrowser::resolveCallback, self);
        if (resolver)
            self->m_resolvers.insert(key, resolver);
        return;
    }
    case AVAHI_BROWSER_REMOVE:
        self->forget({QString::fromUtf8(name), interface, protocol});
        return;
    case AVAHI_BROWSER_FAILURE: {
        const QString detail = QString::fromUtf8(avahi_strerror(avahi_server_errno(self->m_server)));
        const QString error = localizedFormat(QStringLiteral("dnssd_browse_failed_format"), detail);
        QMetaObject::invokeMethod(self, [self, error] { emit self->failed(error); }, Qt::QueuedConnection);
        return;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        return;
    }
}

void EmbeddedServiceBrowser::resolveCallback(AvahiSServiceResolver *, AvahiIfIndex interface, AvahiProtocol protocol,
                                             AvahiResolverEvent event, const char *name, const char *type,
                                             const char *domain, const char *hostName, const AvahiAddress *address,
                                             uint16_t port, AvahiStringList *txt, AvahiLookupResultFlags,
                                             void *userdata)
{
    auto *self = static_cast<EmbeddedServiceBrowser *>(userdata);
    if (event == AVAHI_RESOLVER_FOUND) {
        const ServiceResolution resolution =
            makeResolution(interface, protocol, name, type, domain, hostName, address, port, txt);
        QMetaObject::invokeMethod(self, [self, resolution] { emit self->resolved(resolution); }, Qt::QueuedConnection);
        return;
    }
    // Unresolvable (timed out or gone): not reachable, so not listed. The
    // resolver stays until the browser removes the sighting; it reports
    // FOUND again should the records come back.
    const ServiceSighting sighting{QString::fromUtf8(name), interface, protocol};
    QMetaObject::invokeMethod(self, [self, sighting] { emit self->removed(sighting); }, Qt::QueuedConnection);
}

void EmbeddedServiceBrowser::forget(const ServiceSighting &sighting)
{
    if (AvahiSServiceResolver *resolver = m_resolvers.take(sightingKey(sighting)))
        avahi_s_service_resolver_free(resolver);
    QMetaObject::invokeMethod(this, [this, sighting] { emit removed(sighting); }, Qt::QueuedConnection);
}

} // namespace quillora
