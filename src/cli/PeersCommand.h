#pragma once

#include "control/CommandLine.h"

namespace quillora {

// `quillora peers`: browses for a while, prints the devices found, exits.
int runPeersCommand(const CommandLine &line);

} // namespace quillora
