#include "protocol/dnssd/DnssdTypes.h"

namespace quillora {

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
