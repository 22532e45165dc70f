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

// One row of the nearby-device list.
struct PeerInfo
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(quillora::PeerConnectionState state MEMBER state CONSTANT)
    Q_PROPERTY(bool notAnswering MEMBER notAnswering CONSTANT)
    Q_PROPERTY(QString notAnsweringReason MEMBER notAnsweringReason CONSTANT)

public:
    QString id; // service name, or the peer id of a peer that only connected to us
    QString name;
    PeerConnectionState state = PeerConnectionState::discovered;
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
