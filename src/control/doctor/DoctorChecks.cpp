/*
 * Runs the checks of the doctor and turns what they see into findings: a status, a message and,
 * where there is one, a fix. The checks keep nothing between calls, so their order is free. Two
 * helpers do the waiting: programOutput() blocks on a child process, while waitUntil() runs a
 * nested event loop so that sockets and the service browser can deliver their signals. A check may
 * therefore take several seconds, and other events of the thread can be handled while it waits.
 */
#include "control/doctor/DoctorChecks.h"

#include "strings/LocalizedArguments.h"
#include "strings/LocalizedStrings.h"

#include "control/doctor/DefaultRoute.h"
#include "control/doctor/DoctorAdvice.h"
#include "control/doctor/FirewallRules.h"
#include "protocol/dnssd/AvahiDnssdService.h"
#include "protocol/dnssd/NetworkInterfaces.h"
#include "protocol/dnssd/SystemDaemonProbe.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quillora {

QString DoctorFinding::statusName(Status status)
{
    switch (status) {
    case Status::ok:
        return QStringLiteral("ok");
    case Status::problem:
        return QStringLiteral("problem");
    case Status::unknown:
        // Goes on to the return below, so a value outside the enum reads as unknown too.
        break;
    }
    return QStringLiteral("unknown");
}

