#include "cli/ServeCommand.h"

#include "control/ControlServer.h"
#include "cli/EventPrinter.h"
#include "control/EngineSetup.h"
#include "control/OfferAutoAccept.h"
#include "cli/OfferPrompt.h"
#include "cli/TerminalLines.h"
#include "cli/VerificationPrompt.h"
#include "engine/TransferManager.h"
#include "control/UnixSignalWatcher.h"
#include "strings/LocalizedStrings.h"

#include <QCoreApplication>
#include <QTextStream>

#include <memory>

#include <unistd.h>

namespace quillora {

int runServeCommand(const CommandLine &line)
{
    const auto config = headlessEngineConfig(line);
    if (!config)
        return 1;
    TransferManager manager(*config);
    EventPrinter printer(manager, line.json);
    UnixSignalWatcher signalWatcher;

    int exitCode = 0;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &manager, [&] {
        manager.stop();
        QCoreApplication::exit(exitCode);
    });
    // A service that cannot run at all (port in use, responder missing) ends
    // the command with its reason.
    QObject::connect(&manager, &TransferManager::serviceProblem, &manager, [&](const QString &message) {
        QTextStream(stderr) << "quillora: " << message << '\n';
        exitCode = 1;
        manager.stop();
        QCoreApplication::exit(exitCode);
    });

    // Offers: accepted at once, asked about on a terminal, or left waiting.
    // A check of a verification code another device starts is asked about on
    // a terminal too, else it waits for `quillora verify --answer`.
    std::unique_ptr<TerminalLines> terminal;
    if (::isatty(STDIN_FILENO))
        terminal = std::make_unique<TerminalLines>(STDIN_FILENO);
    std::unique_ptr<QObject> offerHandler;
    std::unique_ptr<VerificationPrompt> verificationPrompt;
    std::optional<OfferAutoAccept::From> autoAcceptFrom = OfferAutoAccept::requestedByEnvironment();
    if (line.autoAccept)
        autoAcceptFrom = line.autoAcceptAny ? OfferAutoAccept::From::anyDevice : OfferAutoAccept::From::verifiedDevices;
    const OfferAutoAccept acceptPolicy(manager, autoAcceptFrom.value_or(OfferAutoAccept::From::chosenDevices));
    if (terminal && autoAcceptFrom != OfferAutoAccept::From::anyDevice)
        offerHandler = std::make_unique<OfferPrompt>(manager, *terminal);
    if (terminal)
        verificationPrompt = std::make_unique<VerificationPrompt>(manager, *terminal);

    // `quillora send` hands its work to this instance; without the socket
    // (another instance has it) serving goes on regardless.
    ControlServer controlServer(manager);
    QString controlError;
    if (!controlServer.listen(&controlError))
        QTextStream(stderr) << "quillora: "
                            << localizedFormat(QStringLiteral("cli_control_socket_unavailable_format"), controlError)
                            << '\n';

    printer.printStatus();
    printer.printSnapshot();
    manager.start();
    return QCoreApplication::exec();
}

} // namespace quillora
