/*
 * Picks the name to show for a service and gives each state a fixed lowercase name.
 */
#include "protocol/dnssd/DnssdTypes.h"

namespace quillora {

QString DnssdBrowseResult::deviceName() const
{
    if (txt) {
        // The presence of the key decides, not its content: a peerName field with an empty value
        // is returned as it is, without a look at displayName.
        if (const auto name = txt->constFind(QStringLiteral("peerName")); name != txt->cend())
            return *name;
        if (const auto name = txt->constFind(QStringLiteral("displayName")); name != txt->cend())
            return *name;
    }
    return endpoint.serviceName;
}

QString dnssdStateName(DnssdState state)
{
    switch (state) {
    case DnssdState::Setup:
        return QStringLiteral("setup");
    case DnssdState::Ready:
        return QStringLiteral("ready");
    case DnssdState::Waiting:
        return QStringLiteral("waiting");
    case DnssdState::Failed:
        return QStringLiteral("failed");
    case DnssdState::Cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

} // namespace quillora
