#include "engine/PeerAddress.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

namespace quillora {
namespace {

// RFC 1123 host names (labels of letters, digits and hyphens), including
// mDNS names such as "laptop.local".
bool isHostName(const QString &host)
{
    static const QRegularExpression label(QStringLiteral("^(?!-)[A-Za-z0-9-]{1,63}(?<!-)$"));
    if (host.isEmpty() || host.size() > 253)
        return false;
    const QStringList labels = host.endsWith(QLatin1Char('.')) ? host.chopped(1).split(QLatin1Char('.'))
                                                               : host.split(QLatin1Char('.'));
    return std::all_of(labels.cbegin(), labels.cend(), [](const QString &part) { return label.match(part).hasMatch(); });
}

} // namespace

QString PeerAddress::toString() const
{
    const bool ipv6 = host.contains(QLatin1Char(':'));
    return (ipv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') + QString::number(port);
}

std::optional<PeerAddress> parsePeerAddress(const QString &input, quint16 defaultPort, QString *error)
{
    auto fail = [error](const QString &text) {
        *error = text;
        return std::nullopt;
    };
    const QString text = input.trimmed();
    if (text.isEmpty())
        return fail(QStringLiteral("no address given"));

    QString host;
    QString portText;
    bool hasPort = false;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(QStringLiteral("\"%1\": missing \"]\" after the IPv6 address").arg(text));
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return fail(QStringLiteral("\"%1\": expected \":PORT\" after \"]\"").arg(text));
            portText = rest.mid(1);
            hasPort = true;
        }
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return fail(QStringLiteral("\"%1\" is not an IPv6 address").arg(host));
    } else if (text.count(QLatin1Char(':')) > 1) {
        host = text; // a bare IPv6 address: no room for a port
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return fail(QStringLiteral("\"%1\" is not an address (write IPv6 as [ADDRESS]:PORT)").arg(text));
    } else {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        host = colon < 0 ? text : text.left(colon);
        if (colon >= 0) {
            portText = text.mid(colon + 1);
            hasPort = true;
        }
        if (QHostAddress(host).isNull() && !isHostName(host))
            return fail(QStringLiteral("\"%1\" is not a host name or address").arg(host));
    }

    PeerAddress address{host, defaultPort};
    if (hasPort) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return fail(QStringLiteral("\"%1\" is not a port number from 1 to 65535").arg(portText));
        address.port = quint16(port);
    }
    if (address.port == 0)
        return fail(QStringLiteral("\"%1\" needs a port: HOST:PORT").arg(text));
    return address;
}

} // namespace quillora
