/*
 * Reads the arguments, then sorts the commands in two steps. Help, version and the desktop app are
 * dealt with first, without an application object; serve, send and peers get a QCoreApplication,
 * whose event loop they can run. A bad argument ends with exit code 2.
 */
#include "CommandLine.h"
#include "DesktopLauncher.h"
#include "PeersCommand.h"
#include "ProcessSetup.h"
#include "SendCommand.h"
#include "ServeCommand.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace quillora;

int main(int argc, char **argv)
{
    tuneAllocatorForStreaming();

    // The command decides which kind of application object to make, so the
    // arguments are read before there is one.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QString error;
    const auto line = parseCommandLine(arguments, &error);
    if (!line) {
        QTextStream(stderr) << "quillora: " << error << '\n';
        return 2;
    }

    QCoreApplication::setApplicationName(QStringLiteral("quillora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLORA_VERSION));
    switch (line->command) {
    case CommandLine::Command::Help:
        QTextStream(stdout) << CommandLine::usage();
        return 0;
    case CommandLine::Command::Version:
        QTextStream(stdout) << "quillora " << QUILLORA_VERSION << '\n';
        return 0;
    case CommandLine::Command::Desktop:
        // On success this call does not return, as the process is replaced; a return value
        // therefore means a failed start.
        return execDesktopApp(argv);
    case CommandLine::Command::Serve:
    case CommandLine::Command::Peers:
    case CommandLine::Command::Send:
        break;
    }

    QCoreApplication app(argc, argv);
    switch (line->command) {
    case CommandLine::Command::Serve:
        return runServeCommand(*line);
    case CommandLine::Command::Send:
        return runSendCommand(*line);
    // Only Peers can get here: the cases above and the first switch have dealt with the others.
    default:
        return runPeersCommand(*line);
    }
}
