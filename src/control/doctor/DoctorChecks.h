#pragma once

#include "engine/KnownDevices.h"
#include "protocol/dnssd/DnssdOptions.h"

#include <QList>
#include <QString>

namespace quillora {

// One line of `quillora doctor`: what was checked, what was found, and
// for a problem what to do about it.
struct DoctorFinding
{
    enum class Status { ok, problem, unknown };

    QString check; // "interfaces", "responder", "firewall", "default_route", "own_service", "device"
    Status status = Status::ok;
    QString message;
    QString fix; // empty unless status is problem

    static QString statusName(Status status);
};

// The checks, each bounded in time (a few seconds at most). They read the
// machine's state; the parsers they use are in FirewallRules and DefaultRoute.
namespace DoctorChecks {

// Interfaces up and multicast-capable among the ones DNS-SD would use.
QList<DoctorFinding> interfaces(const DnssdOptions &options);
// Whether the system avahi-daemon serves us or the embedded responder does.
DoctorFinding responder(const DnssdOptions &options);
// Whether the packet filter drops UDP 5353 or the listening port (0: a free
// one picked at start). Unknown when the ruleset cannot be read.
QList<DoctorFinding> firewall(quint16 listenPort);
// Whether a VPN or tunnel holds the default route.
DoctorFinding defaultRoute();
// Whether the running instance's service (the one whose TXT deviceId is
// ours) is seen by a browser here. Unknown when no instance runs: a probe
// service of our own would show up on every nearby device.
DoctorFinding ownService(const DnssdOptions &options, const QString &deviceId, bool instanceRunning);
// Devices seen over mDNS (not this one), and whether their listening port
// answers a TCP connection: one that does not is most often behind a
// firewall that drops it.
QList<DoctorFinding> visibleDevices(const DnssdOptions &options, const QString &deviceId);
// A TCP connection to each remembered device's addresses, all at once.
QList<DoctorFinding> knownDevices(const QList<KnownDevice> &devices);

} // namespace DoctorChecks
} // namespace quillora
