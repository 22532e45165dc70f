/*
 * Limits how many connections may be unidentified and how many identified, in total and per
 * address. Both admit functions first drop the entries that isCurrent disowns, so that ended
 * connections take no place, then count the rest against SessionLimits. An accepted connection is
 * listed as unidentified; admitIdentified() later replaces that entry.
 */
#include "session/SessionAdmission.h"

#include "session/SessionLimits.h"

#include <algorithm>

namespace quillora {

// An IPv4 address in its IPv6-mapped form becomes plain IPv4, so both forms share one per-address
// count.
QHostAddress SessionAdmission::plainAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

void SessionAdmission::prune(const IsCurrent &isCurrent)
{
    m_sessions.removeIf([&](const Counted &counted) { return !isCurrent(counted.key, counted.identified); });
}

qsizetype SessionAdmission::count(bool identified, const QHostAddress *address) const
{
    return std::count_if(m_sessions.cbegin(), m_sessions.cend(), [&](const Counted &counted) {
        return counted.identified == identified && (!address || counted.address == *address);
    });
}

SessionAdmission::Verdict SessionAdmission::admitAccepted(const QString &key, const QHostAddress &address,
                                                          const IsCurrent &isCurrent)
{
    prune(isCurrent);
    const QHostAddress plain = plainAddress(address);
    Verdict verdict;
    // Checked before the total, so an address at its own limit is refused and cannot push out
    // another's connection.
    if (count(false, &plain) >= SessionLimits::unidentifiedConnectionsPerAddress)
        return verdict;
    if (count(false) >= SessionLimits::unidentifiedConnections) {
        // Entries are appended on arrival, so the first unidentified one is the oldest.
        const auto oldest = std::find_if(m_sessions.begin(), m_sessions.end(),
                                         [](const Counted &counted) { return !counted.identified; });
        // Copied before the erase, which invalidates the iterator.
        verdict.evicted = oldest->key;
        m_sessions.erase(oldest);
    }
    m_sessions.append({key, plain, false});
    verdict.admitted = true;
    return verdict;
}

bool SessionAdmission::admitIdentified(const QString &key, const QHostAddress &address, const IsCurrent &isCurrent)
{
    // The connection stops counting as unidentified whatever the verdict.
    m_sessions.removeIf([&](const Counted &counted) { return counted.key == key; });
    prune(isCurrent);
    const QHostAddress plain = plainAddress(address);
    // A refused connection is then in neither count, its earlier entry being gone.
    if (count(true) >= SessionLimits::identifiedConnections
        || count(true, &plain) >= SessionLimits::identifiedConnectionsPerAddress)
        return false;
    m_sessions.append({key, plain, true});
    return true;
}

} // namespace quillora
