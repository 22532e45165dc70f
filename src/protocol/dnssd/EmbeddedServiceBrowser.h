#pragma once

#include "protocol/dnssd/AvahiStack.h"

#include <avahi-core/lookup.h>

#include <QHash>

namespace quillora {

// Browses with the in-process responder and keeps one resolver per
// sighting, so TXT changes are reported too.
class EmbeddedServiceBrowser : public ServiceBrowserBackend
{
    Q_OBJECT

public:
    explicit EmbeddedServiceBrowser(AvahiServer *server);
    ~EmbeddedServiceBrowser() override;

    bool start(const QString &type, QString *error);

private:
    static void browseCallback(AvahiSServiceBrowser *browser, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                               AvahiLookupResultFlags flags, void *userdata);
    static void resolveCallback(AvahiSServiceResolver *resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                                AvahiResolverEvent event, const char *name, const char *type, const char *domain,
                                const char *hostName, const AvahiAddress *address, uint16_t port,
                                AvahiStringList *txt, AvahiLookupResultFlags flags, void *userdata);
    void forget(const ServiceSighting &sighting);

    AvahiServer *m_server;
    AvahiSServiceBrowser *m_browser = nullptr;
    QHash<QString, AvahiSServiceResolver *> m_resolvers; // by sightingKey()
};

} // namespace quillora