namespace DoctorChecks {
namespace {

// Holds for each program started, not for the firewall check as a whole: if nft and iptables-save
// both hang, that check waits it out twice.
constexpr int commandLimitMs = 3000;
// This limit and the next are also shown to the user in whole seconds by integer division: 2000
// gives 2, and 2500 would still give 2.
constexpr int connectLimitMs = 2000;
constexpr int ownServiceLimitMs = 6000;

DoctorFinding finding(const QString &check, DoctorFinding::Status status, const QString &message,
                      const QString &fix = {})
{
    return DoctorFinding{check, status, message, fix};
}

// Standard output of a program, or nothing when it is missing, fails or is
// not permitted.
std::optional<QByteArray> programOutput(const QString &program, const QStringList &arguments)
{
    // The directories are named outright because the sbin ones are often not on an ordinary user's
    // PATH; given this list, findExecutable() looks only there.
    const QString path = QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                                  QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (path.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(path, arguments);
    // Also false when the program could not be started. After kill() the second, short wait lets
    // the process end before the QProcess is destroyed.
    if (!process.waitForFinished(commandLimitMs)) {
        process.kill();
        process.waitForFinished(500);
        return std::nullopt;
    }
    // A failed run may have printed only part of its output, so none of it is used. Empty output
    // with exit code 0 is still a result, distinct from nullopt.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// Runs the event loop until done() or the limit.
void waitUntil(const std::function<bool()> &done, int limitMs)
{
    QEventLoop loop;
    QTimer poll;
    // The condition is polled rather than signalled, so it may be noticed up to about 50 ms late.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The loop is the receiver of this shot, so when done() ends the wait early, the pending shot
    // is dropped with the loop.
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    poll.start(50);
    // Tested once before the loop starts: with nothing to wait for, such as an empty list of
    // attempts, the function returns at once.
    if (!done())
        loop.exec();
}

} // namespace

QList<DoctorFinding> interfaces(const DnssdOptions &options)
{
    const QString check = QStringLiteral("interfaces");
    QString error;
    const QList<LocalInterface> selected = selectInterfaces(options.interfaces, &error);
    if (selected.isEmpty()) {
        // An empty selection ends the check with a single finding; the reason given by
        // selectInterfaces() is preferred to the general text.
        return {finding(check, DoctorFinding::Status::problem,
                        error.isEmpty() ? localized(QStringLiteral("doctor_no_interface")) : error,
                        localized(QStringLiteral("doctor_no_interface_fix")))};
    }
    QList<DoctorFinding> findings;
    for (const LocalInterface &local : selected) {
        QStringList addresses;
        for (const QHostAddress &address : local.addresses)
            addresses.append(address.toString());
        // Judged per interface, so one run can mix ok and problem findings, in the order of the
        // selection.
        if (addresses.isEmpty()) {
            findings.append(finding(check, DoctorFinding::Status::problem,
                                    localizedFormat(QStringLiteral("doctor_interface_no_address_format"), local.name),
                                    localizedFormat(QStringLiteral("doctor_interface_no_address_fix_format"), local.name)));
        } else {
            findings.append(finding(check, DoctorFinding::Status::ok,
                                    localizedFormat(QStringLiteral("doctor_interface_up_format"), local.name,
                                                    localizedList(addresses))));
        }
    }
    return findings;
}

DoctorFinding responder(const DnssdOptions &options)
{
    const QString check = QStringLiteral("responder");
    // With the embedded responder chosen in the options, the state of the system daemon does not
    // matter, so it is not probed.
    if (options.mode == DnssdOptions::Mode::Embedded)
        return finding(check, DoctorFinding::Status::ok, localized(QStringLiteral("doctor_embedded_responder_set")));
    QString error;
    const auto probe = SystemDaemonProbe::check(selectInterfaces(options.interfaces, &error));
    if (probe.verdict == SystemDaemonProbe::Verdict::Usable)
        return finding(check, DoctorFinding::Status::ok, localized(QStringLiteral("doctor_system_responder")));
    // The mode decides how an unusable daemon is judged: a problem when the options insist on it,
    // otherwise ok with the reason in the message, as the embedded responder serves instead.
    if (options.mode == DnssdOptions::Mode::System) {
        return finding(check, DoctorFinding::Status::problem,
                       localizedFormat(QStringLiteral("doctor_system_responder_unusable_format"), probe.reason),
                       localized(QStringLiteral("doctor_system_responder_fix")));
    }
    return finding(check, DoctorFinding::Status::ok,
                   localizedFormat(QStringLiteral("doctor_embedded_responder_format"), probe.reason));
}

// Asks nft first and iptables-save only when that gives no usable ruleset, then judges both ports
// with the one verdict function that was set. When neither tool helps, a single unknown finding
// takes the place of the one per port.
QList<DoctorFinding> firewall(quint16 listenPort)
{
    const QString check = QStringLiteral("firewall");
    // Discovery needs mDNS on UDP 5353 and connections come in on the TCP port, so the two are
    // judged separately.
    const QList<FilteredPort> ports{{QStringLiteral("udp"), 5353}, {QStringLiteral("tcp"), listenPort}};
    auto describe = [](const FilteredPort &port) {
        // Port 0 stands for a listening port that is not known, and gets words instead of a
        // meaningless "TCP 0".
        return port.port == 0 ? localized(QStringLiteral("doctor_listening_port_unknown"))
                              : QStringLiteral("%1 %2").arg(port.protocol.toUpper()).arg(port.port);
    };
    auto fixFor = [](const FilteredPort &port) {
        if (port.port == 5353)
            return localized(QStringLiteral("doctor_mdns_fix"));
        if (port.port == 0)
            return localized(QStringLiteral("doctor_port_unknown_fix"));
        return localizedFormat(QStringLiteral("doctor_tcp_port_fix_format"), QString::number(port.port));
    };

    std::function<PortVerdict(const FilteredPort &)> verdict;
    QString source;
    if (const auto json = programOutput(QStringLiteral("nft"), {QStringLiteral("-j"), QStringLiteral("list"),
                                                                QStringLiteral("ruleset")})) {
        bool ok = false;
        // A trial run whose verdict is thrown away: only ok matters, telling whether the JSON
        // could be used. If not, verdict stays empty and iptables-save is tried next.
        nftablesVerdict(*json, ports.first(), &ok);
        if (ok) {
            source = QStringLiteral("nftables");
            // json is captured by copy because it goes out of scope with this block, while verdict
            // is called further down.
            verdict = [json](const FilteredPort &port) {
                bool parsed = false;
                return nftablesVerdict(*json, port, &parsed);
            };
        }
    }
    if (!verdict) {
        if (const auto save = programOutput(QStringLiteral("iptables-save"), {})) {
            source = QStringLiteral("iptables");
            const QString text = QString::fromUtf8(*save);
            verdict = [text](const FilteredPort &port) { return iptablesVerdict(text, port); };
        }
    }
    if (!verdict)
        return {DoctorAdvice::firewallUnreadable(listenPort)};
    QList<DoctorFinding> findings;
    for (const FilteredPort &port : ports) {
        // Any verdict other than dropped counts as ok, and the message then says no more than that
        // the port is not dropped.
        if (verdict(port) == PortVerdict::dropped) {
            findings.append(finding(check, DoctorFinding::Status::problem,
                                    localizedFormat(QStringLiteral("doctor_port_dropped_format"), describe(port), source),
                                    fixFor(port)));
        } else {
            findings.append(finding(check, DoctorFinding::Status::ok,
                                    localizedFormat(QStringLiteral("doctor_port_not_dropped_format"), describe(port), source)));
        }
    }
    return findings;
}

DoctorFinding defaultRoute()
{
    const QString check = QStringLiteral("default_route");
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return finding(check, DoctorFinding::Status::unknown, localized(QStringLiteral("doctor_routes_unreadable")));
    const QString name = defaultRouteInterface(QString::fromUtf8(routes.readAll()));
    // Having no default route is no problem for this check: devices on the same LAN are reached
    // without one.
    if (name.isEmpty())
        return finding(check, DoctorFinding::Status::ok, localized(QStringLiteral("doctor_no_default_route")));
    QFile typeFile(QStringLiteral("/sys/class/net/%1/type").arg(name));
    // A type file that cannot be opened or parsed gives 0, which is not among the tunnel types, so
    // the name alone then decides.
    const int type = typeFile.open(QIODevice::ReadOnly) ? typeFile.readAll().trimmed().toInt() : 0;
    if (isTunnelInterface(name, type)) {
        return finding(check, DoctorFinding::Status::problem,
                       localizedFormat(QStringLiteral("doctor_route_through_tunnel_format"), name),
                       localized(QStringLiteral("doctor_route_through_tunnel_fix")));
    }
    return finding(check, DoctorFinding::Status::ok, localizedFormat(QStringLiteral("doctor_route_through_format"), name));
}

// Browses for services and looks for the one whose TXT record carries this device's id. The wait
// ends on the first match, on a browser failure or at the limit. A match wins over a failure,
// since seen is tested first when the finding is built.
DoctorFinding ownService(const DnssdOptions &options, const QString &deviceId, bool instanceRunning)
{
    const QString check = QStringLiteral("own_service");
    if (!instanceRunning || deviceId.isEmpty()) {
        return finding(check, DoctorFinding::Status::unknown,
                       localized(QStringLiteral("doctor_not_running")));
    }
    AvahiDnssdService service(options);
    bool seen = false;
    QString failure;
    QObject::connect(&service, &DnssdService::browserStateChanged, &service, [&](const DnssdStatus &status) {
        if (status.state == DnssdState::Failed)
            failure = status.error;
    });
    QObject::connect(&service, &DnssdService::browseResultChanged, &service, [&](const DnssdBrowseResult &result) {
        // Once true it stays true: later results for other devices must not undo the match.
        seen = seen || (result.txt && result.txt->value(QStringLiteral("deviceId")) == deviceId);
    });
    service.startBrowser();
    waitUntil([&] { return seen || !failure.isEmpty(); }, ownServiceLimitMs);
    const bool embedded = service.backendName() == QLatin1String("embedded");
    service.cancelBrowser();
    QString interfaceError;
    // Affects only the advice, not the status: with no reachable address, hints about the
    // responder would mislead.
    const bool networkUsable = !reachableAddresses(selectInterfaces(options.interfaces, &interfaceError)).isEmpty();
    if (seen)
        return finding(check, DoctorFinding::Status::ok, localized(QStringLiteral("doctor_own_service_seen")));
    return finding(check, DoctorFinding::Status::problem,
                   failure.isEmpty() ? localizedFormat(QStringLiteral("doctor_own_service_unseen_format"),
                                                       QString::number(ownServiceLimitMs / 1000))
                                     : localizedFormat(QStringLiteral("doctor_browsing_failed_format"), failure),
                   DoctorAdvice::ownServiceFix(networkUsable, embedded));
}

// Browses for a fixed time, then tries the devices it found side by side and reports how each port
// answered. When none is found, the list is empty.
QList<DoctorFinding> visibleDevices(const DnssdOptions &options, const QString &deviceId)
{
    constexpr int browseMs = 3000;
    constexpr qsizetype deviceLimit = 16;
    AvahiDnssdService service(options);
    // A repeated result for a service replaces the earlier one, and the sorted keys put the
    // findings in name order.
    std::map<QString, DnssdBrowseResult> seen; // by service name
    QObject::connect(&service, &DnssdService::browseResultChanged, &service, [&](const DnssdBrowseResult &result) {
        const bool own = result.txt && result.txt->value(QStringLiteral("deviceId")) == deviceId;
        // The limit holds back new names only: with 16 stored, a fresh result for one of them
        // still gets in, while a seventeenth name is ignored. A result without an address or port
        // is passed over, as there is nothing to connect to.
        if (!own && !result.endpoint.addresses.isEmpty() && result.endpoint.port != 0
            && (seen.count(result.endpoint.serviceName) || qsizetype(seen.size()) < deviceLimit))
            seen[result.endpoint.serviceName] = result;
    });
    service.startBrowser();
    waitUntil([] { return false; }, browseMs); // as many as answer in that time
    service.cancelBrowser();

    struct Attempt
    {
        QString label;
        QString where;
        quint16 port = 0;
        std::unique_ptr<QTcpSocket> socket;
    };
    std::vector<Attempt> attempts;
    for (const auto &[name, result] : seen) {
        // Only the first address is tried; constFirst() needs a non-empty list, which the filter
        // above ensures.
        const QHostAddress address = result.endpoint.addresses.constFirst();
        // The brackets keep the colons of an IPv6 address apart from the one before the port.
        const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                                 : address.toString();
        auto socket = std::make_unique<QTcpSocket>();
        // Does not wait for the connection, so the attempts run in parallel and share one limit
        // instead of adding theirs up.
        socket->connectToHost(address, result.endpoint.port);
        attempts.push_back(Attempt{QStringLiteral("%1 (%2)").arg(result.deviceName(), name),
                                   host + QLatin1Char(':') + QString::number(result.endpoint.port), result.endpoint.port,
                                   std::move(socket)});
    }
    waitUntil([&] {
        return std::all_of(attempts.cbegin(), attempts.cend(), [](const Attempt &attempt) {
            // These two states count as settled: a failed attempt falls back to unconnected, while
            // one still connecting is in neither.
            return attempt.socket->state() == QAbstractSocket::ConnectedState
                || attempt.socket->state() == QAbstractSocket::UnconnectedState;
        });
    }, connectLimitMs);
    QList<DoctorFinding> findings;
    for (Attempt &attempt : attempts) {
        // Stays for whatever the tests below do not catch: attempts still under way at the limit,
        // and errors other than a refusal.
        DoctorAdvice::PortAnswer answer = DoctorAdvice::PortAnswer::noAnswer;
        if (attempt.socket->state() == QAbstractSocket::ConnectedState)
            answer = DoctorAdvice::PortAnswer::answered;
        else if (attempt.socket->error() == QAbstractSocket::ConnectionRefusedError)
            answer = DoctorAdvice::PortAnswer::refused;
        findings.append(DoctorAdvice::visibleDevice(attempt.label, attempt.where, attempt.port, answer));
        attempt.socket->abort();
    }
    return findings;
}

// Tries the addresses of all devices in parallel, then groups the results, giving one finding per
// device in the order of the list.
QList<DoctorFinding> knownDevices(const QList<KnownDevice> &devices)
{
    const QString check = QStringLiteral("device");
    struct Attempt
    {
        // Points into the caller's list, which must stay unchanged until the findings are built.
        // Comparing pointers also keeps apart two entries that have the same id.
        const KnownDevice *device;
        QString address;
        std::unique_ptr<QTcpSocket> socket;
    };
    std::vector<Attempt> attempts;
    for (const KnownDevice &device : devices) {
        // There is nothing to connect to without a port; the loop over the devices below reports
        // this one as unknown.
        if (device.port == 0)
            continue;
        for (const QString &address : device.addresses) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress(address), device.port);
            attempts.push_back(Attempt{&device, address, std::move(socket)});
        }
    }
    auto settled = [&] {
        return std::all_of(attempts.cbegin(), attempts.cend(), [](const Attempt &attempt) {
            const auto state = attempt.socket->state();
            return state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState;
        });
    };
    waitUntil(settled, connectLimitMs);

