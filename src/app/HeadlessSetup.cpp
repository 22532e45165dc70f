/*
 * Builds the engine configuration in layers: the user's defaults, then the stored network
 * settings, then the options of the command line.
 */
#include "HeadlessSetup.h"

#include "NetworkInterfaces.h"
#include "NetworkSettings.h"

#include <QSettings>
#include <QTextStream>

namespace quillora {

std::optional<EngineConfig> headlessEngineConfig(const CommandLine &line)
{
    QTextStream err(stderr);
    EngineConfig config = EngineConfig::forCurrentUser();
    config.displayName = line.name;

    QSettings settings(config.settingsPath, QSettings::IniFormat);
    QStringList problems;
    config.dnssd = line.dnssdOptions(loadNetworkSettings(settings, &problems));
    // Problems in the settings are only reported; the run goes on.
    for (const QString &problem : problems)
        err << "quillora: " << problem << '\n';

    QString interfaceError;
    // The selection can be empty without an error text; the general message is used then.
    if (selectInterfaces(config.dnssd.interfaces, &interfaceError).isEmpty()) {
        err << "quillora: " << (interfaceError.isEmpty() ? QStringLiteral("no usable network interface") : interfaceError)
            << '\n';
        return std::nullopt;
    }
    return config;
}

} // namespace quillora
