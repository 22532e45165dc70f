/*
 * Connects to a device by address in one of two ways. If a running instance accepts the control
 * connection, the request goes to it and its signals give the result; otherwise an engine is
 * started here, dials the address and is stopped again. Either way the handlers are connected
 * first, then the request is made, and the event loop runs until a handler calls exit. The address
 * is parsed before either, so a bad one costs no connection.
 */
#include "cli/ConnectCommand.h"

#include "cli/TerminalText.h"
#include "control/ControlClient.h"
#include "control/ControlSocketPath.h"
#include "control/EngineSetup.h"
#include "control/UnixSignalWatcher.h"
#include "engine/PeerAddress.h"
#include "engine/TransferManager.h"
#include "strings/LocalizedStrings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace quillora {
namespace {

// The JSON form carries the name and id unchanged, as JSON escapes control characters itself; only
// the readable form goes through printableOnTerminal.
void printConnected(const QString &peerId, const QString &peerName, bool json)
{
    QTextStream out(stdout);
    if (json) {
        out << QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("connected")},
                                                           {QStringLiteral("id"), peerId},
                                                           {QStringLiteral("name"), peerName}})
                                     .toJson(QJsonDocument::Compact))
            << '\n';
        return;
    }
    out << localizedFormat(QStringLiteral("cli_connected_to_format"), printableOnTerminal(peerName),
                           printableOnTerminal(peerId))
        << '\n';
}

void printError(const QString &error)
{
    QTextStream(stderr) << "quillora: " << printableOnTerminal(error) << '\n';
}

} // namespace

int runConnectCommand(const CommandLine &line)
{
    const EngineConfig settings = userEngineConfig(line);
    QString error;
    // A port of 0 counts as unset: with port 0 and preferred port 7000, 7000 is passed on; with
    // port 7100, 7100 is.
    const auto address = parsePeerAddress(
        line.address, settings.dnssd.port ? settings.dnssd.port : settings.dnssd.preferredPort, &error);
    if (!address) {
        printError(error);
        return SendOutcome::badRequest;
    }

    // Set up before the two ways part, so an interruption ends either event loop with the failure
    // code.
    UnixSignalWatcher signalWatcher;
    int exitCode = SendOutcome::failed;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &signalWatcher, [&] {
        printError(localized(QStringLiteral("cli_interrupted")));
        QCoreApplication::exit(SendOutcome::failed);
    });

    ControlClient client;
    if (client.connectToInstance(defaultControlSocketPath())) {
        QObject::connect(&client, &ControlClient::peerConnected, &client,
                         [&](const QString &peerId, const QString &peerName) {
                             printConnected(peerId, peerName, line.json);
                         });
        QObject::connect(&client, &ControlClient::finished, &client, [&](const SendOutcome &outcome) {
            for (const QString &problem : outcome.errors)
                printError(problem);
            QCoreApplication::exit(outcome.exitCode);
        });
        client.send(ControlProtocol::ConnectRequest{address->host, address->port});
        return QCoreApplication::exec();
    }

    const auto config = headlessEngineConfig(line);
    if (!config)
        return SendOutcome::failed;
    TransferManager manager(*config);
    QString attempt;
    QObject::connect(&manager, &TransferManager::addressDialFinished, &manager,
                     [&](const QString &attemptId, const QString &peerId, const QString &dialError) {
                         // Results of other attempts are passed over. The id is captured by
                         // reference because its value is known only after connectToAddress has
                         // returned.
                         if (attemptId != attempt)
                             return;
                         if (!dialError.isEmpty()) {
                             printError(dialError);
                             QCoreApplication::exit(SendOutcome::failed);
                             return;
                         }
                         const KnownDevice *device = manager.knownDevices().find(peerId);
                         // A device without a remembered entry is shown by its id in place of the
                         // name.
                         printConnected(peerId, device ? device->name : peerId, line.json);
                         QCoreApplication::exit(SendOutcome::succeeded);
                     });
    manager.start();
    attempt = manager.connectToAddress(address->host, address->port);
    exitCode = QCoreApplication::exec();
    manager.stop();
    return exitCode;
}

} // namespace quillora
