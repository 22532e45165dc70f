#include "protocol/dnssd/NetworkInterfaces.h"

#include "strings/LocalizedStrings.h"

#include <QNetworkInterface>

namespace quillora {

namespace {

bool isUsable(const QNetworkInterface &interface)
{
    const auto flags = interface.flags();
    return flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::CanMulticast)
        && !flags.testFlag(QNetworkInterface::IsLoopBack);
}

LocalInterface describe(const QNetworkInterface &interface)
{
    LocalInterface result{interface.name(), interface.index(), {}};
    for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
        QHostAddress address = entry.ip();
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
        return selected;
    }
    for (const QString &name : names) {
        const QNetworkInterface interface = QNetworkInterface::interfaceFromName(name);
        if (!interface.isValid()) {
            *error = localizedFormat(QStringLiteral("dnssd_interface_missing_format"), name);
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

} // namespace quillora
