#pragma once

#include "protocol/dnssd/DnssdOptions.h"

#include <QStringList>

class QSettings;

namespace quillora {

// Network settings a user keeps in the settings file, for machines where
// discovery must stay on some interfaces or the firewall opens one port:
//   DnssdResponder    = auto | system | embedded
//   NetworkInterfaces = eth0, wlan0
//   ListenPort        = 1..65535
// A value that makes no sense is skipped, with a line in *problems.
DnssdOptions loadNetworkSettings(QSettings &settings, QStringList *problems = nullptr);

} // namespace quillora
