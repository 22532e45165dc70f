#pragma once

#include "control/CommandLine.h"

namespace quillora {

// `quillora devices [--forget ID]`: lists the remembered devices (or forgets
// one) of the running instance, or of the settings file when none runs.
// Returns 0, or 1 when the device to forget is not remembered.
int runDevicesCommand(const CommandLine &line);

} // namespace quillora
