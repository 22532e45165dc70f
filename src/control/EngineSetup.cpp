/*
 * Builds the engine's configuration from the user's defaults, the settings file and the command
 * line. The headless variant adds a check that a network interface is usable, and returns nothing
 * when there is none.
 */
#include "control/EngineSetup.h"

#include "protocol/dnssd/NetworkInterfaces.h"
#include "engine/NetworkSettings.h"
#include "strings/LocalizedStrings.h"

#include <QDir>
#include <QSettings>
#include <QTextStream>

namespace quillora {

EngineConfig userEngineConfig(const CommandLine &line)
{
    EngineConfig config = EngineConfig::forCurrentUser();
    config.displayName = line.name;
    QSettings settings(config.settingsPath, QSettings::IniFormat);
    // The command line's name wins over the stored one.
    if (config.displayName.isEmpty())
        config.displayName = settings.value(deviceNameSetting).toString().trimmed();
    const QString folder = settings.value(receiveFolderSetting).toString();
    // An empty or relative stored folder is ignored and the default stays; "/data/a/../b" becomes
    // "/data/b".
    if (QDir::isAbsolutePath(folder))
        config.receiveFolder = QDir::cleanPath(folder);
    config.requireEncryption = settings.value(requireEncryptionSetting, false).toBool();
    QStringList problems;
    // This replaces all of config.dnssd, so the preferred port has to be set afterwards. Problems
    // in the stored settings are printed but do not stop the start.
    config.dnssd = line.dnssdOptions(loadNetworkSettings(settings, &problems));
    // Without a port given, the one the firewall files open, when it is free.
    config.dnssd.preferredPort = DnssdOptions::defaultListenPort;
    for (const QString &problem : problems)
        QTextStream(stderr) << "quillora: " << problem << '\n';
    return config;
}

std::optional<EngineConfig> headlessEngineConfig(const CommandLine &line)
{
    QTextStream err(stderr);
    EngineConfig config = userEngineConfig(line);
    QString interfaceError;
    // The selection serves only as a test here; config keeps the requested interfaces as they
    // were.
    if (selectInterfaces(config.dnssd.interfaces, &interfaceError).isEmpty()) {
        err << "quillora: " << (interfaceError.isEmpty() ? localized(QStringLiteral("cli_no_usable_interface")) : interfaceError)
            << '\n';
        return std::nullopt;
    }
    return config;
}

} // namespace quillora
