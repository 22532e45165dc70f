#include "cli/InstanceSend.h"
#include "cli/ProgramLauncher.h"
#include "control/CommandLine.h"
#include "control/ProcessSetup.h"
#include "strings/MessageLanguage.h"

#include <QCoreApplication>

using namespace quillora;

// The command line's front: `quillora send` to the instance running for
// this user is what people and scripts run most, so it is handled here on
// Qt Core alone and starts quickly. Everything else runs in the headless
// program or the desktop app, which this process becomes.
int main(int argc, char **argv)
{
    const auto line = startProcess(argc, argv, "quillora");
    if (!line)
        return 2;
    if (printHelpOrVersion(*line))
        return 0;
    if (line->command == CommandLine::Command::Desktop)
        return execDesktopApp(argv);
    if (line->command == CommandLine::Command::Send) {
        QCoreApplication app(argc, argv);
        // As in the headless program: what scripts read is English.
        if (line->json)
            setMessageLanguages({QStringLiteral("en")});
        if (const std::optional<int> exitCode = sendThroughRunningInstance(*line))
            return *exitCode;
    }
    return execHeadlessProgram(argv);
}
