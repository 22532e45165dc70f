#pragma once

#include <QStringList>

namespace quillora {

// How the DNS-SD layer finds its mDNS responder and where it may talk.
struct DnssdOptions
{
    enum class Mode {
        Auto,     // the system avahi-daemon when it serves our network namespace, else embedded
        System,   // only the system avahi-daemon (over the system D-Bus)
        Embedded, // an mDNS stack inside this process
    };

    Mode mode = Mode::Auto;
    // Restricts advertising, browsing and listening to these interfaces.
    // Empty: every usable interface.
    QStringList interfaces;
    // Fixed TCP port of the listener; 0 tries preferredPort, else picks a free one.
    quint16 port = 0;
    // Tried first when port is 0; taken (or 0) gives a free one.
    quint16 preferredPort = 0;
    // The port the firewall files open, preferred by the programs users run.
    static constexpr quint16 defaultListenPort = 47800;
};

// "auto", "system", "embedded"; parseDnssdMode returns false for anything else.
bool parseDnssdMode(const QString &text, DnssdOptions::Mode *mode);
QString dnssdModeName(DnssdOptions::Mode mode);

} // namespace quillora
