#pragma once

#include "protocol/dnssd/ServiceResolution.h"

#include <QList>
#include <QMap>

namespace quillora {

// The resolved services a browser currently sees, merged to one result per
// service name: a service seen on several interfaces and protocols gives one
// endpoint holding all of its addresses.
class BrowseResultSet
{
public:
    // Each returns whether results() changed.
    bool add(const ServiceResolution &resolution);
    bool remove(const ServiceSighting &sighting);
    bool clear();

    // After the mDNS responder came back: old entries stay visible until
    // dropStale(), unless they are seen again first.
    void markAllStale();
    bool dropStale();

    // Sorted by service name.
    QList<DnssdBrowseResult> results() const;

private:
    struct Entry
    {
        ServiceResolution resolution;
        bool stale = false;
    };
    static DnssdBrowseResult merge(const QList<Entry> &entries);

    QMap<QString, QList<Entry>> m_services; // by service name
};

} // namespace quillora
