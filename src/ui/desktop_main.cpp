/*
 * Parses the command line, answers a help or version request, refuses other commands and otherwise
 * hands over to runDesktopApp, whose result becomes the exit code.
 */
#include "control/CommandLine.h"
#include "ui/DesktopApp.h"
#include "control/ProcessSetup.h"

#include <QTextStream>

using namespace quillora;

// quillora-desktop: the tray app. `quillora` without a command starts it.
int main(int argc, char **argv)
{
    const auto line = startProcess(argc, argv, "quillora-desktop");
    if (!line)
        return 2;
    if (printHelpOrVersion(*line))
        return 0;
    if (line->command != CommandLine::Command::Desktop) {
        QTextStream(stderr) << "quillora-desktop: commands run with quillora, not quillora-desktop\n";
        // Same code as when startProcess gives no line.
        return 2;
    }
    return runDesktopApp(argc, argv, *line);
}
