/*
 * Parses the arguments, turns away commands that belong to the `quillora` program, and answers
 * help and version itself; what is left starts the desktop app. Results go to standard output,
 * complaints about the arguments to standard error with exit code 2.
 */
#include "CommandLine.h"
#include "DesktopApp.h"
#include "ProcessSetup.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace quillora;

// quillora-desktop: the tray app. `quillora` without a command starts it.
int main(int argc, char **argv)
{
    tuneAllocatorForStreaming();

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QString error;
    const auto line = parseCommandLine(arguments, &error);
    // A failed parse leaves line empty, so that is tested first; the message below then uses the
    // parser's error text instead of the fixed one.
    if (!line || (line->command != CommandLine::Command::Desktop && line->command != CommandLine::Command::Help
                  && line->command != CommandLine::Command::Version)) {
        QTextStream(stderr) << "quillora-desktop: "
                            << (line ? QStringLiteral("commands run with quillora, not quillora-desktop") : error)
                            << '\n';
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
    default:
        return runDesktopApp(argc, argv, *line);
    }
}
