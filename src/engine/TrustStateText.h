#pragma once

#include "engine/PeerTypes.h"

#include <QString>

namespace quillora {

// How a device's link and key read for the user, the same in the panel and
// on the command line: "Encrypted · verified", "Not encrypted", "Blocked: key
// changed"... A device not connected now reads as what is known of its key
// ("Key known · verified"), or as nothing when no key of it is known.
QString trustStateText(PeerSecurity security, bool verified, bool keyKnown = true);

// A fingerprint in groups of 4 hex digits, for reading aloud and comparing.
QString groupedFingerprint(const QString &fingerprint);

} // namespace quillora
