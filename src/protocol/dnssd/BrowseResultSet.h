#pragma once

#include "protocol/dnssd/ServiceResolution.h"

#include <QHash>
#include <QList>

#include <optional>

namespace quillora {

// What one step did to the visible services: the service's merged result
// now, or no result when it is gone.
struct BrowseChange
{
    QString serviceName;
    std::optional<DnssdBrowseResult> result;

    bool operator==(const BrowseChange &) const = default;
};

// The resolved services a browser currently sees, merged to one result per
// service name: a service seen on several interfaces and protocols gives one
// endpoint holding all of its addresses. Each step costs the same however
// many services are seen, and what anyone on the network can make it hold
// is bounded.
class BrowseResultSet
{
public:
    // More services than any LAN of devices offers: beyond it, new names
    // are ignored until others go (a flood of announcements).
    static constexpr int serviceLimit = 256;
    // Interfaces times IP protocols of one machine, with room to spare.
    static constexpr int sightingsPerServiceLimit = 16;

    // Each returns the change of the visible services, if any.
    std::optional<BrowseChange> add(const ServiceResolution &resolution);
    std::optional<BrowseChange> remove(const ServiceSighting &sighting);
    QList<BrowseChange> clear();

    // After the mDNS responder came back: old entries stay visible until
    // dropStale(), unless they are seen again first.
    void markAllStale();
    QList<BrowseChange> dropStale();

    // Every visible service, sorted by name (for a one-off look).
    QList<DnssdBrowseResult> results() const;
    // Whether a new service name was turned away for the limit.
    bool hitLimit() const { return m_hitLimit; }

private:
    struct Entry
    {
        ServiceResolution resolution;
        bool stale = false;
    };
    struct Service
    {
        QList<Entry> entries;
        DnssdBrowseResult merged;
    };
    static DnssdBrowseResult merge(const QList<Entry> &entries);
    std::optional<BrowseChange> remerge(const QString &name);

    QHash<QString, Service> m_services; // by service name
    bool m_hitLimit = false;
};

} // namespace quillora
