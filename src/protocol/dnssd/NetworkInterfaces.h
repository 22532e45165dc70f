#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

namespace quillora {

struct LocalInterface
{
    QString name;
    int index = 0;
    QList<QHostAddress> addresses; // link-local IPv6 carry the interface as scope id

    bool operator==(const LocalInterface &) const = default;
};

// Interfaces that are up and multicast-capable, loopback excluded.
QStringList usableInterfaceNames();

// The interfaces DNS-SD may use: the named ones (loopback allowed when named),
// or every usable one when names is empty. A name that does not exist or is
// down gives an error text and an empty list.
QList<LocalInterface> selectInterfaces(const QStringList &names, QString *error);

// The addresses of these interfaces that another device can dial, as text,
// each once: IPv4 first, then global IPv6, then link-local IPv6 with its
// interface ("fe80::1%eth0"). Loopback, unspecified and multicast never.
QStringList reachableAddresses(const QList<LocalInterface> &interfaces);

} // namespace quillora
