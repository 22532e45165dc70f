#pragma once

#include "control/CommandLine.h"

namespace quillora {

// `quillora serve`: runs the engine until SIGINT or SIGTERM, printing every
// change. Returns the process exit code.
int runServeCommand(const CommandLine &line);

} // namespace quillora
