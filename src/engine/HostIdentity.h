#pragma once

#include <QString>

class QSettings;

namespace quillora {

// Where the settings keep the name the user gave this device (empty: the
// computer's name).
inline const QString displayNameSettingKey = QStringLiteral("device/name");

// The name this computer shows to peers: the pretty host name (hostnamed, or
// PRETTY_HOSTNAME in /etc/machine-info), else the host name, else "Linux".
QString computerName();

// Reads PRETTY_HOSTNAME from the text of a machine-info file.
QString prettyHostNameFromMachineInfo(const QByteArray &machineInfo);

// The four-character suffix that tells apart machines of the same name,
// kept in the settings under "QuilloraServiceSuffix"; a stored value of any
// other length is replaced by a fresh one.
QString loadServiceSuffix(QSettings &settings);

} // namespace quillora
