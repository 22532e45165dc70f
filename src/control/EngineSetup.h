#pragma once

#include "control/CommandLine.h"
#include "engine/EngineConfig.h"

#include <optional>

namespace quillora {

// The engine configuration of this user: their directories and settings
// with the command line on top. Settings that make no sense are reported on
// standard error and skipped.
EngineConfig userEngineConfig(const CommandLine &line);

// The same for a command-line run, which also needs a usable network
// interface: without one it says so on standard error and gives nothing.
std::optional<EngineConfig> headlessEngineConfig(const CommandLine &line);

} // namespace quillora
