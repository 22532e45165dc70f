#pragma once

#include "control/CommandLine.h"
#include "engine/EngineConfig.h"
#include "engine/HostIdentity.h"

#include <optional>

namespace quillora {

// Settings the desktop app lets the user change; read when an engine is made.
inline const QString deviceNameSetting = displayNameSettingKey;               // empty: the computer's name
inline const QString receiveFolderSetting = QStringLiteral("device/receiveFolder"); // empty: Downloads/Quillora
inline const QString requireEncryptionSetting = QStringLiteral("security/requireEncryption"); // refuse plain links

// The engine configuration of this user: their directories and settings
// with the command line on top. Settings that make no sense are reported on
// standard error and skipped.
EngineConfig userEngineConfig(const CommandLine &line);

// The same for a command-line run, which also needs a usable network
// interface: without one it says so on standard error and gives nothing.
std::optional<EngineConfig> headlessEngineConfig(const CommandLine &line);

} // namespace quillora
