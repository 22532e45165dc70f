#pragma once

#include "engine/DeviceTrust.h"
#include "engine/TrustStateText.h"

#include <QString>

namespace quillora {

// The pinned keys, as `quillora devices` lists them: each device with its
// state, and its fingerprint on the next line.
void printTrustedDevices(const QList<DeviceTrust> &devices);

} // namespace quillora
