#include "control/CommandLine.h"

#include <algorithm>
#include <array>

namespace quillora {

namespace {

using Command = CommandLine::Command;

struct CommandRow
{
    Command command;
    const char *name;
    const char *leadingOperands;  // before the options in the synopsis
    const char *trailingOperands; // after them
    const char *help;             // pre-wrapped lines
};

// Every command, in the order --help lists them.
constexpr std::array commands{
    CommandRow{Command::Serve, "serve", "", "", "run the transfer service until interrupted"},
    CommandRow{Command::Peers, "peers", "", "", "list the nearby devices found within SECONDS (default 3)"},
    CommandRow{Command::Send, "send", "", "[FILE...]",
                "send files and/or a text to every connected device, or to\n"
                "PEER (id or name); waits up to SECONDS (default 10) for\n"
                "devices. Hands the work to a running Quillora if there is\n"
                "one. Exit 0: all delivered, 1: something failed, 3: no device.\n"
                "--choose-device (files only): the running desktop app asks\n"
                "for the device (\"Send with Quillora\" in a file manager)"},
    CommandRow{Command::Connect, "connect", "HOST[:PORT]", "",
                "connect to the device at this address (for networks where\n"
                "devices do not see each other); remembered from then on.\n"
                "PORT defaults to --port / ListenPort, else 47800. Exit 0: connected"},
    CommandRow{Command::Devices, "devices", "", "", "list the remembered devices, or forget one"},
    CommandRow{Command::Doctor, "doctor", "", "",
                "check why devices may not see each other, with a fix for\n"
                "each problem. Exit 0: nothing wrong found"},
    CommandRow{Command::Offers, "offers", "", "",
                "list the files offered to the running Quillora and waiting\n"
                "for an answer, a drop of many files as one batch"},
    CommandRow{Command::Accept, "accept", "", "ID...",
                "receive the offered files with these ids; a batch id\n"
                "receives every file of the batch"},
    CommandRow{Command::Reject, "reject", "", "ID...",
                "decline the offered files with these ids; a batch id\n"
                "declines every file of the batch"},
};

// Stores an option's value in the line; returns a message for the user when
// the value is not acceptable.
using Apply = QString (*)(CommandLine &line, const QString &value);

struct OptionRow
{
    const char *name;      // "--interface"
    const char *shortName; // "-h", or empty
    const char *valueName; // "NAME", or empty for a flag
    // The commands that take it (commandsOf); 0: every command, and none.
    unsigned commands;
    const char *help; // for options of every command; the others show in their commands' synopsis
    Apply apply;
};

constexpr unsigned commandsOf(std::initializer_list<Command> list)
{
    unsigned mask = 0;
    for (const Command command : list)
        mask |= 1U << unsigned(command);
    return mask;
}

constexpr unsigned everyCommand = 0;
// Before a command too, as it has always been accepted there.
constexpr unsigned commandsWithOutput = commandsOf({Command::Desktop, Command::Serve, Command::Peers, Command::Send,
                                                    Command::Connect, Command::Devices, Command::Doctor,
                                                    Command::Offers});

// Every option, in the order the synopses and --help list them.
const std::array optionRows{
    OptionRow{"--name", "", "NAME", commandsOf({Command::Serve}), "",
               [](CommandLine &line, const QString &value) {
                   line.name = value;
                   return value.trimmed().isEmpty() ? QStringLiteral("--name needs a device name") : QString();
               }},
    OptionRow{"--auto-accept", "", "", commandsOf({Command::Serve}), "",
               [](CommandLine &line, const QString &value) {
                   // Verified devices only, unless the user says any.
                   line.autoAccept = true;
                   line.autoAcceptAny = value == QLatin1String("any");
                   return value.isEmpty() || value == QLatin1String("any") || value == QLatin1String("verified")
                              ? QString()
                              : QStringLiteral("--auto-accept takes verified (the default) or any");
               }},
    OptionRow{"--to", "", "PEER", commandsOf({Command::Send}), "",
               [](CommandLine &line, const QString &value) {
                   line.sendTo = value;
                   return value.trimmed().isEmpty() ? QStringLiteral("--to needs a device id or name") : QString();
               }},
    OptionRow{"--wait", "", "SECONDS", commandsOf({Command::Peers, Command::Send}), "",
               [](CommandLine &line, const QString &value) {
                   bool ok = false;
                   line.waitSeconds = value.toDouble(&ok);
                   return !ok || line.waitSeconds < 0 || line.waitSeconds > 24 * 3600
                              ? QStringLiteral("--wait takes a number of seconds")
                              : QString();
               }},
    OptionRow{"--text", "", "TEXT", commandsOf({Command::Send}), "",
               [](CommandLine &line, const QString &value) {
                   if (value.trimmed().isEmpty())
                       return QStringLiteral("--text needs a text that is not blank");
                   line.text = value;
                   return QString();
               }},
    OptionRow{"--choose-device", "", "", commandsOf({Command::Send}), "",
               [](CommandLine &line, const QString &) {
                   line.chooseDevice = true;
                   return QString();
               }},
    OptionRow{"--forget", "", "ID", commandsOf({Command::Devices}), "",
               [](CommandLine &line, const QString &value) {
                   line.forget = value;
                   return value.trimmed().isEmpty() ? QStringLiteral("--forget needs a device id") : QString();
               }},
    OptionRow{"--json", "", "", commandsWithOutput, "",
               [](CommandLine &line, const QString &) {
                   line.json = true;
                   return QString();
               }},
    OptionRow{"--interface", "", "NAME", everyCommand, "use only this network interface (repeatable)",
               [](CommandLine &line, const QString &value) {
                   if (value.isEmpty())
                       return QStringLiteral("--interface needs an interface name");
                   line.interfaces.append(value);
                   return QString();
               }},
    OptionRow{"--dnssd", "", "MODE", everyCommand, "auto, system (the avahi-daemon) or embedded (default auto)",
               [](CommandLine &line, const QString &value) {
                   DnssdOptions::Mode mode;
                   if (!parseDnssdMode(value, &mode))
                       return QStringLiteral("--dnssd takes auto, system or embedded");
                   line.dnssdMode = mode;
                   return QString();
               }},
    OptionRow{"--port", "", "N", everyCommand, "listen on this TCP port instead of 47800 (or a free one when it is taken)",
               [](CommandLine &line, const QString &value) {
                   bool ok = false;
                   const uint port = value.toUInt(&ok);
                   if (!ok || port == 0 || port > 65535)
                       return QStringLiteral("--port takes a TCP port number from 1 to 65535");
                   line.port = quint16(port);
                   return QString();
               }},
    OptionRow{"--help", "-h", "", everyCommand, "show this help",
               [](CommandLine &line, const QString &) {
                   line.command = Command::Help;
                   return QString();
               }},
    OptionRow{"--version", "", "", everyCommand, "show the version",
               [](CommandLine &line, const QString &) {
                   line.command = Command::Version;
                   return QString();
               }},
};

bool takes(const OptionRow &option, Command command)
{
    return option.commands == everyCommand || (option.commands & commandsOf({command})) != 0;
}

const OptionRow *findOption(const QString &argument)
{
    for (const OptionRow &option : optionRows) {
        if (argument == QLatin1String(option.name) || (*option.shortName && argument == QLatin1String(option.shortName)))
            return &option;
    }
    return nullptr;
}

// "NAME" or "NAME (default …)" aligned at column 22, continued lines too.
void appendEntry(QString &text, const QString &head, const char *help)
{
    constexpr qsizetype column = 22;
    const QStringList lines = QString::fromUtf8(help).split(QLatin1Char('\n'));
    text += QStringLiteral("  ") + head;
    if (head.size() + 2 < column - 1)
        text += QString(column - 2 - head.size(), QLatin1Char(' '));
    else
        text += QLatin1Char('\n') + QString(column, QLatin1Char(' '));
    text += lines.join(QLatin1Char('\n') + QString(column, QLatin1Char(' '))) + QLatin1Char('\n');
}

QString optionSynopsis(const OptionRow &option)
{
    QString text = QString::fromUtf8(option.name);
    if (*option.valueName)
        text += QLatin1Char(' ') + QString::fromUtf8(option.valueName);
    return text;
}

} // namespace

QString CommandLine::usage()
{
    QString text = QStringLiteral("Usage: quillora [COMMAND] [OPTIONS]\n"
                                  "\n"
                                  "Moves files and short texts between nearby devices on the local network.\n"
                                  "Without a command, starts the desktop app.\n"
                                  "\n"
                                  "Commands:\n");
    for (const CommandRow &command : commands) {
        QStringList synopsis{QString::fromUtf8(command.name)};
        if (*command.leadingOperands)
            synopsis.append(QString::fromUtf8(command.leadingOperands));
        for (const OptionRow &option : optionRows) {
            if (option.commands != everyCommand && takes(option, command.command))
                synopsis.append(QLatin1Char('[') + optionSynopsis(option) + QLatin1Char(']'));
        }
        if (*command.trailingOperands)
            synopsis.append(QString::fromUtf8(command.trailingOperands));
        appendEntry(text, synopsis.join(QLatin1Char(' ')), command.help);
    }
    text += QStringLiteral("\nOptions for every command:\n");
    for (const OptionRow &option : optionRows) {
        if (option.commands != everyCommand)
            continue;
        const QString head = *option.shortName ? QString::fromUtf8(option.shortName) + QStringLiteral(", ")
                                                     + optionSynopsis(option)
                                               : optionSynopsis(option);
        appendEntry(text, head, option.help);
    }
    text += QStringLiteral("\n"
                           "The settings file ($XDG_CONFIG_HOME/quillora/quillora.conf) may hold the same\n"
                           "as NetworkInterfaces=eth0,wlan0  DnssdResponder=embedded  ListenPort=N.\n"
                           "See quillora(1).\n");
    return text;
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
        const QString &given = arguments.at(i);
        if (line.command == Command::Send && (optionsEnded || !given.startsWith(QLatin1Char('-')))) {
            line.files.append(given);
            continue;
        }
        if (line.command == Command::Send && given == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // --option=value, or --option value.
        QString name = given;
        std::optional<QString> inlineValue;
        if (given.startsWith(QLatin1String("--")) && given.contains(QLatin1Char('='))) {
            name = given.section(QLatin1Char('='), 0, 0);
            inlineValue = given.section(QLatin1Char('='), 1);
        }
        if (const OptionRow *option = findOption(name); option && takes(*option, line.command)) {
            QString value;
            if (*option->valueName) {
                // Missing, it is empty, and the option's message says what it should be.
                if (inlineValue)
                    value = *inlineValue;
                else if (i + 1 < arguments.size())
                    value = arguments.at(++i);
            } else if (inlineValue) {
                value = *inlineValue; // a flag's choice: --auto-accept=any
            }
            if (const QString problem = option->apply(line, value); !problem.isEmpty())
                return fail(problem);
            if (line.command == Command::Help || line.command == Command::Version)
                return line;
            waitGiven = waitGiven || name == QLatin1String("--wait");
            continue;
        }
        if (line.command == Command::Connect && line.address.isEmpty() && !given.startsWith(QLatin1Char('-'))) {
            line.address = given;
            continue;
        }
        if ((line.command == Command::Accept || line.command == Command::Reject)
            && !given.startsWith(QLatin1Char('-'))) {
            line.offerIds.append(given);
            continue;
        }
        if (commandSeen || given.startsWith(QLatin1Char('-')))
            return fail(QStringLiteral("unknown option \"%1\" (try --help)").arg(given));
        commandSeen = true;
        const auto command = std::find_if(commands.cbegin(), commands.cend(),
                                          [&](const CommandRow &row) { return given == QLatin1String(row.name); });
        if (command == commands.cend())
            return fail(QStringLiteral("unknown command \"%1\" (try --help)").arg(given));
        line.command = command->command;
    }
    if (line.command == Command::Send) {
        if (!waitGiven)
            line.waitSeconds = 10;
        if (line.files.isEmpty() && !line.text)
            return fail(QStringLiteral("send needs a file or --text (try --help)"));
        if (line.chooseDevice && (line.text || !line.sendTo.isEmpty() || line.files.isEmpty()))
            return fail(QStringLiteral("--choose-device takes files only, without --to or --text"));
    }
    if (line.command == Command::Connect && line.address.isEmpty())
        return fail(QStringLiteral("connect needs an address: HOST[:PORT] (try --help)"));
    if ((line.command == Command::Accept || line.command == Command::Reject) && line.offerIds.isEmpty())
        return fail(QStringLiteral("%1 needs the id of an offer or a batch (see quillora offers)")
                        .arg(line.command == Command::Accept ? QStringLiteral("accept") : QStringLiteral("reject")));
    return line;
}

} // namespace quillora
