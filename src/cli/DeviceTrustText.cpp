/*
 * Prints two lines per pinned device to standard output: name, id and trust state, then the
 * indented fingerprint in groups; an empty list prints nothing.
 */
#include "cli/DeviceTrustText.h"

#include "cli/TerminalText.h"
#include "strings/LocalizedStrings.h"

#include <QTextStream>

namespace quillora {

void printTrustedDevices(const QList<DeviceTrust> &devices)
{
    QTextStream out(stdout);
    for (const DeviceTrust &device : devices) {
        out << printableOnTerminal(device.name) << "  (" << printableOnTerminal(device.peerId) << ")  "
            << trustStateText(device.security, device.verified) << '\n'
            << "    " << groupedFingerprint(device.fingerprint) << '\n';
    }
}

} // namespace quillora
