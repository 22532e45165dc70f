#pragma once

#include "engine/PeerTypes.h"

#include <QDateTime>
#include <QString>

namespace quillora {

// What this device knows of another device's key: pinned at the first
// encrypted contact, and whether this device's user verified it.
struct DeviceTrust
{
    QString peerId;
    QString deviceId;
    QString name;
    QString fingerprint; // 64 lowercase hex digits
    bool verified = false;
    bool autoAccept = false;
    PeerSecurity security = PeerSecurity::unknown;
    QDateTime pinnedAt; // UTC

    bool operator==(const DeviceTrust &) const = default;
};

} // namespace quillora
