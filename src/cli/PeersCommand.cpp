/*
 * Looks for devices on the network for a set time and prints those still present at the end.
 * runPeersCommand keeps a map that the browse signals add to, update and shrink while the event
 * loop runs. A timer ends the loop with 0, and printResults then writes the map once, as JSON or
 * text; a failed browser ends the loop with 1 and no list.
 */
#include "cli/PeersCommand.h"

#include "protocol/dnssd/AvahiDnssdService.h"
#include "control/EngineSetup.h"
#include "cli/TerminalText.h"
#include "strings/LocalizedArguments.h"
#include "strings/LocalizedStrings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

namespace quillora {
namespace {


// An empty result is still a full JSON event with an empty peers array, so scripts need no special
// case; only the text form prints a message for it.
void printResults(const QList<DnssdBrowseResult> &results, bool json)
{
    QTextStream out(stdout);
    if (json) {
        QJsonArray peers;
        for (const DnssdBrowseResult &result : results) {
            QJsonArray addresses;
            for (const QHostAddress &address : result.endpoint.addresses)
                addresses.append(address.toString());
            peers.append(QJsonObject{{QStringLiteral("id"), result.endpoint.serviceName},
                                     {QStringLiteral("name"), result.deviceName()},
                                     {QStringLiteral("state"), QStringLiteral("discovered")},
                                     {QStringLiteral("addresses"), addresses},
                                     {QStringLiteral("port"), result.endpoint.port}});
        }
        out << QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("peers")},
                                                           {QStringLiteral("peers"), peers}})
                                     .toJson(QJsonDocument::Compact))
            << '\n';
        return;
    }
    if (results.isEmpty()) {
        out << localized(QStringLiteral("cli_no_devices_found")) << '\n';
        return;
    }
    for (const DnssdBrowseResult &result : results) {
        QStringList addresses;
        for (const QHostAddress &address : result.endpoint.addresses)
            addresses.append(address.toString());
        // The device and service names are made printable for the terminal here; the JSON above
        // carries them as received.
        out << printableOnTerminal(result.deviceName()) << "  (" << printableOnTerminal(result.endpoint.serviceName) << ")  "
            << localizedList(addresses) << ' '
            << localizedFormat(QStringLiteral("cli_device_port_format"), QString::number(result.endpoint.port)) << '\n';
    }
}

} // namespace

int runPeersCommand(const CommandLine &line)
{
    const auto config = headlessEngineConfig(line);
    if (!config)
        return 1;
    AvahiDnssdService dnssd(config->dnssd);
    // Keyed by service name, so a repeated result replaces the earlier one and a device is listed
    // once, with its latest addresses and port.
    QMap<QString, DnssdBrowseResult> latest; // sorted by service name
    int exitCode = 0;
    // These slots capture locals by reference; they run from the event loop below, while the
    // locals are alive.
    QObject::connect(&dnssd, &DnssdService::browseResultChanged, &dnssd,
                     [&](const DnssdBrowseResult &result) { latest.insert(result.endpoint.serviceName, result); });
    QObject::connect(&dnssd, &DnssdService::browseResultRemoved, &dnssd,
                     [&](const QString &serviceName) { latest.remove(serviceName); });
    QObject::connect(&dnssd, &DnssdService::browserStateChanged, &dnssd, [&](const DnssdStatus &status) {
        if (status.state == DnssdState::Failed) {
            QTextStream(stderr) << "quillora: " << status.error << '\n';
            exitCode = 1;
            QCoreApplication::exit(exitCode);
        }
    });
    // The wait is turned into whole milliseconds: 3 seconds become 3000.
    QTimer::singleShot(std::chrono::milliseconds(qint64(line.waitSeconds * 1000)), &dnssd,
                       [] { QCoreApplication::exit(0); });
    dnssd.startBrowser();
    // Blocks here while results come in. The value passed to exit comes back as the result: 0 from
    // the timer, 1 from a failed browser.
    const int result = QCoreApplication::exec();
    dnssd.cancelBrowser();
    // Printing waits until browsing has stopped, so devices that came and went during the wait do
    // not appear.
    if (result == 0)
        printResults(latest.values(), line.json);
    return result;
}

} // namespace quillora
