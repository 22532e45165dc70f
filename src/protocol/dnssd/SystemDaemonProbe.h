#pragma once

#include "protocol/dnssd/NetworkInterfaces.h"

namespace quillora {

// Asks over the system D-Bus whether the system avahi-daemon can serve us.
// The bus is a socket in the file system, so a process in its own network
// namespace may reach a daemon that lives in another one and would
// advertise and browse on the wrong network: that daemon is Unsuitable.
class SystemDaemonProbe
{
public:
    enum class Verdict { Usable, NotRunning, Unsuitable };
    struct Result
    {
        Verdict verdict = Verdict::NotRunning;
        QString reason; // for the user; empty when Usable
    };

    // interfaces: the ones we would use; the daemon must see them under
    // the same index and name as we do.
    static Result check(const QList<LocalInterface> &interfaces);
};

} // namespace quillora
