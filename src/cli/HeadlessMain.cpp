/*
 * Turns the parsed command line into one command run and hands that command's result back as the
 * exit code. Bad arguments, help or version output and the desktop app are dealt with before a Qt
 * application object exists. The remaining commands run under that object, since serving, for one,
 * enters its event loop.
 */
#include "control/CommandLine.h"
#include "cli/ConnectCommand.h"
#include "cli/ProgramLauncher.h"
#include "cli/DevicesCommand.h"
#include "cli/DoctorCommand.h"
#include "cli/IdentityCommand.h"
#include "cli/OffersCommand.h"
#include "cli/PeersCommand.h"
#include "control/ProcessSetup.h"
#include "cli/SendCommand.h"
#include "cli/ServeCommand.h"
#include "cli/VerifyCommand.h"
#include "strings/MessageLanguage.h"

#include <QCoreApplication>

using namespace quillora;

static int runCommand(const CommandLine &line)
{
    switch (line.command) {
    case CommandLine::Command::Serve:
        return runServeCommand(line);
    case CommandLine::Command::Send:
        return runSendCommand(line);
    case CommandLine::Command::Connect:
        return runConnectCommand(line);
    case CommandLine::Command::Devices:
        return runDevicesCommand(line);
    case CommandLine::Command::Doctor:
        return runDoctorCommand(line);
    case CommandLine::Command::Offers:
    case CommandLine::Command::Accept:
    case CommandLine::Command::Reject:
        return runOffersCommand(line);
    case CommandLine::Command::Identity:
        return runIdentityCommand(line);
    case CommandLine::Command::Verify:
        return runVerifyCommand(line);
    // Peers lands here, as would a command with no case of its own, so a new Command value needs
    // its case above.
    default:
        return runPeersCommand(line);
    }
}

// The headless program: every command that runs an engine or looks at the
// network, started by the front (quillora) in its place.
int main(int argc, char **argv)
{
    const auto line = startProcess(argc, argv, "quillora");
    if (!line)
        return 2;
    if (printHelpOrVersion(*line))
        return 0;
    // Returns only if the desktop program could not be started, with exit code 1; otherwise this
    // process has been replaced.
    if (line->command == CommandLine::Command::Desktop)
        return execDesktopApp(argv);

    QCoreApplication app(argc, argv);
    // JSON is read by scripts: its messages are English in every language.
    if (line->json)
        setMessageLanguages({QStringLiteral("en")});
    const int exitCode = runCommand(*line);
    // Runs before the return destroys app, so the exit code is kept aside first.
    finishQueuedWork();
    return exitCode;
}
