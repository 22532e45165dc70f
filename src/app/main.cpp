#include "CommandLine.h"
#include "DesktopApp.h"
#include "PeersCommand.h"
#include "SendCommand.h"
#include "ServeCommand.h"

#include <QCoreApplication>
#include <QTextStream>

#include <malloc.h>

using namespace quillora;

int main(int argc, char **argv)
{
    // Buffers of up to a few MiB (received frames, socket reads) come and go
    // with the traffic. Keep freed memory in the process instead of
    // returning it to the kernel and faulting it in again for the next one.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);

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
        return runDesktopApp(argc, argv, *line);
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
    default:
        return runPeersCommand(*line);
    }
}
