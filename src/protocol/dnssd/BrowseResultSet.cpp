/*
 * Keeps the sightings of each service name and folds them into one result per name. The steps that
 * add or drop entries end in remerge, which compares the new merge with the stored one and yields
 * a change only when they differ or the service is gone. Clearing bypasses that and reports each
 * held name as gone. Marking entries stale changes nothing visible until dropStale runs.
 */
#include "protocol/dnssd/BrowseResultSet.h"

#include <algorithm>
#include <utility>

namespace quillora {

namespace {

// IPv4 first, then routable IPv6, then link-local IPv6: the order in which a
// connection attempt is most likely to succeed quickly.
int addressRank(const QHostAddress &address)
{
    // The protocol is tested first, so an IPv4 address ranks 0 even when it is link-local.
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return 0;
    return address.isLinkLocal() ? 2 : 1;
}

} // namespace

std::optional<BrowseChange> BrowseResultSet::add(const ServiceResolution &resolution)
{
    const QString &name = resolution.sighting.name;
    auto service = m_services.find(name);
    if (service == m_services.end()) {
        // Only a name not yet held is refused: with 256 services a 257th name returns nothing,
        // while new sightings of the held names still go in. Nothing resets m_hitLimit, clear()
        // included, so the warning appears once per object.
        if (m_services.size() >= serviceLimit) {
            if (!std::exchange(m_hitLimit, true))
                qWarning("More than %d services of this type are announced; ignoring the rest", serviceLimit);
            return std::nullopt;
        }
        service = m_services.insert(name, Service{});
    }
    QList<Entry> &entries = service->entries;
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry &entry) { return entry.resolution.sighting == resolution.sighting; });
    // A repeated sighting replaces its entry, so new host, port or TXT data takes effect without a
    // duplicate. A 17th sighting of one service is not stored, but it still revives the others
    // below.
    if (it != entries.end())
        *it = Entry{resolution, false};
    else if (entries.size() < sightingsPerServiceLimit)
        entries.append(Entry{resolution, false});
    // A sighting seen again revives its whole service.
    for (Entry &entry : entries)
        entry.stale = false;
    return remerge(name);
}

std::optional<BrowseChange> BrowseResultSet::remove(const ServiceSighting &sighting)
{
    auto service = m_services.find(sighting.name);
    if (service == m_services.end())
        return std::nullopt;
    // removeIf returns how many entries went; zero means this sighting was not held, so the merged
    // result cannot have changed.
    if (!service->entries.removeIf([&](const Entry &entry) { return entry.resolution.sighting == sighting; }))
        return std::nullopt;
    return remerge(sighting.name);
}

QList<BrowseChange> BrowseResultSet::clear()
{
    QList<BrowseChange> changes;
    for (auto service = m_services.cbegin(); service != m_services.cend(); ++service)
        changes.append(BrowseChange{service.key(), std::nullopt});
    m_services.clear();
    return changes;
}

void BrowseResultSet::markAllStale()
{
    for (Service &service : m_services) {
        for (Entry &entry : service.entries)
            entry.stale = true;
    }
}

QList<BrowseChange> BrowseResultSet::dropStale()
{
    // Names are collected first because remerge may erase a service from m_services, which must
    // not happen under the iterator of the loop below.
    QStringList touched;
    for (auto service = m_services.begin(); service != m_services.end(); ++service) {
        if (service->entries.removeIf([](const Entry &entry) { return entry.stale; }) > 0)
            touched.append(service.key());
    }
    QList<BrowseChange> changes;
    for (const QString &name : std::as_const(touched)) {
        if (auto change = remerge(name))
            changes.append(*change);
    }
    return changes;
}

std::optional<BrowseChange> BrowseResultSet::remerge(const QString &name)
{
    const auto service = m_services.find(name);
    if (service == m_services.end())
        return std::nullopt;
    if (service->entries.isEmpty()) {
        m_services.erase(service);
        return BrowseChange{name, std::nullopt};
    }
    DnssdBrowseResult merged = merge(service->entries);
    // Losing a sighting need not show: if interfaces 2 and 3 both gave the same IPv4 address and
    // port, dropping the one on 3 leaves the merge equal and nothing is reported.
    if (merged == service->merged)
        return std::nullopt;
    service->merged = merged;
    return BrowseChange{name, std::move(merged)};
}

QList<DnssdBrowseResult> BrowseResultSet::results() const
{
    QList<DnssdBrowseResult> list;
    for (const Service &service : m_services)
        list.append(service.merged);
    // QHash iterates in no fixed order, so the sort is what makes the list repeatable.
    std::sort(list.begin(), list.end(), [](const DnssdBrowseResult &a, const DnssdBrowseResult &b) {
        return a.endpoint.serviceName < b.endpoint.serviceName;
    });
    return list;
}

DnssdBrowseResult BrowseResultSet::merge(const QList<Entry> &entries)
{
    // The primary sighting names host, port, TXT and interface: the first one
    // over IPv4 (lowest interface index), else the first over IPv6.
    QList<const ServiceResolution *> sorted;
    for (const Entry &entry : entries)
        sorted.append(&entry.resolution);
    // Sightings over IPv4 on interfaces 3 and 2 and over link-local IPv6 on 1 sort as 2, 3, 1:
    // rank goes before interface index.
    std::sort(sorted.begin(), sorted.end(), [](const ServiceResolution *a, const ServiceResolution *b) {
        const int rankA = addressRank(a->address), rankB = addressRank(b->address);
        if (rankA != rankB)
            return rankA < rankB;
        return a->sighting.interfaceIndex < b->sighting.interfaceIndex;
    });
    // Needs at least one entry; remerge erases an empty service before it would get here.
    const ServiceResolution &primary = *sorted.first();

    DnssdBrowseResult result;
    result.endpoint.serviceName = primary.sighting.name;
    result.endpoint.serviceType = primary.type;
    result.endpoint.domain = primary.domain;
    result.endpoint.interfaceIndex = primary.sighting.interfaceIndex;
    result.endpoint.hostName = primary.hostName;
    result.endpoint.port = primary.port;
    result.txt = primary.txt;
    for (const ServiceResolution *resolution : sorted) {
        // A different port would be another process under the same name;
        // its addresses would lead to the wrong service.
        if (resolution->port != primary.port || resolution->address.isNull())
            continue;
        if (!result.endpoint.addresses.contains(resolution->address))
            result.endpoint.addresses.append(resolution->address);
    }
    return result;
}

} // namespace quillora
