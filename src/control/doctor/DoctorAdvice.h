#pragma once

#include "control/doctor/DoctorChecks.h"

#include <QString>

#include <optional>

namespace quillora {

// What `quillora doctor` says about what it found, apart from finding it:
// pure functions of their inputs.
namespace DoctorAdvice {

// The port whose filtering the firewall check looks at: the one the
// running instance says it listens on (it falls back to a free one when the
// default is taken at its start); without an instance, or one not
// listening yet, the fixed port of the settings or else the default.
quint16 portToCheck(quint16 fixedPort, quint16 defaultPort, std::optional<quint16> instancePort);

// The packet filter's rules could not be read (most often: not root):
// say so once, and how to look at them.
DoctorFinding firewallUnreadable(quint16 listenPort);

// How a visible device's listening port took a connection.
enum class PortAnswer {
    answered, // connected
    refused,  // nothing listens there (a reset)
    noAnswer, // no answer at all: dropped on the way, most often by its firewall
};

// A device seen over mDNS, and how its port answered at `where` (host:port).
DoctorFinding visibleDevice(const QString &label, const QString &where, quint16 port, PortAnswer answer);

// What to do when this device's own service is not seen: nothing about
// avahi-daemon when there is no network or the embedded responder is used.
QString ownServiceFix(bool networkUsable, bool embeddedResponder);

} // namespace DoctorAdvice
} // namespace quillora
