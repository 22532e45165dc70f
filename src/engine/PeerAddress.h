#pragma once

#include <QString>

#include <optional>

namespace quillora {

// A device's address as a user types it: "host", "host:port", "192.0.2.5:4000",
// "[fe80::1%eth0]:4000", or a bare IPv6 address ("fe80::1%eth0"). Without a
// port, defaultPort is used; 0 there means the port is required.
struct PeerAddress
{
    QString host; // a name, or an address (IPv6 without brackets, with its interface)
    quint16 port = 0;

    QString toString() const;
    bool operator==(const PeerAddress &) const = default;
};

// Nothing, with *error set to one line for the user, for text that is no address.
std::optional<PeerAddress> parsePeerAddress(const QString &text, quint16 defaultPort, QString *error);

} // namespace quillora
