#pragma once

#include "CommandLine.h"
#include "EngineConfig.h"

#include <optional>

namespace quillora {

// The engine configuration of a command-line run: the user's directories
// and settings with the command line on top. Settings that make no sense
// and a missing interface are reported on standard error; the latter gives
// nothing, and the command ends.
std::optional<EngineConfig> headlessEngineConfig(const CommandLine &line);

} // namespace quillora
