#pragma once

#include "protocol/dnssd/AvahiStack.h"

#include <avahi-client/lookup.h>

#include <QHash>
#include <QSet>

namespace quillora {

// Browses through the avahi-daemon and keeps one resolver per
// sighting, so TXT changes are reported too.
class SystemServiceBrowser : public ServiceBrowserBackend
{
    Q_OBJECT

public:
    SystemServiceBrowser(AvahiClient *client, const QList<LocalInterface> &interfaces);
    ~SystemServiceBrowser() override;

    bool start(const QString &type, QString *error);

private:
    static void browseCallback(AvahiServiceBrowser *browser, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                               AvahiLookupResultFlags flags, void *userdata);
    static void resolveCallback(AvahiServiceResolver *resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                                AvahiResolverEvent event, const char *name, const char *type, const char *domain,
                                const char *hostName, const AvahiAddress *address, uint16_t port,
                                AvahiStringList *txt, AvahiLookupResultFlags flags, void *userdata);
    void forget(const ServiceSighting &sighting);

    AvahiClient *m_client;
    QSet<int> m_interfaceIndexes; // empty: any
    AvahiServiceBrowser *m_browser = nullptr;
    QHash<QString, AvahiServiceResolver *> m_resolvers; // by sightingKey()
};

} // namespace quillora
