#include "control/CommandLine.h"

namespace quillora {

QString CommandLine::usage()
{
    return QStringLiteral(
        "Usage: quillora [COMMAND] [OPTIONS]\n"
        "\n"
        "Moves files and short texts between nearby devices on the local network.\n"
        "Without a command, starts the desktop app.\n"
        "\n"
        "Commands:\n"
        "  serve [--name NAME] [--auto-accept] [--json]\n"
        "                      run the transfer service until interrupted\n"
        "  peers [--wait SECONDS] [--json]\n"
        "                      list the nearby devices found within SECONDS (default 3)\n"
        "  send [--to PEER] [--wait SECONDS] [--text TEXT] [FILE...]\n"
        "                      send files and/or a text to every connected device, or to\n"
        "                      PEER (id or name); waits up to SECONDS (default 10) for\n"
        "                      devices. Hands the work to a running Quillora if there is\n"
        "                      one. Exit 0: all delivered, 1: something failed, 3: no device\n"
        "  connect HOST[:PORT] [--json]\n"
        "                      connect to the device at this address (for networks where\n"
        "                      devices do not see each other); remembered from then on.\n"
        "                      PORT defaults to --port / ListenPort. Exit 0: connected\n"
        "  devices [--forget ID] [--json]\n"
        "                      list the remembered devices, or forget one\n"
        "  doctor [--json]     check why devices may not see each other, with a fix for\n"
        "                      each problem. Exit 0: nothing wrong found\n"
        "\n"
        "Options for every command:\n"
        "  --interface NAME    use only this network interface (repeatable)\n"
        "  --dnssd MODE        auto, system (the avahi-daemon) or embedded (default auto)\n"
        "  --port N            listen on this TCP port instead of a free one\n"
        "  -h, --help          show this help\n"
        "  --version           show the version\n"
        "\n"
        "The settings file ($XDG_CONFIG_HOME/quillora/quillora.conf) may hold the same\n"
        "as NetworkInterfaces=eth0,wlan0  DnssdResponder=embedded  ListenPort=N.\n"
        "See quillora(1).\n");
}

DnssdOptions CommandLine::dnssdOptions(const DnssdOptions &fromSettings) const
{
    DnssdOptions options = fromSettings;
    if (dnssdMode)
        options.mode = *dnssdMode;
    if (!interfaces.isEmpty())
        options.interfaces = interfaces;
    if (port)
        options.port = *port;
    return options;
}

std::optional<CommandLine> parseCommandLine(const QStringList &arguments, QString *error)
{
    CommandLine line;
    bool commandSeen = false;
    bool waitGiven = false;
    bool optionsEnded = false; // after "--" every argument of send is a file
    auto fail = [error](const QString &text) {
        *error = text;
        return std::nullopt;
    };

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        QString inlineValue;
        bool hasInlineValue = false;
        if (argument.startsWith(QLatin1String("--")) && argument.contains(QLatin1Char('='))) {
            inlineValue = argument.section(QLatin1Char('='), 1);
            argument = argument.section(QLatin1Char('='), 0, 0);
            hasInlineValue = true;
        }
        auto value = [&](QString *out) {
            if (hasInlineValue) {
                *out = inlineValue;
                return true;
            }
            if (i + 1 >= arguments.size())
                return false;
            *out = arguments.at(++i);
            return true;
        };

        QString text;
        if (line.command == CommandLine::Command::Send && (optionsEnded || !arguments.at(i).startsWith(QLatin1Char('-')))) {
            line.files.append(arguments.at(i));
        } else if (line.command == CommandLine::Command::Send && arguments.at(i) == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            line.command = CommandLine::Command::Help;
            return line;
        } else if (argument == QLatin1String("--version")) {
            line.command = CommandLine::Command::Version;
            return line;
        } else if (argument == QLatin1String("--interface")) {
            if (!value(&text) || text.isEmpty())
                return fail(QStringLiteral("--interface needs an interface name"));
            line.interfaces.append(text);
        } else if (argument == QLatin1String("--dnssd")) {
            DnssdOptions::Mode mode;
            if (!value(&text) || !parseDnssdMode(text, &mode))
                return fail(QStringLiteral("--dnssd takes auto, system or embedded"));
            line.dnssdMode = mode;
        } else if (argument == QLatin1String("--port")) {
            bool ok = false;
            const uint port = value(&text) ? text.toUInt(&ok) : 0;
            if (!ok || port == 0 || port > 65535)
                return fail(QStringLiteral("--port takes a TCP port number from 1 to 65535"));
            line.port = quint16(port);
        } else if (argument == QLatin1String("--json")) {
            line.json = true;
        } else if (argument == QLatin1String("--auto-accept") && line.command == CommandLine::Command::Serve) {
            line.autoAccept = true;
        } else if (argument == QLatin1String("--name") && line.command == CommandLine::Command::Serve) {
            if (!value(&line.name) || line.name.trimmed().isEmpty())
                return fail(QStringLiteral("--name needs a device name"));
        } else if (argument == QLatin1String("--to") && line.command == CommandLine::Command::Send) {
            if (!value(&line.sendTo) || line.sendTo.trimmed().isEmpty())
                return fail(QStringLiteral("--to needs a device id or name"));
        } else if (argument == QLatin1String("--text") && line.command == CommandLine::Command::Send) {
            if (!value(&text) || text.trimmed().isEmpty())
                return fail(QStringLiteral("--text needs a text that is not blank"));
            line.text = text;
        } else if (argument == QLatin1String("--forget") && line.command == CommandLine::Command::Devices) {
            if (!value(&line.forget) || line.forget.trimmed().isEmpty())
                return fail(QStringLiteral("--forget needs a device id"));
        } else if (line.command == CommandLine::Command::Connect && line.address.isEmpty()
                   && !argument.startsWith(QLatin1Char('-'))) {
            line.address = arguments.at(i);
        } else if (argument == QLatin1String("--wait")
                   && (line.command == CommandLine::Command::Peers || line.command == CommandLine::Command::Send)) {
            waitGiven = true;
            bool ok = false;
            line.waitSeconds = value(&text) ? text.toDouble(&ok) : 0;
            if (!ok || line.waitSeconds < 0 || line.waitSeconds > 24 * 3600)
                return fail(QStringLiteral("--wait takes a number of seconds"));
        } else if (!commandSeen && !argument.startsWith(QLatin1Char('-'))) {
            commandSeen = true;
            if (argument == QLatin1String("serve"))
                line.command = CommandLine::Command::Serve;
            else if (argument == QLatin1String("peers"))
                line.command = CommandLine::Command::Peers;
            else if (argument == QLatin1String("send"))
                line.command = CommandLine::Command::Send;
            else if (argument == QLatin1String("connect"))
                line.command = CommandLine::Command::Connect;
            else if (argument == QLatin1String("devices"))
                line.command = CommandLine::Command::Devices;
            else if (argument == QLatin1String("doctor"))
                line.command = CommandLine::Command::Doctor;
            else
                return fail(QStringLiteral("unknown command \"%1\" (try --help)").arg(argument));
        } else {
            return fail(QStringLiteral("unknown option \"%1\" (try --help)").arg(arguments.at(i)));
        }
    }
    if (line.command == CommandLine::Command::Send) {
        if (!waitGiven)
            line.waitSeconds = 10;
        if (line.files.isEmpty() && !line.text)
            return fail(QStringLiteral("send needs a file or --text (try --help)"));
    }
    if (line.command == CommandLine::Command::Connect && line.address.isEmpty())
        return fail(QStringLiteral("connect needs an address: HOST[:PORT] (try --help)"));
    return line;
}

} // namespace quillora
