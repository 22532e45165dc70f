#include "cli/SendCommand.h"

#include "control/ControlClient.h"
#include "control/ControlSocketPath.h"
#include "control/EngineSetup.h"
#include "cli/ProgressDisplay.h"
#include "control/SendJob.h"
#include "engine/TransferManager.h"
#include "control/UnixSignalWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <unistd.h>

namespace quillora {
namespace {

// The files as absolute paths (a running instance has another working
// directory), or nothing when one cannot be sent at all.
std::optional<QStringList> checkedFiles(const QStringList &files)
{
    QStringList paths;
    for (const QString &file : files) {
        const QFileInfo info(QDir::current().absoluteFilePath(file));
        QString problem;
        if (!info.exists())
            problem = QStringLiteral("no such file");
        else if (!info.isFile())
            problem = QStringLiteral("not a regular file");
        else if (!info.isReadable())
            problem = QStringLiteral("not readable");
        if (!problem.isEmpty()) {
            QTextStream(stderr) << "quillora: " << file << ": " << problem << '\n';
            return std::nullopt;
        }
        paths.append(QDir::cleanPath(info.absoluteFilePath()));
    }
    return paths;
}

ProgressDisplay::Mode displayMode(const CommandLine &line)
{
    if (line.json)
        return ProgressDisplay::Mode::json;
    return ::isatty(STDOUT_FILENO) ? ProgressDisplay::Mode::bars : ProgressDisplay::Mode::lines;
}

// Follows a job or a client (both report the same three signals) until it
// finishes, and turns the outcome into the exit code.
template<typename Source>
int follow(Source &source, ProgressDisplay &display, UnixSignalWatcher &signalWatcher)
{
    int exitCode = SendOutcome::failed;
    QObject::connect(&source, &Source::transferChanged, &display, &ProgressDisplay::showTransfer);
    QObject::connect(&source, &Source::textFinished, &display, &ProgressDisplay::showText);
    QObject::connect(&source, &Source::finished, &display, [&](const SendOutcome &outcome) {
        display.finish();
        QTextStream err(stderr);
        for (const QString &error : outcome.errors)
            err << "quillora: " << error << '\n';
        exitCode = outcome.exitCode;
        QCoreApplication::exit(exitCode);
    });
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &display, [&] {
        display.finish();
        QTextStream(stderr) << "quillora: interrupted\n";
        exitCode = SendOutcome::failed;
        QCoreApplication::exit(exitCode);
    });
    QCoreApplication::exec();
    return exitCode;
}

} // namespace

int runSendCommand(const CommandLine &line)
{
    const auto files = checkedFiles(line.files);
    if (!files)
        return SendOutcome::badRequest;
    ControlProtocol::SendRequest request;
    request.files = *files;
    request.text = line.text;
    if (!line.sendTo.isEmpty())
        request.to = line.sendTo;
    request.waitSeconds = line.waitSeconds;
    request.chooseDevice = line.chooseDevice;

    UnixSignalWatcher signalWatcher;
    ProgressDisplay display(displayMode(line));

    ControlClient client;
    if (client.connectToInstance(defaultControlSocketPath())) {
        client.send(request);
        return follow(client, display, signalWatcher);
    }

    const auto config = headlessEngineConfig(line);
    if (!config)
        return SendOutcome::failed;
    TransferManager manager(*config);
    QObject::connect(&manager, &TransferManager::serviceProblem, &manager, [](const QString &message) {
        QTextStream(stderr) << "quillora: " << message << '\n';
        QCoreApplication::exit(SendOutcome::failed);
    });
    SendJob job(manager, request, SendJob::Options{});
    manager.start();
    job.start();
    const int exitCode = follow(job, display, signalWatcher);
    manager.stop();
    return exitCode;
}

} // namespace quillora
