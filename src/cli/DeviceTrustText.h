#pragma once

#include "engine/DeviceTrust.h"

#include <QString>

namespace quillora {

// How a device's link and key read for the user: "Encrypted · verified",
// "Not encrypted", "Blocked: key changed"...
QString trustStateText(PeerSecurity security, bool verified);

// A fingerprint in 16 groups of 4 hex digits, for reading aloud and comparing.
QString groupedFingerprint(const QString &fingerprint);

} // namespace quillora

namespace quillora {

// The pinned keys, as `quillora devices` lists them: each device with its
// state, and its fingerprint on the next line.
void printTrustedDevices(const QList<DeviceTrust> &devices);

} // namespace quillora
