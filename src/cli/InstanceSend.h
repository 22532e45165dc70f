#pragma once

#include "cli/ProgressDisplay.h"
#include "control/CommandLine.h"
#include "control/ControlProtocol.h"

#include <optional>

namespace quillora {

// The request `quillora send` makes of its arguments, the files as
// absolute paths (a running instance has another working directory).
// Nothing, with the reason printed, when a file cannot be sent at all.
std::optional<ControlProtocol::SendRequest> sendRequestFor(const CommandLine &line);

ProgressDisplay::Mode displayModeFor(const CommandLine &line);

// `quillora send` handed to the instance running for this user, on Qt Core
// alone: the exit code (bad arguments included), or nothing when no
// instance runs. Needs an application object.
std::optional<int> sendThroughRunningInstance(const CommandLine &line);
// The same for a request already made of the arguments.
std::optional<int> sendThroughRunningInstance(const CommandLine &line, const ControlProtocol::SendRequest &request);

} // namespace quillora
