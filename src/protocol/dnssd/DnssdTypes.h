#pragma once

#include "protocol/PeerEndpoint.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <optional>

namespace quillora {

inline constexpr char dnssdServiceType[] = "_quillora._tcp";

// Life of a browser or a listener. Waiting and failed carry an error text
// for the user in DnssdStatus::error.
enum class DnssdState {
    Setup,
    Ready,
    Waiting,   // temporarily unable (e.g. the mDNS daemon is gone); recovers by itself
    Failed,    // gave up; start again to retry
    Cancelled,
};

struct DnssdStatus
{
    DnssdState state = DnssdState::Setup;
    QString error;

    bool operator==(const DnssdStatus &) const = default;
};

using TxtMap = QMap<QString, QString>;

// One service of the browsed type, resolved. txt is absent when the
// service carries no TXT data.
struct DnssdBrowseResult
{
    PeerEndpoint endpoint;
    std::optional<TxtMap> txt;

    bool operator==(const DnssdBrowseResult &) const = default;

    // The device name a service advertises: its "peerName" TXT field, else
    // "displayName", else the service's instance name.
    QString deviceName() const;
};

QString dnssdStateName(DnssdState state);

} // namespace quillora

Q_DECLARE_METATYPE(quillora::DnssdStatus)
Q_DECLARE_METATYPE(quillora::DnssdBrowseResult)
