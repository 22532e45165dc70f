#pragma once

#include "control/CommandLine.h"

namespace quillora {

// `quillora send`: hands the files and text to a running instance over the
// control socket, or runs its own engine for them. Returns the exit code:
// 0 all delivered, 1 something failed, 2 bad arguments, 3 no device found.
int runSendCommand(const CommandLine &line);

} // namespace quillora
