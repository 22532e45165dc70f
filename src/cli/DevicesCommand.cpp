/*
 * Lists or forgets remembered devices through a running instance when one accepts the control
 * connection, and on the settings file and key store directly otherwise. With an instance, devices
 * arrive one signal at a time during the event loop and are printed after it; without one, the
 * stores are loaded, changed and saved here with no event loop.
 */
#include "cli/DevicesCommand.h"

#include "cli/DeviceTrustText.h"
#include "cli/TerminalText.h"
#include "control/ControlClient.h"
#include "control/ControlSocketPath.h"
#include "control/EngineSetup.h"
#include "engine/TrustStore.h"
#include "strings/LocalizedArguments.h"
#include "strings/LocalizedStrings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTextStream>

namespace quillora {
namespace {

void printDevices(const QList<KnownDevice> &devices, bool json)
{
    QTextStream out(stdout);
    if (json) {
        // Encoding and parsing again gives the JSON output the same fields as the stored list,
        // with no second mapping to keep in step.
        const QJsonDocument stored = QJsonDocument::fromJson(KnownDevices::encode(devices));
        out << QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("devices")},
                                                           {QStringLiteral("devices"), stored.array()}})
                                     .toJson(QJsonDocument::Compact))
            << '\n';
        return;
    }
    if (devices.isEmpty()) {
        out << localized(QStringLiteral("cli_no_remembered_devices")) << '\n';
        return;
    }
    for (const KnownDevice &device : devices) {
        out << printableOnTerminal(device.name) << "  (" << printableOnTerminal(device.id) << ")  "
            << localizedList(device.addresses);
        // Port 0 stands for no known port, and the line leaves it out.
        if (device.port != 0)
            out << ' ' << localizedFormat(QStringLiteral("cli_device_port_format"), QString::number(device.port));
        out << "  "
            << localizedFormat(QStringLiteral("cli_device_last_seen_format"),
                               QLocale().toString(device.lastSeen.toLocalTime(), QLocale::ShortFormat))
            << '\n';
    }
}

// Gives the exit code of a forget: 0 without output, or 1 after a line on standard error that
// names the id.
int reportForgotten(bool forgotten, const QString &id)
{
    if (forgotten)
        return 0;
    QTextStream(stderr) << "quillora: "
                        << localizedFormat(QStringLiteral("cli_no_remembered_device_format"), printableOnTerminal(id))
                        << '\n';
    return 1;
}

} // namespace

int runDevicesCommand(const CommandLine &line)
{
    ControlClient client;
    if (client.connectToInstance(defaultControlSocketPath())) {
        // The running instance holds the list; changing the file under it
        // would be undone by its next save.
        QList<KnownDevice> devices;
        // Stays 1 if the loop ends without the finished signal.
        int exitCode = 1;
        QObject::connect(&client, &ControlClient::deviceListed, &client,
                         [&](const KnownDevice &device) { devices.append(device); });
        QObject::connect(&client, &ControlClient::finished, &client, [&](const SendOutcome &outcome) {
            for (const QString &error : outcome.errors)
                QTextStream(stderr) << "quillora: " << printableOnTerminal(error) << '\n';
            exitCode = outcome.exitCode;
            QCoreApplication::exit(exitCode);
        });
        ControlProtocol::DevicesRequest request;
        // With no id set, the request asks for the list.
        if (!line.forget.isEmpty())
            request.forget = line.forget;
        client.send(request);
        QCoreApplication::exec();
        // The list is printed only after the request has finished without an error; a forget that
        // worked prints nothing.
        if (exitCode == 0 && line.forget.isEmpty())
            printDevices(devices, line.json);
        return exitCode;
    }

    const EngineConfig config = userEngineConfig(line);
    QSettings settings(config.settingsPath, QSettings::IniFormat);
    KnownDevices known;
    known.load(settings);
    // The keys pinned for devices, kept next to the settings unless told otherwise.
    TrustStore keys;
    // With settings in /a/b/c.ini and no identity folder, the keys are loaded from /a/b.
    keys.load(config.identityFolder.isEmpty() ? QFileInfo(config.settingsPath).absolutePath() : config.identityFolder);
    if (!line.forget.isEmpty()) {
        const bool forgotten = known.forget(line.forget);
        if (forgotten)
            known.save(settings);
        // Forgetting a device forgets its key too: its next contact pins anew.
        const bool keyForgotten = keys.forget(line.forget) && keys.save();
        // One store is enough: an id with a pinned key but no remembered entry gives 0 once the
        // key's removal is saved.
        return reportForgotten(forgotten || keyForgotten, line.forget);
    }
    printDevices(known.devices(), line.json);
    // The pinned keys appear only in the readable form, so the JSON output stays a single object.
    if (!line.json)
        printTrustedDevices(keys.devices());
    return 0;
}

} // namespace quillora
