#pragma once

#include "protocol/PeerEndpoint.h"

#include <QMetaType>
#include <QObject>
#include <QString>

namespace quillora {

namespace PeerConnectionStateNS {
Q_NAMESPACE
enum class PeerConnectionState {
    discovered, // seen, no connection
    connecting, // outgoing connection being opened
    connected,  // a connection for this peer exists
};
Q_ENUM_NS(PeerConnectionState)
} // namespace PeerConnectionStateNS
using PeerConnectionStateNS::PeerConnectionState;

QString peerConnectionStateName(PeerConnectionState state);

// How the link to a device is protected, as far as this side knows.
namespace PeerSecurityNS {
Q_NAMESPACE
enum class PeerSecurity {
    unknown,                   // no connection has said so yet
    notEncrypted,              // a plain link: a device that cannot encrypt
    encrypted,                 // an encrypted link, authenticated by its pinned key
    blockedKeyChanged,         // refused: it showed another key than the pinned one
    blockedEncryptionExpected, // refused: a pinned device came without encryption
};
Q_ENUM_NS(PeerSecurity)
} // namespace PeerSecurityNS
using PeerSecurityNS::PeerSecurity;

QString peerSecurityName(PeerSecurity security);

// One row of the nearby-device list.
struct PeerInfo
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(quillora::PeerConnectionState state MEMBER state CONSTANT)
    Q_PROPERTY(quillora::PeerSecurity security MEMBER security CONSTANT)
    Q_PROPERTY(bool verified MEMBER verified CONSTANT)
    Q_PROPERTY(bool autoAccept MEMBER autoAccept CONSTANT)
    Q_PROPERTY(QString fingerprint MEMBER fingerprint CONSTANT)
    Q_PROPERTY(bool claimsVerifiedName MEMBER claimsVerifiedName CONSTANT)
    Q_PROPERTY(bool notAnswering MEMBER notAnswering CONSTANT)
    Q_PROPERTY(QString notAnsweringReason MEMBER notAnsweringReason CONSTANT)

public:
    QString id; // service name, or the peer id of a peer that only connected to us
    QString name;
    PeerConnectionState state = PeerConnectionState::discovered;
    PeerSecurity security = PeerSecurity::unknown;
    bool verified = false;   // its pinned key was verified by this device's user
    bool autoAccept = false; // ... who accepts its files automatically
    QString fingerprint{};   // 64 lowercase hex digits of its pinned key; empty when none is known
    bool claimsVerifiedName = false; // an unverified device that uses a verified device's name
    // Found by discovery, but connections to it fail or time out; the
    // reason is for the user.
    bool notAnswering = false;
    QString notAnsweringReason = {}; // initialised, so that rows written as {id, name, state} stay valid

    bool operator==(const PeerInfo &) const = default;
};

// One visible peer service, keyed by its DNS-SD instance name.
struct DiscoveredService
{
    QString id;
    QString name;
    PeerEndpoint endpoint;

    bool operator==(const DiscoveredService &) const = default;
};

} // namespace quillora

Q_DECLARE_METATYPE(quillora::PeerInfo)
