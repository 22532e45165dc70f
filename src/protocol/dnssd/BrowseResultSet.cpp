#include "protocol/dnssd/BrowseResultSet.h"

#include <algorithm>

namespace quillora {

namespace {

// IPv4 first, then routable IPv6, then link-local IPv6: the order in which a
// connection attempt is most likely to succeed quickly.
int addressRank(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return 0;
    return address.isLinkLocal() ? 2 : 1;
}

} // namespace

bool BrowseResultSet::add(const ServiceResolution &resolution)
{
    const QList<DnssdBrowseResult> before = results();
    QList<Entry> &entries = m_services[resolution.sighting.name];
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry &entry) { return entry.resolution.sighting == resolution.sighting; });
    if (it == entries.end())
        entries.append(Entry{resolution, false});
    else
        *it = Entry{resolution, false};
    // A sighting seen again revives its whole service.
    for (Entry &entry : entries)
        entry.stale = false;
    return results() != before;
}

bool BrowseResultSet::remove(const ServiceSighting &sighting)
{
    auto service = m_services.find(sighting.name);
    if (service == m_services.end())
        return false;
    const QList<DnssdBrowseResult> before = results();
    service->removeIf([&](const Entry &entry) { return entry.resolution.sighting == sighting; });
    if (service->isEmpty())
        m_services.erase(service);
    return results() != before;
}

bool BrowseResultSet::clear()
{
    const bool changed = !m_services.isEmpty();
    m_services.clear();
    return changed;
}

void BrowseResultSet::markAllStale()
{
    for (QList<Entry> &entries : m_services) {
        for (Entry &entry : entries)
            entry.stale = true;
    }
}

bool BrowseResultSet::dropStale()
{
    const QList<DnssdBrowseResult> before = results();
    for (auto it = m_services.begin(); it != m_services.end();) {
        it->removeIf([](const Entry &entry) { return entry.stale; });
        it = it->isEmpty() ? m_services.erase(it) : std::next(it);
    }
    return results() != before;
}

QList<DnssdBrowseResult> BrowseResultSet::results() const
{
    QList<DnssdBrowseResult> list;
    for (const QList<Entry> &entries : m_services)
        list.append(merge(entries));
    return list;
}

DnssdBrowseResult BrowseResultSet::merge(const QList<Entry> &entries)
{
    // The primary sighting names host, port, TXT and interface: the first one
    // over IPv4 (lowest interface index), else the first over IPv6.
    QList<const ServiceResolution *> sorted;
    for (const Entry &entry : entries)
        sorted.append(&entry.resolution);
    std::sort(sorted.begin(), sorted.end(), [](const ServiceResolution *a, const ServiceResolution *b) {
        const int rankA = addressRank(a->address), rankB = addressRank(b->address);
        if (rankA != rankB)
            return rankA < rankB;
        return a->sighting.interfaceIndex < b->sighting.interfaceIndex;
    });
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
