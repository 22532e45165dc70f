/*
 * Maps the three mode names to DnssdOptions::Mode and back. Matching is exact and case-sensitive,
 * so "Auto" is refused, and a refused text leaves *mode untouched.
 */
#include "protocol/dnssd/DnssdOptions.h"

namespace quillora {

bool parseDnssdMode(const QString &text, DnssdOptions::Mode *mode)
{
    if (text == QLatin1String("auto"))
        *mode = DnssdOptions::Mode::Auto;
    else if (text == QLatin1String("system"))
        *mode = DnssdOptions::Mode::System;
    else if (text == QLatin1String("embedded"))
        *mode = DnssdOptions::Mode::Embedded;
    else
        return false;
    return true;
}

QString dnssdModeName(DnssdOptions::Mode mode)
{
    switch (mode) {
    case DnssdOptions::Mode::Auto:
        return QStringLiteral("auto");
    case DnssdOptions::Mode::System:
        return QStringLiteral("system");
    case DnssdOptions::Mode::Embedded:
        return QStringLiteral("embedded");
    }
    // Reached only with a value outside the enumerators, such as one made by a cast.
    return {};
}

} // namespace quillora
