#pragma once

#include "control/CommandLine.h"

namespace quillora {

// `quillora connect HOST[:PORT]`: has the running instance dial the address,
// or dials it with an engine of its own until the device said hello (which
// also remembers it). Returns 0 once connected, 1 with a one-line error on
// standard error otherwise, 2 for an unusable address.
int runConnectCommand(const CommandLine &line);

} // namespace quillora
