/*
 * Works out from text and numbers alone which interface carries the default route and whether an
 * interface is a tunnel; nothing is read from the system here.
 */
#include "control/doctor/DefaultRoute.h"

#include <QRegularExpression>
#include <QStringList>

#include <limits>

namespace quillora {

QString defaultRouteInterface(const QString &procNetRoute)
{
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    QString best;
    long bestMetric = std::numeric_limits<long>::max();
    const QStringList lines = procNetRoute.split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.size() < 8)
            continue;
        bool flagsOk = false, metricOk = false;
        // The flags are hexadecimal: 0003 has bit 0x1 set, which marks the route as up.
        const uint flags = fields.at(3).toUInt(&flagsOk, 16);
        const long metric = fields.at(6).toLong(&metricOk);
        const bool up = flagsOk && (flags & 0x1);
        // Only a zero destination together with a zero mask matches every address; a zero
        // destination with a longer mask covers just part of them.
        if (!up || !metricOk || fields.at(1) != QLatin1String("00000000") || fields.at(7) != QLatin1String("00000000"))
            continue;
        // Strictly lower, so the first of two equal metrics stays: with 600, 100, 100 the second
        // route wins.
        if (metric < bestMetric) {
            bestMetric = metric;
            best = fields.at(0);
        }
    }
    return best;
}

bool isTunnelInterface(const QString &name, int linkType)
{
    // ARPHRD_PPP 512, ARPHRD_TUNNEL 768, ARPHRD_TUNNEL6 769, ARPHRD_SIT 776,
    // ARPHRD_IPGRE 778, ARPHRD_NONE 65534 (tun, WireGuard).
    static const int tunnelTypes[] = {512, 768, 769, 776, 778, 823, 65534};
    for (const int type : tunnelTypes) {
        if (linkType == type)
            return true;
    }
    // Names are tried too because the type alone can miss a tunnel: a tap device has the Ethernet
    // type.
    static const char *const prefixes[] = {"tun", "tap", "wg", "ppp", "vpn", "ipsec", "tailscale", "zt", "nordlynx"};
    for (const char *prefix : prefixes) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

} // namespace quillora
