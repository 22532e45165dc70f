#include "ServeCommand.h"

#include "EventPrinter.h"
#include "NetworkInterfaces.h"
#include "TransferManager.h"
#include "UnixSignalWatcher.h"

#include <QCoreApplication>
#include <QTextStream>

namespace quillora {

int runServeCommand(const CommandLine &line)
{
    QString interfaceError;
    if (selectInterfaces(line.dnssd.interfaces, &interfaceError).isEmpty()) {
        QTextStream(stderr) << "quillora: "
                            << (interfaceError.isEmpty() ? QStringLiteral("no usable network interface") : interfaceError)
                            << '\n';
        return 1;
    }

    EngineConfig config = EngineConfig::forCurrentUser();
    config.displayName = line.name;
    config.dnssd = line.dnssd;
    TransferManager manager(config);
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

    printer.printStatus();
    manager.start();
    return QCoreApplication::exec();
}

} // namespace quillora
