/*
 * Hands a send command to an instance that is already running. The arguments become a SendRequest,
 * the request goes out over the control socket, and followSend turns the signals that come back
 * into progress output and an exit code. An empty result means that no instance could be reached,
 * which leaves the caller free to send by other means.
 */
#include "cli/InstanceSend.h"

#include "cli/FollowSend.h"
#include "control/ControlClient.h"
#include "control/ControlSocketPath.h"
#include "strings/LocalizedStrings.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace quillora {

std::optional<ControlProtocol::SendRequest> sendRequestFor(const CommandLine &line)
{
    QStringList paths;
    for (const QString &file : line.files) {
        // Relative names are resolved here, against this process's working directory.
        const QFileInfo info(QDir::current().absoluteFilePath(file));
        QString problem;
        if (!info.exists())
            problem = localized(QStringLiteral("cli_file_missing"));
        else if (!info.isFile())
            problem = localized(QStringLiteral("cli_file_not_regular"));
        else if (!info.isReadable())
            problem = localized(QStringLiteral("cli_file_not_readable"));
        // The first unusable file rejects the whole request, so nothing is sent in part.
        if (!problem.isEmpty()) {
            QTextStream(stderr) << "quillora: " << file << ": " << problem << '\n';
            return std::nullopt;
        }
        paths.append(QDir::cleanPath(info.absoluteFilePath()));
    }
    ControlProtocol::SendRequest request;
    request.files = paths;
    request.text = line.text;
    // The recipient stays unset rather than becoming an empty name.
    if (!line.sendTo.isEmpty())
        request.to = line.sendTo;
    request.waitSeconds = line.waitSeconds;
    request.chooseDevice = line.chooseDevice;
    return request;
}

ProgressDisplay::Mode displayModeFor(const CommandLine &line)
{
    if (line.json)
        return ProgressDisplay::Mode::json;
    return ::isatty(STDOUT_FILENO) ? ProgressDisplay::Mode::bars : ProgressDisplay::Mode::lines;
}

std::optional<int> sendThroughRunningInstance(const CommandLine &line)
{
    // Bad arguments give an exit code, not an empty result: the caller would otherwise take them
    // for a missing instance and carry on.
    const auto request = sendRequestFor(line);
    if (!request)
        return SendOutcome::badRequest;
    return sendThroughRunningInstance(line, *request);
}

std::optional<int> sendThroughRunningInstance(const CommandLine &line, const ControlProtocol::SendRequest &request)
{
    ControlClient client;
    if (!client.connectToInstance(defaultControlSocketPath()))
        return std::nullopt;
    UnixSignalWatcher signalWatcher;
    ProgressDisplay display(displayModeFor(line));
    client.send(request);
    return followSend(client, display, signalWatcher);
}

} // namespace quillora
