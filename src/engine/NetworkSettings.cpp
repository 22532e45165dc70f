/*
 * Reads three optional keys into an options object that starts from its defaults. Each key is
 * handled on its own, so one bad value neither stops the others nor fails the call; mode and port
 * report theirs through a shared helper.
 */
#include "engine/NetworkSettings.h"

#include "strings/LocalizedStrings.h"

#include <QSettings>

namespace quillora {

DnssdOptions loadNetworkSettings(QSettings &settings, QStringList *problems)
{
    DnssdOptions options;
    auto complain = [&](const QString &key, const QString &text) {
        if (problems)
            problems->append(localizedFormat(QStringLiteral("setting_ignored_format"), key, text));
    };

    const QString responderKey = QStringLiteral("DnssdResponder");
    if (settings.contains(responderKey)
        && !parseDnssdMode(settings.value(responderKey).toString().trimmed(), &options.mode))
        complain(responderKey, localized(QStringLiteral("setting_responder_values")));

    // INI lists come back as a string list when written with commas.
    const QString interfacesKey = QStringLiteral("NetworkInterfaces");
    // An unset key gives an empty string, which splits into one empty name that the loop skips, so
    // no interface is added.
    const QVariant interfaces = settings.value(interfacesKey);
    const QStringList names = interfaces.typeId() == QMetaType::QStringList
                                  ? interfaces.toStringList()
                                  : interfaces.toString().split(QLatin1Char(','));
    for (const QString &name : names) {
        if (!name.trimmed().isEmpty())
            options.interfaces.append(name.trimmed());
    }

    const QString portKey = QStringLiteral("ListenPort");
    if (settings.contains(portKey)) {
        bool ok = false;
        const int port = settings.value(portKey).toString().trimmed().toInt(&ok);
        // "abc" fails the conversion and "70000" the range; either way the port keeps its default.
        // An empty value is reported too, since the key exists.
        if (ok && port >= 1 && port <= 65535)
            options.port = quint16(port);
        else
            complain(portKey, localized(QStringLiteral("setting_port_range")));
    }
    return options;
}

} // namespace quillora
