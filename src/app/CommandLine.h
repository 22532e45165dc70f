#pragma once

#include "DnssdOptions.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// What the user asked for on the command line.
struct CommandLine
{
    enum class Command { Desktop, Serve, Peers, Help, Version };

    Command command = Command::Desktop;
    DnssdOptions dnssd;

    // serve
    QString name;
    bool autoAccept = false;
    bool json = false;

    // peers
    double waitSeconds = 3;

    static QString usage();
};

// Parses arguments (without the program name). On a bad argument returns
// nothing and sets *error to one line for the user.
std::optional<CommandLine> parseCommandLine(const QStringList &arguments, QString *error);

} // namespace quillora
