#include "CommandLine.h"
#include "PeersCommand.h"
#include "ServeCommand.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace quillora;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLORA_VERSION));

    QString error;
    const auto line = parseCommandLine(app.arguments().mid(1), &error);
    if (!line) {
        QTextStream(stderr) << "quillora: " << error << '\n';
        return 2;
    }
    switch (line->command) {
    case CommandLine::Command::Help:
        QTextStream(stdout) << CommandLine::usage();
        return 0;
    case CommandLine::Command::Version:
        QTextStream(stdout) << "quillora " << QUILLORA_VERSION << '\n';
        return 0;
    case CommandLine::Command::Serve:
        return runServeCommand(*line);
    case CommandLine::Command::Peers:
        return runPeersCommand(*line);
    case CommandLine::Command::Desktop:
        // The desktop app is not part of this build yet.
        QTextStream(stderr) << "quillora: the desktop app is not available in this build; try --help\n";
        return 2;
    }
    return 0;
}
