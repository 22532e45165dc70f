/*
 * Turns an address typed by a user into a host and port, and back into text. Parsing picks one of
 * three forms by the leading bracket and the number of colons, checks the host by that form's
 * rule, then settles the port in one place for all forms. The first failed check ends the parse
 * with a localized message.
 */
#include "engine/PeerAddress.h"

#include "strings/LocalizedStrings.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

namespace quillora {
namespace {

// RFC 1123 host names (labels of letters, digits and hyphens), including
// mDNS names such as "laptop.local".
bool isHostName(const QString &host)
{
    // The lookarounds refuse a hyphen at either end, so "my-pc" passes and "-pc" does not; an
    // empty label fails too, which rules out "a..b".
    static const QRegularExpression label(QStringLiteral("^(?!-)[A-Za-z0-9-]{1,63}(?<!-)$"));
    if (host.isEmpty() || host.size() > 253)
        return false;
    // One trailing dot, as in "laptop.local.", is dropped first, since splitting would otherwise
    // leave an empty last label that fails.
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
    // Writes through error unchecked, so callers must pass a valid pointer; a successful parse
    // leaves *error untouched.
    auto fail = [error](const QString &text) {
        *error = text;
        return std::nullopt;
    };
    const QString text = input.trimmed();
    if (text.isEmpty())
        return fail(localized(QStringLiteral("address_missing")));

    QString host;
    QString portText;
    bool hasPort = false;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(localizedFormat(QStringLiteral("address_ipv6_unclosed_format"), text));
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return fail(localizedFormat(QStringLiteral("address_ipv6_port_expected_format"), text));
            portText = rest.mid(1);
            hasPort = true;
        }
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return fail(localizedFormat(QStringLiteral("address_not_ipv6_format"), host));
    } else if (text.count(QLatin1Char(':')) > 1) {
        // "fe80::1:4000" is therefore one address ending in 4000, used with defaultPort.
        host = text; // a bare IPv6 address: no room for a port
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
            return fail(localizedFormat(QStringLiteral("address_not_address_format"), text));
    } else {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        host = colon < 0 ? text : text.left(colon);
        if (colon >= 0) {
            portText = text.mid(colon + 1);
            // Set even when nothing follows the colon, so "host:" fails below as a bad port
            // instead of silently getting defaultPort.
            hasPort = true;
        }
        if (QHostAddress(host).isNull() && !isHostName(host))
            return fail(localizedFormat(QStringLiteral("address_not_host_format"), host));
    }

    PeerAddress address{host, defaultPort};
    if (hasPort) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return fail(localizedFormat(QStringLiteral("address_bad_port_format"), portText));
        address.port = quint16(port);
    }
    // Still 0 only when no port was typed and defaultPort is 0.
    if (address.port == 0)
        return fail(localizedFormat(QStringLiteral("address_needs_port_format"), text));
    return address;
}

} // namespace quillora
