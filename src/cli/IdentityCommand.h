#pragma once

#include "control/CommandLine.h"
#include "control/ControlProtocol.h"

#include <QString>

namespace quillora {

// `quillora identity [--reset [--yes]] [--json]`: this device's key
// fingerprint, grouped for reading aloud, and the file that holds the key;
// with --reset, after the user said yes (or --yes), a new key replaces it.
// A running instance (desktop app or serve) replaces its key itself, closing
// its encrypted links; without one the key file is replaced. The key itself
// is never printed. Returns 0, or 1 when the key could not be read or made,
// or the user did not confirm.
int runIdentityCommand(const CommandLine &line);

// The lines `identity` prints for a terminal.
QString identityText(const ControlProtocol::IdentityListing &identity, bool replaced);
// The question before a reset, ending in "[y/N] ".
QString identityResetQuestion();

} // namespace quillora
