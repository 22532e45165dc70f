#pragma once

#include "control/CommandLine.h"

namespace quillora {

// `quillora doctor [--json]`: checks why devices may not see each other and
// prints one line per finding, with the fix for each problem. Returns 0
// when no problem was found, 1 otherwise.
int runDoctorCommand(const CommandLine &line);

} // namespace quillora
