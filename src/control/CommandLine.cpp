/*
 * Turns the program's arguments into a CommandLine and builds the --help text, both from the same
 * two tables. parseCommandLine walks the arguments once, left to right: an option is looked up by
 * name, checked against the command seen so far and stored by its row's apply function, while bare
 * words become the command or its operands. Because the current command decides what is accepted,
 * an option of one command has to follow that command. Defaults and checks that depend on several
 * arguments wait until the walk is over. usage() reads the tables again and wraps the translated
 * help to the terminal's width.
 */
#include "control/CommandLine.h"

#include "strings/LocalizedStrings.h"

#include <algorithm>
#include <array>

namespace quillora {

namespace {

using Command = CommandLine::Command;

// One command as both the parser and the help see it: parseCommandLine matches name exactly, while
// the operand strings serve the synopsis alone. How many operands a command really takes is
// decided in parseCommandLine, so a change there needs the matching change here.
struct CommandRow
{
    Command command;
    const char *name;
    const char *leadingOperands;  // before the options in the synopsis
    const char *trailingOperands; // after them
    const char *help;             // its key in the string table: pre-wrapped lines
};

// Every command, in the order --help lists them.
constexpr std::array commands{
    CommandRow{Command::Serve, "serve", "", "", "cli_help_serve"},
    CommandRow{Command::Peers, "peers", "", "", "cli_help_peers"},
    CommandRow{Command::Send, "send", "", "[FILE...]",
                "cli_help_send"},
    CommandRow{Command::Connect, "connect", "HOST[:PORT]", "",
                "cli_help_connect"},
    CommandRow{Command::Devices, "devices", "", "", "cli_help_devices"},
    CommandRow{Command::Doctor, "doctor", "", "",
                "cli_help_doctor"},
    CommandRow{Command::Offers, "offers", "", "",
                "cli_help_offers"},
    CommandRow{Command::Accept, "accept", "", "ID...",
                "cli_help_accept"},
    CommandRow{Command::Reject, "reject", "", "ID...",
                "cli_help_reject"},
    CommandRow{Command::Verify, "verify", "", "[PEER]", "cli_help_verify"},
    CommandRow{Command::Identity, "identity", "", "", "cli_help_identity"},
};

// Stores an option's value in the line; returns a message for the user when
// the value is not acceptable.
using Apply = QString (*)(CommandLine &line, const QString &value);

// One option. A non-empty valueName does more than document: it makes the parser take the next
// argument as the value when none was given with "=".
struct OptionRow
{
    const char *name;      // "--interface"
    const char *shortName; // "-h", or empty
    const char *valueName; // "NAME", or empty for a flag
    // The commands that take it (commandsOf); 0: every command, and none.
    unsigned commands;
    const char *help; // key of the help of an option of every command; the others show in their commands' synopsis
    Apply apply;
};

// Packs commands into a bit mask, one bit per enumerator position: Peers is 2 and Send is 3, so
// the two together give 4 | 8 = 12. The enumerators have to stay fewer than the bits of an
// unsigned.
constexpr unsigned commandsOf(std::initializer_list<Command> list)
{
    unsigned mask = 0;
    for (const Command command : list)
        mask |= 1U << unsigned(command);
    return mask;
}

// Zero is free for this meaning because a list naming at least one command sets at least one bit,
// even for Desktop, whose position is 0 and whose mask is 1.
constexpr unsigned everyCommand = 0;
// Before a command too, as it has always been accepted there.
constexpr unsigned commandsWithOutput = commandsOf({Command::Desktop, Command::Serve, Command::Peers, Command::Send,
                                                    Command::Connect, Command::Devices, Command::Doctor,
                                                    Command::Offers, Command::Verify, Command::Identity});

// Every option, in the order the synopses and --help list them.
const std::array optionRows{
    OptionRow{"--name", "", "NAME", commandsOf({Command::Serve}), "",
               [](CommandLine &line, const QString &value) {
                   line.name = value;
                   return value.trimmed().isEmpty() ? localized(QStringLiteral("cli_option_name_needed")) : QString();
               }},
    OptionRow{"--auto-accept", "", "", commandsOf({Command::Serve}), "",
               [](CommandLine &line, const QString &value) {
                   // Verified devices only, unless the user says any.
                   line.autoAccept = true;
                   // As a flag this option never takes the following argument, so the choice has
                   // to be joined with "=": in "serve --auto-accept any" the word "any" is a
                   // surplus argument and parsing fails.
                   line.autoAcceptAny = value == QLatin1String("any");
                   return value.isEmpty() || value == QLatin1String("any") || value == QLatin1String("verified")
                              ? QString()
                              : localized(QStringLiteral("cli_option_auto_accept_value"));
               }},
    OptionRow{"--to", "", "PEER", commandsOf({Command::Send}), "",
               [](CommandLine &line, const QString &value) {
                   // The value is stored before it is checked, and untrimmed. A blank one does no
                   // harm, since parseCommandLine drops the whole line when a message comes back.
                   line.sendTo = value;
                   return value.trimmed().isEmpty() ? localized(QStringLiteral("cli_option_to_needed")) : QString();
               }},
    OptionRow{"--answer", "", "", commandsOf({Command::Verify}), "",
               [](CommandLine &line, const QString &) {
                   line.answerVerification = true;
                   return QString();
               }},
    OptionRow{"--reset", "", "", commandsOf({Command::Identity}), "",
               [](CommandLine &line, const QString &) {
                   line.resetIdentity = true;
                   return QString();
               }},
    OptionRow{"--yes", "", "", commandsOf({Command::Identity}), "",
               [](CommandLine &line, const QString &) {
                   line.assumeYes = true;
                   return QString();
               }},
    OptionRow{"--wait", "", "SECONDS", commandsOf({Command::Peers, Command::Send, Command::Verify}), "",
               [](CommandLine &line, const QString &value) {
                   bool ok = false;
                   // Fractions such as 2.5 are accepted, and so is 0; 86401 is more than a day and
                   // refused. Verify has a lower limit, applied once all arguments are read.
                   line.waitSeconds = value.toDouble(&ok);
                   return !ok || line.waitSeconds < 0 || line.waitSeconds > 24 * 3600
                              ? localized(QStringLiteral("cli_option_wait_seconds"))
                              : QString();
               }},
    OptionRow{"--text", "", "TEXT", commandsOf({Command::Send}), "",
               [](CommandLine &line, const QString &value) {
                   if (value.trimmed().isEmpty())
                       return localized(QStringLiteral("cli_option_text_blank"));
                   // Kept exactly as typed, with its spaces and line breaks; trimming serves the
                   // blank test only. Setting the optional is also what later tells send that it
                   // has something to send without files.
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
                   return value.trimmed().isEmpty() ? localized(QStringLiteral("cli_option_forget_needed")) : QString();
               }},
    OptionRow{"--json", "", "", commandsWithOutput, "",
               [](CommandLine &line, const QString &) {
                   line.json = true;
                   return QString();
               }},
    OptionRow{"--interface", "", "NAME", everyCommand, "cli_help_option_interface",
               [](CommandLine &line, const QString &value) {
                   if (value.isEmpty())
                       return localized(QStringLiteral("cli_option_interface_needed"));
                   // Appends, so the option can be repeated to name several interfaces.
                   line.interfaces.append(value);
                   return QString();
               }},
    OptionRow{"--dnssd", "", "MODE", everyCommand, "cli_help_option_dnssd",
               [](CommandLine &line, const QString &value) {
                   DnssdOptions::Mode mode;
                   if (!parseDnssdMode(value, &mode))
                       return localized(QStringLiteral("cli_option_dnssd_mode"));
                   line.dnssdMode = mode;
                   return QString();
               }},
    OptionRow{"--port", "", "N", everyCommand, "cli_help_option_port",
               [](CommandLine &line, const QString &value) {
                   bool ok = false;
                   const uint port = value.toUInt(&ok);
                   // The range is tested on the wide integer, before the cast: 65536 would become
                   // 0 as a quint16.
                   if (!ok || port == 0 || port > 65535)
                       return localized(QStringLiteral("cli_option_port_range"));
                   line.port = quint16(port);
                   return QString();
               }},
    OptionRow{"--help", "-h", "", everyCommand, "cli_help_option_help",
               [](CommandLine &line, const QString &) {
                   // Replaces whatever command was given, and parseCommandLine returns as soon as
                   // it sees this, so "send --help" works although send has no files.
                   line.command = Command::Help;
                   return QString();
               }},
    OptionRow{"--version", "", "", everyCommand, "cli_help_option_version",
               [](CommandLine &line, const QString &) {
                   line.command = Command::Version;
                   return QString();
               }},
};

// Tells whether an option may appear while this command is the current one; before any command is
// read that is Desktop.
bool takes(const OptionRow &option, Command command)
{
    return option.commands == everyCommand || (option.commands & commandsOf({command})) != 0;
}

// Looks for an exact long or short name; abbreviations don't match. The result points into the
// table, so it stays valid while the program runs; null means no such option.
const OptionRow *findOption(const QString &argument)
{
    for (const OptionRow &option : optionRows) {
        // The short name is compared only where there is one. Otherwise an empty argument would
        // equal the empty short name of the first row that has none.
        if (argument == QLatin1String(option.name) || (*option.shortName && argument == QLatin1String(option.shortName)))
            return &option;
    }
    return nullptr;
}

constexpr qsizetype terminalWidth = 80;

// Columns a text takes on a terminal: Chinese, Japanese and Korean
// characters take two.
qsizetype displayWidth(const QString &text)
{
    // Counts UTF-16 units, not characters. A character outside the basic plane is two surrogates,
    // neither in the wide ranges, so it counts 1 + 1 = 2. "日本 a" gives 2 + 2 + 1 + 1 = 6.
    qsizetype width = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3)
                          || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFF60) || (u >= 0xFFE0 && u <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

// A translation's lines, broken again at spaces where they are wider than
// the room there is (translators wrap as well as they can guess).
QStringList wrapped(const QString &text, qsizetype room)
{
    QStringList out;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        QString current;
        for (const QString &word : line.split(QLatin1Char(' '))) {
            // The 1 is the space that would join the word. With room for 10 columns, "send files
            // now" breaks after "files": 4 + 1 + 5 is exactly 10 and fits, 10 + 1 + 3 is 14 and
            // does not. A word wider than the room is not cut but gets a line to itself.
            if (!current.isEmpty() && displayWidth(current) + 1 + displayWidth(word) > room) {
                // Runs of spaces split into empty words, which put their spaces back onto the
                // line; those left at a break are removed here.
                while (current.endsWith(QLatin1Char(' ')))
                    current.chop(1);
                out.append(current);
                current = word;
            } else {
                current += (current.isEmpty() ? QString() : QStringLiteral(" ")) + word;
            }
        }
        // The rest of each source line is added even when empty, so blank lines in a translation
        // survive and the translator's own line breaks are kept.
        out.append(current);
    }
    return out;
}

// "NAME" or "NAME (default …)" aligned at column 22, continued lines too.
void appendEntry(QString &text, const QString &head, const char *helpKey)
{
    // A head of up to 18 characters shares its line with the help: "--interface NAME" has 16, so 2
    // + 16 + 4 spaces reach column 22. From 19 on, fewer than two spaces would separate them, and
    // the help starts on the next line instead.
    constexpr qsizetype column = 22;
    const QStringList lines = wrapped(localized(QString::fromUtf8(helpKey)), terminalWidth - column);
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

// Builds the whole help text: usage line, about text, one entry per command, the options common to
// every command, and the note on settings. Entries follow the order of the tables.
QString CommandLine::usage()
{
    QString text = localized(QStringLiteral("cli_help_usage")) + QStringLiteral("\n\n")
                   + wrapped(localized(QStringLiteral("cli_help_about")), terminalWidth).join(u'\n')
                   + QStringLiteral("\n\n")
                   + localized(QStringLiteral("cli_help_commands")) + QLatin1Char('\n');
    for (const CommandRow &command : commands) {
        QStringList synopsis{QString::fromUtf8(command.name)};
        if (*command.leadingOperands)
            synopsis.append(QString::fromUtf8(command.leadingOperands));
        for (const OptionRow &option : optionRows) {
            // Options that every command takes would swell each synopsis, so they are left for the
            // section below. For verify this yields "verify [--answer] [--wait SECONDS] [--json]
            // [PEER]".
            if (option.commands != everyCommand && takes(option, command.command))
                synopsis.append(QLatin1Char('[') + optionSynopsis(option) + QLatin1Char(']'));
        }
        if (*command.trailingOperands)
            synopsis.append(QString::fromUtf8(command.trailingOperands));
        appendEntry(text, synopsis.join(QLatin1Char(' ')), command.help);
    }
    text += QLatin1Char('\n') + localized(QStringLiteral("cli_help_common_options")) + QLatin1Char('\n');
    for (const OptionRow &option : optionRows) {
        if (option.commands != everyCommand)
            continue;
        const QString head = *option.shortName ? QString::fromUtf8(option.shortName) + QStringLiteral(", ")
                                                     + optionSynopsis(option)
                                               : optionSynopsis(option);
        appendEntry(text, head, option.help);
    }
    text += QLatin1Char('\n') + wrapped(localized(QStringLiteral("cli_help_settings")), terminalWidth).join(u'\n')
            + QLatin1Char('\n');
    return text;
}

// Lays the command line over the settings field by field; what was not given keeps the settings'
// value. Interfaces given here replace the settings' list rather than adding to it.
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

// Expects error to be a valid pointer, since a failure writes through it; on success it is left
// untouched. Parsing stops at the first bad argument, so one message is reported even when several
// are wrong.
std::optional<CommandLine> parseCommandLine(const QStringList &arguments, QString *error)
{
    CommandLine line;
    bool commandSeen = false;
    // Needed because the wait's default depends on the command: the stored number alone can't tell
    // an explicit "--wait 3" from the 3 the struct starts with.
    bool waitGiven = false;
    bool optionsEnded = false; // after "--" every argument of send is a file
    auto fail = [error](const QString &text) {
        *error = text;
        return std::nullopt;
    };

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &given = arguments.at(i);
        // Comes before the option and command lookups, so after send a bare word is a file even if
        // it is called "peers". A file whose name starts with a dash has to follow "--".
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
        // Splits at the first "=" only, so "--text=a=b" gives the value "a=b". Arguments with a
        // single dash are not split.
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
            // Returns before the remaining arguments are read and before the closing checks, which
            // would otherwise demand files, an address or ids.
            if (line.command == Command::Help || line.command == Command::Version)
                return line;
            // Compares the split name, not the argument as given, so "--wait=5" counts too.
            waitGiven = waitGiven || name == QLatin1String("--wait");
            continue;
        }
        // Takes one address. A second bare word finds it filled, falls through to the check on
        // commandSeen and is refused; verify's PEER below works the same way.
        if (line.command == Command::Connect && line.address.isEmpty() && !given.startsWith(QLatin1Char('-'))) {
            line.address = given;
            continue;
        }
        if (line.command == Command::Verify && line.verifyPeer.isEmpty() && !given.startsWith(QLatin1Char('-'))) {
            line.verifyPeer = given;
            continue;
        }
        if ((line.command == Command::Accept || line.command == Command::Reject)
            && !given.startsWith(QLatin1Char('-'))) {
            line.offerIds.append(given);
            continue;
        }
        // What arrives here was claimed by no rule above: an option the current command doesn't
        // take, a surplus operand, or the command itself, which is accepted once.
        if (commandSeen || given.startsWith(QLatin1Char('-')))
            return fail(localizedFormat(QStringLiteral("cli_unknown_option_format"), given));
        commandSeen = true;
        const auto command = std::find_if(commands.cbegin(), commands.cend(),
                                          [&](const CommandRow &row) { return given == QLatin1String(row.name); });
        if (command == commands.cend())
            return fail(localizedFormat(QStringLiteral("cli_unknown_command_format"), given));
        line.command = command->command;
    }
    // From here on the checks need the complete line, because options and operands may come in
    // either order.
    if (line.command == Command::Send) {
        if (!waitGiven)
            line.waitSeconds = 10;
        if (line.files.isEmpty() && !line.text)
            return fail(localized(QStringLiteral("cli_send_needs_input")));
        // The choice of device covers files alone, so it excludes both a text and a peer already
        // named with --to.
        if (line.chooseDevice && (line.text || !line.sendTo.isEmpty() || line.files.isEmpty()))
            return fail(localized(QStringLiteral("cli_choose_device_files_only")));
    }
    if (line.command == Command::Verify) {
        if (!waitGiven)
            line.waitSeconds = line.answerVerification ? 60 : 10;
        // The option itself allows up to a day; a verification waits an hour at most, so 7200
        // passes there and is refused here.
        if (line.waitSeconds > 3600)
            return fail(localized(QStringLiteral("cli_option_wait_seconds")));
        // When answering, the peer may be left out, which stands for any device; when verifying
        // there must be one to check.
        if (!line.answerVerification && line.verifyPeer.trimmed().isEmpty())
            return fail(localized(QStringLiteral("cli_verify_needs_peer")));
    }
    if (line.command == Command::Connect && line.address.isEmpty())
        return fail(localized(QStringLiteral("cli_connect_needs_address")));
    if ((line.command == Command::Accept || line.command == Command::Reject) && line.offerIds.isEmpty())
        return fail(localizedFormat(QStringLiteral("cli_answer_needs_id_format"),
                                    line.command == Command::Accept ? QStringLiteral("accept") : QStringLiteral("reject")));
    return line;
}

} // namespace quillora
