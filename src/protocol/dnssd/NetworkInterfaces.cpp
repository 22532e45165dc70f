/*
 * Turns the system's network interfaces into LocalInterface lists for listening and advertising,
 * and those lists into address texts. Each call reads the interfaces afresh, so a result is a
 * snapshot that goes stale when the network changes.
 */
#include "protocol/dnssd/NetworkInterfaces.h"

#include "strings/LocalizedStrings.h"

#include <QNetworkInterface>

namespace quillora {

namespace {

// Applied when interfaces are picked automatically; selectInterfaces() asks less of a named one,
// which need not support multicast.
bool isUsable(const QNetworkInterface &interface)
{
    const auto flags = interface.flags();
    return flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::CanMulticast)
        && !flags.testFlag(QNetworkInterface::IsLoopBack);
}

// Addresses keep the system's order. ListenerSession compares whole lists, so a changed order
// alone counts as a change.
LocalInterface describe(const QNetworkInterface &interface)
{
    LocalInterface result{interface.name(), interface.index(), {}};
    for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
        QHostAddress address = entry.ip();
        // A link-local IPv6 address is ambiguous without its interface. The protocol test keeps
        // out link-local IPv4, which has no scope id.
        if (address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal())
            address.setScopeId(interface.name());
        result.addresses.append(address);
    }
    return result;
}

} // namespace

QStringList usableInterfaceNames()
{
    QStringList names;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (isUsable(interface))
            names.append(interface.name());
    }
    return names;
}

QList<LocalInterface> selectInterfaces(const QStringList &names, QString *error)
{
    QList<LocalInterface> selected;
    if (names.isEmpty()) {
        for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
            if (isUsable(interface))
                selected.append(describe(interface));
        }
        // May be empty with error untouched, so an empty list alone does not signal a failure.
        return selected;
    }
    for (const QString &name : names) {
        const QNetworkInterface interface = QNetworkInterface::interfaceFromName(name);
        if (!interface.isValid()) {
            *error = localizedFormat(QStringLiteral("dnssd_interface_missing_format"), name);
            // One bad name discards the interfaces already collected, so callers never get a
            // partial selection.
            return {};
        }
        if (!interface.flags().testFlag(QNetworkInterface::IsUp)) {
            *error = localizedFormat(QStringLiteral("dnssd_interface_down_format"), name);
            return {};
        }
        selected.append(describe(interface));
    }
    return selected;
}

QStringList reachableAddresses(const QList<LocalInterface> &interfaces)
{
    QStringList ipv4;
    QStringList ipv6;
    QStringList linkLocal;
    for (const LocalInterface &interface : interfaces) {
        for (const QHostAddress &address : interface.addresses) {
            if (address.isNull() || address.isLoopback() || address.isMulticast()
                || address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6))
                continue;
            // IPv4 is tested first because isLinkLocal() also holds for self-assigned IPv4
            // addresses, which belong in the first list.
            QStringList &list = address.protocol() == QAbstractSocket::IPv4Protocol ? ipv4
                                : address.isLinkLocal()                              ? linkLocal
                                                                                     : ipv6;
            QHostAddress shown = address;
            // Fills in the scope for lists that were not built by describe(); an existing scope id
            // is kept.
            if (address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal() && address.scopeId().isEmpty())
                shown.setScopeId(interface.name);
            const QString text = shown.toString();
            // Compared as text, scope included: fe80::1 on both eth0 and wlan0 gives two entries,
            // fe80::1%eth0 and fe80::1%wlan0, while an IPv4 address present on both appears once.
            if (!list.contains(text))
                list.append(text);
        }
    }
    return ipv4 + ipv6 + linkLocal;
}

} // namespace quillora