    QList<DoctorFinding> findings;
    for (const KnownDevice &device : devices) {
        QStringList reached, failed;
        for (const Attempt &attempt : attempts) {
            if (attempt.device != &device)
                continue;
            const QString where = QHostAddress(attempt.address).protocol() == QAbstractSocket::IPv6Protocol
                ? QStringLiteral("[%1]:%2").arg(attempt.address).arg(device.port)
                : QStringLiteral("%1:%2").arg(attempt.address).arg(device.port);
            // An attempt that is unconnected by now has failed and has an error to quote; one in
            // any other state was still running when the limit passed.
            if (attempt.socket->state() == QAbstractSocket::ConnectedState)
                reached.append(where);
            else
                failed.append(where + QStringLiteral(" (")
                              + (attempt.socket->state() == QAbstractSocket::UnconnectedState
                                     ? attempt.socket->errorString()
                                     : localizedFormat(QStringLiteral("doctor_no_answer_within_format"), QString::number(connectLimitMs / 1000)))
                              + QLatin1Char(')'));
        }
        const QString label = QStringLiteral("%1 (%2)").arg(device.name, device.id);
        // Tested first because a device without a port has no attempts and would otherwise be
        // reported as silent.
        if (device.port == 0) {
            findings.append(finding(check, DoctorFinding::Status::unknown,
                                    localizedFormat(QStringLiteral("doctor_device_port_unknown_format"), label)));
        } else if (!reached.isEmpty()) {
            // One address that answers is enough: with one reached and two failed, the finding is
            // ok and the failed ones are not mentioned.
            findings.append(finding(check, DoctorFinding::Status::ok,
                                    localizedFormat(QStringLiteral("doctor_device_answers_format"), label, localizedList(reached))));
        } else {
            findings.append(finding(check, DoctorFinding::Status::problem,
                                    localizedFormat(QStringLiteral("doctor_device_silent_format"), label, localizedList(failed)),
                                    localized(QStringLiteral("doctor_device_silent_fix"))));
        }
    }
    // Ends open connections and unfinished attempts at once, now that their states and errors have
    // been read.
    for (Attempt &attempt : attempts)
        attempt.socket->abort();
    return findings;
}

} // namespace DoctorChecks
} // namespace quillora
