#pragma once

#include "control/CommandLine.h"

#include <optional>

namespace quillora {

// What every program (quillora, the headless program it starts, and
// quillora-desktop) does before anything else.
//
// Tunes the allocator, sets the application's name and version, and reads
// the arguments, before there is an application object: the command
// decides which kind to make. Prints the error for unreadable arguments.
std::optional<CommandLine> startProcess(int argc, char **argv, const char *program);

// Prints the help or the version when the command line asks for one;
// returns whether it did.
bool printHelpOrVersion(const CommandLine &line);

// Runs what is still queued for the event loop once a command's engine has
// ended, before the application object goes. Sends that waited on a
// connection resume from the event loop: run now, they see their engine
// gone and end; never run, they stayed suspended and their memory was
// never freed. A few passes, for work that queues more work.
void finishQueuedWork();

} // namespace quillora
