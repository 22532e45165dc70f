/*
 * Sends in one of two ways: through an instance that is already running, or with a TransferManager
 * started in this process and stopped once followSend returns. The request is checked before
 * either, so bad arguments start nothing.
 */
#include "cli/SendCommand.h"

#include "cli/FollowSend.h"
#include "cli/InstanceSend.h"
#include "control/EngineSetup.h"
#include "control/SendJob.h"
#include "engine/TransferManager.h"

#include <QCoreApplication>
#include <QTextStream>

namespace quillora {

int runSendCommand(const CommandLine &line)
{
    const auto request = sendRequestFor(line);
    if (!request)
        return SendOutcome::badRequest;
    // An exit code means the send was dealt with there; only an empty result goes on to start an
    // engine here.
    if (const std::optional<int> exitCode = sendThroughRunningInstance(line, *request))
        return *exitCode;
    // No instance runs: this process runs an engine of its own.
    UnixSignalWatcher signalWatcher;
    ProgressDisplay display(displayModeFor(line));
    const auto config = headlessEngineConfig(line);
    if (!config)
        return SendOutcome::failed;
    TransferManager manager(*config);
    QObject::connect(&manager, &TransferManager::serviceProblem, &manager, [](const QString &message) {
        QTextStream(stderr) << "quillora: " << message << '\n';
        QCoreApplication::exit(SendOutcome::failed);
    });
    SendJob job(manager, *request, SendJob::Options{});
    manager.start();
    job.start();
    const int exitCode = followSend(job, display, signalWatcher);
    manager.stop();
    return exitCode;
}

} // namespace quillora
