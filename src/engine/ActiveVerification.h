#pragma once

#include "session/VerificationExchange.h"

#include <QElapsedTimer>
#include <QString>

namespace quillora {

// A check of a verification code running over one connection.
struct ActiveVerification
{
    QString id;
    QString connectionKey;
    QString peerId;      // of the peer's hello
    QString rowId;       // its row in the nearby-device list
    QString peerName;
    QString fingerprint; // the peer's key on this connection, when the check started
    VerificationExchange exchange;
    QElapsedTimer started;
};

} // namespace quillora
