#include "protocol/dnssd/SystemDaemonProbe.h"

#include "strings/LocalizedStrings.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QNetworkInterface>

#include <sys/stat.h>

namespace quillora {

namespace {

constexpr int callTimeoutMs = 2000;
const QString avahiService = QStringLiteral("org.freedesktop.Avahi");

QDBusMessage callServer(const QDBusConnection &bus, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(avahiService, QStringLiteral("/"),
                                                          QStringLiteral("org.freedesktop.Avahi.Server"), method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, callTimeoutMs);
}

// True/false when both namespaces can be read, nullopt when not (other PID
// namespace, or not allowed to look at the daemon's process).
std::optional<bool> sameNetworkNamespace(uint daemonPid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(daemonPid));
    if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("avahi-daemon"))
        return std::nullopt;
    // Two processes share a network namespace when its file is the same inode.
    struct stat theirs {};
    struct stat ours {};
    if (::stat(QStringLiteral("/proc/%1/ns/net").arg(daemonPid).toLocal8Bit().constData(), &theirs) != 0
        || ::stat("/proc/self/ns/net", &ours) != 0)
        return std::nullopt;
    return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

// The daemon's own host name resolves (from its own records, without
// network traffic) to one of its addresses, which in our namespace is one of
// ours. nullopt when it does not resolve.
std::optional<bool> daemonAddressIsOurs(const QDBusConnection &bus)
{
    const QDBusMessage fqdn = callServer(bus, QStringLiteral("GetHostNameFqdn"));
    if (fqdn.type() != QDBusMessage::ReplyMessage || fqdn.arguments().isEmpty())
        return std::nullopt;
    constexpr int unspecified = -1;
    const QDBusMessage resolved = callServer(
        bus, QStringLiteral("ResolveHostName"),
        {unspecified, unspecified, fqdn.arguments().constFirst().toString(), unspecified, 0u});
    if (resolved.type() != QDBusMessage::ReplyMessage || resolved.arguments().size() < 5)
        return std::nullopt;
    const QHostAddress address(resolved.arguments().at(4).toString());
    if (address.isNull())
        return std::nullopt;
    for (QHostAddress ours : QNetworkInterface::allAddresses()) {
        ours.setScopeId({}); // the daemon's answer carries no scope
        if (ours == address)
            return true;
    }
    return false;
}

} // namespace

SystemDaemonProbe::Result SystemDaemonProbe::check(const QList<LocalInterface> &interfaces)
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {Verdict::NotRunning, localized(QStringLiteral("dnssd_system_bus_unavailable"))};
    const auto registered = bus.interface()->isServiceRegistered(avahiService);
    if (!registered.isValid() || !registered.value())
        return {Verdict::NotRunning, localized(QStringLiteral("dnssd_daemon_not_running"))};

    const QDBusMessage state = callServer(bus, QStringLiteral("GetState"));
    if (state.type() != QDBusMessage::ReplyMessage || state.arguments().isEmpty())
        return {Verdict::NotRunning, localized(QStringLiteral("dnssd_daemon_not_answering"))};
    // 1 registering, 2 running; collision and failure leave it without a host name.
    const int serverState = state.arguments().constFirst().toInt();
    if (serverState != 1 && serverState != 2)
        return {Verdict::Unsuitable, localized(QStringLiteral("dnssd_daemon_not_working"))};

    const QString otherNetwork = localized(QStringLiteral("dnssd_daemon_other_namespace"));
    // Most telling first: the namespace of the daemon's process (readable
    // only with enough rights), then whether its address is one of ours.
    const auto pid = bus.interface()->servicePid(avahiService);
    std::optional<bool> same = pid.isValid() ? sameNetworkNamespace(pid.value()) : std::nullopt;
    if (!same)
        same = daemonAddressIsOurs(bus);
    if (same == false)
        return {Verdict::Unsuitable, otherNetwork};
    // The daemon resolves interface indexes in its own namespace: a name
    // that differs from ours means it sees other interfaces.
    for (const LocalInterface &interface : interfaces) {
        const QDBusMessage reply = callServer(bus, QStringLiteral("GetNetworkInterfaceNameByIndex"), {interface.index});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
            || reply.arguments().constFirst().toString() != interface.name)
            return {Verdict::Unsuitable, otherNetwork};
    }
    return {Verdict::Usable, {}};
}

} // namespace quillora
