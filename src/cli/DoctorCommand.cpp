/*
 * Collects findings from a series of checks and prints them as one JSON object or as aligned text.
 * A running instance is asked for its devices and its port, each over a new control connection
 * with a short event loop of its own; without one, the device list comes from the stored settings.
 * The order in which the checks are appended is the order of the output. Only findings with the
 * status problem decide the exit code.
 */
#include "cli/DoctorCommand.h"

#include "strings/LocalizedStrings.h"

#include "cli/TerminalText.h"
#include "control/ControlClient.h"
#include "control/ControlSocketPath.h"
#include "control/EngineSetup.h"
#include "control/doctor/DoctorAdvice.h"
#include "control/doctor/DoctorChecks.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTextStream>

#include <algorithm>

namespace quillora {
namespace {

// What doctor asks a running instance over its control socket: one
// request per connection, each answered within the socket's limits.
template<typename Request, typename Listen>
bool askRunningInstance(const Request &request, Listen listen)
{
    ControlClient client;
    if (!client.connectToInstance(defaultControlSocketPath()))
        return false;
    // The caller's handlers are connected before the request goes out, so no answer can come too
    // early for them.
    listen(client);
    // Ends the loop whatever the outcome; its errors are not passed on to the caller.
    QObject::connect(&client, &ControlClient::finished, &client, [] { QCoreApplication::exit(0); });
    client.send(request);
    // The callers' handlers write to local variables by reference; this blocks until the loop
    // ends, so those are still alive when answers come.
    QCoreApplication::exec();
    return true;
}

// The running instance's remembered devices (it holds the newest list);
// nothing when no instance runs.
std::optional<QList<KnownDevice>> runningInstanceDevices()
{
    QList<KnownDevice> devices;
    const bool running = askRunningInstance(ControlProtocol::DevicesRequest{}, [&](ControlClient &client) {
        QObject::connect(&client, &ControlClient::deviceListed, &client,
                         [&](const KnownDevice &device) { devices.append(device); });
    });
    // An empty list and no instance are different answers: the first gives a list of zero devices,
    // the second nothing.
    if (!running)
        return std::nullopt;
    return devices;
}

// The port the running instance listens on; nothing when none runs or it
// does not say (an older one).
std::optional<quint16> runningInstancePort()
{
    std::optional<quint16> port;
    askRunningInstance(ControlProtocol::StatusRequest{}, [&](ControlClient &client) {
        QObject::connect(&client, &ControlClient::statusListed, &client,
                         [&](quint16 listeningPort) { port = listeningPort; });
    });
    return port;
}

} // namespace

int runDoctorCommand(const CommandLine &line)
{
    const EngineConfig config = userEngineConfig(line);
    QSettings settings(config.settingsPath, QSettings::IniFormat);
    const auto running = runningInstanceDevices();
    KnownDevices stored;
    stored.load(settings);

    QList<DoctorFinding> findings = DoctorChecks::interfaces(config.dnssd);
    findings.append(DoctorChecks::responder(config.dnssd));
    findings.append(DoctorChecks::firewall(
        DoctorAdvice::portToCheck(config.dnssd.port, config.dnssd.preferredPort, runningInstancePort())));
    findings.append(DoctorChecks::defaultRoute());
    findings.append(DoctorChecks::ownService(
        config.dnssd, settings.value(QStringLiteral("QuilloraServiceSuffix")).toString(), running.has_value()));
    findings.append(DoctorChecks::visibleDevices(config.dnssd,
                                                 settings.value(QStringLiteral("QuilloraServiceSuffix")).toString()));
    // The instance's list replaces the stored one even when it is empty; the stored one is used
    // only when no instance answered.
    findings.append(DoctorChecks::knownDevices(running.value_or(stored.devices())));

    // An unknown result is no problem: ok, unknown, ok ends with 0, while ok, unknown, problem
    // ends with 1.
    const bool problem = std::any_of(findings.cbegin(), findings.cend(), [](const DoctorFinding &finding) {
        return finding.status == DoctorFinding::Status::problem;
    });
    QTextStream out(stdout);
    if (line.json) {
        QJsonArray array;
        for (const DoctorFinding &finding : findings) {
            QJsonObject object{{QStringLiteral("check"), finding.check},
                               {QStringLiteral("status"), DoctorFinding::statusName(finding.status)},
                               {QStringLiteral("message"), finding.message}};
            // The key is absent, not empty, when there is no fix.
            if (!finding.fix.isEmpty())
                object.insert(QStringLiteral("fix"), finding.fix);
            array.append(object);
        }
        out << QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("doctor")},
                                                           {QStringLiteral("ok"), !problem},
                                                           {QStringLiteral("findings"), array}})
                                     .toJson(QJsonDocument::Compact))
            << '\n';
    } else {
        // Statuses line up however long the language's words for them.
        qsizetype statusWidth = 0;
        // The width is that of the longest translated word: with words of 2, 7 and 9 characters it
        // is 9.
        for (const char *status : {"ok", "problem", "unknown"})
            statusWidth = std::max(statusWidth, localized(QStringLiteral("cli_doctor_status_") + QLatin1String(status)).size());
        for (const DoctorFinding &finding : findings) {
            // A check added without a name of its own in the string table shows its id.
            const QString checkKey = QStringLiteral("cli_doctor_check_") + finding.check;
            const QString check = hasLocalizedString(checkKey) ? localized(checkKey) : finding.check;
            // A negative width pads on the right, so "ok" at width 9 gets seven spaces. The status
            // is filled in first; the other two go in together, so a "%3" within the check's name
            // is not taken for a place to fill.
            out << QStringLiteral("%1 %2: %3")
                       .arg(localized(QStringLiteral("cli_doctor_status_") + DoctorFinding::statusName(finding.status)),
                            -int(statusWidth))
                       .arg(check, printableOnTerminal(finding.message));
            if (!finding.fix.isEmpty())
                out << ' ' << localizedFormat(QStringLiteral("cli_doctor_fix_format"), finding.fix);
            out << '\n';
        }
        out << localized(problem ? QStringLiteral("cli_doctor_problems_found") : QStringLiteral("cli_doctor_nothing_wrong"))
            << '\n';
    }
    return problem ? 1 : 0;
}

} // namespace quillora
