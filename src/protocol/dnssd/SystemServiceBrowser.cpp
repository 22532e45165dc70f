#include "protocol/dnssd/SystemServiceBrowser.h"

#include "strings/LocalizedStrings.h"

#include "protocol/dnssd/AvahiConversions.h"
#include "protocol/dnssd/SightingKey.h"

#include <avahi-common/error.h>

namespace quillora {

SystemServiceBrowser::SystemServiceBrowser(AvahiClient *client, const QList<LocalInterface> &interfaces)
    : m_client(client)
{
    for (const LocalInterface &interface : interfaces)
        m_interfaceIndexes.insert(interface.index);
}

SystemServiceBrowser::~SystemServiceBrowser()
{
    for (AvahiServiceResolver *resolver : std::as_const(m_resolvers))
        avahi_service_resolver_free(resolver);
    if (m_browser)
        avahi_service_browser_free(m_browser);
}

bool SystemServiceBrowser::start(const QString &type, QString *error)
{
    m_browser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.toUtf8().constData(),
                                          nullptr, AvahiLookupFlags(0), &SystemServiceBrowser::browseCallback, this);
    if (!m_browser) {
        const QString detail = QString::fromUtf8(avahi_strerror(avahi_client_errno(m_client)));
        *error = localizedFormat(QStringLiteral("dnssd_browse_start_failed_format"), detail);
        return false;
    }
    return true;
}

void SystemServiceBrowser::browseCallback(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                                          AvahiBrowserEvent event, const char *name, const char *type,
                                          const char *domain, AvahiLookupResultFlags, void *userdata)
{
    auto *self = static_cast<SystemServiceBrowser *>(userdata);
    // The daemon browses on all of its interfaces; keep to ours.
    if ((event == AVAHI_BROWSER_NEW || event == AVAHI_BROWSER_REMOVE) && !self->m_interfaceIndexes.isEmpty()
        && !self->m_interfaceIndexes.contains(interface))
        return;
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        const ServiceSighting sighting{QString::fromUtf8(name), interface, protocol};
        const QString key = sightingKey(sighting);
        if (self->m_resolvers.contains(key))
            return;
        // Resolve over the protocol it was seen on: one IPv4 and one IPv6
        // address per interface, which the result set merges.
        AvahiServiceResolver *resolver =
            avahi_service_resolver_new(self->m_client, interface, protocol, name, type, domain, protocol,
                                       AvahiLookupFlags(0), &SystemServiceBrowser::resolveCallback, self);
        if (resolver)
            self->m_resolvers.insert(key, resolver);
        return;
    }
    case AVAHI_BROWSER_REMOVE:
        self->forget({QString::fromUtf8(name), interface, protocol});
        return;
    case AVAHI_BROWSER_FAILURE: {
        const QString detail = QString::fromUtf8(avahi_strerror(avahi_client_errno(self->m_client)));
        const QString error = localizedFormat(QStringLiteral("dnssd_browse_failed_format"), detail);
        QMetaObject::invokeMethod(self, [self, error] { emit self->failed(error); }, Qt::QueuedConnection);
        return;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        return;
    }
}

void SystemServiceBrowser::resolveCallback(AvahiServiceResolver *, AvahiIfIndex interface, AvahiProtocol protocol,
                                           AvahiResolverEvent event, const char *name, const char *type,
                                           const char *domain, const char *hostName, const AvahiAddress *address,
                                           uint16_t port, AvahiStringList *txt, AvahiLookupResultFlags,
                                           void *userdata)
{
    auto *self = static_cast<SystemServiceBrowser *>(userdata);
    if (event == AVAHI_RESOLVER_FOUND) {
        const ServiceResolution resolution =
            makeResolution(interface, protocol, name, type, domain, hostName, address, port, txt);
        QMetaObject::invokeMethod(self, [self, resolution] { emit self->resolved(resolution); }, Qt::QueuedConnection);
        return;
    }
    // Unresolvable (timed out or gone): not reachable, so not listed. The
    // resolver stays until the browser removes the sighting.
    const ServiceSighting sighting{QString::fromUtf8(name), interface, protocol};
    QMetaObject::invokeMethod(self, [self, sighting] { emit self->removed(sighting); }, Qt::QueuedConnection);
}

void SystemServiceBrowser::forget(const ServiceSighting &sighting)
{
    if (AvahiServiceResolver *resolver = m_resolvers.take(sightingKey(sighting)))
        avahi_service_resolver_free(resolver);
    QMetaObject::invokeMethod(this, [this, sighting] { emit removed(sighting); }, Qt::QueuedConnection);
}

} // namespace quillora
