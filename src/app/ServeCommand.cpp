/*
 * Runs the engine in the foreground until a termination signal or a service problem ends the event
 * loop, whose exit code becomes the command's.
 */
#include "ServeCommand.h"

#include "EventPrinter.h"
#include "HeadlessSetup.h"
#include "TransferManager.h"
#include "UnixSignalWatcher.h"

#include <QCoreApplication>
#include <QTextStream>

namespace quillora {

int runServeCommand(const CommandLine &line)
{
    const auto config = headlessEngineConfig(line);
    if (!config)
        return 1;
    TransferManager manager(*config);
    // Connected to the manager before the handlers below, so a service problem is printed as an
    // event before its handler stops the engine.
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

    // The first status line shows the state before the start.
    printer.printStatus();
    manager.start();
    return QCoreApplication::exec();
}

} // namespace quillora
