#pragma once

#include "protocol/dnssd/DnssdOptions.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// What the user asked for on the command line.
struct CommandLine
{
    enum class Command { Desktop, Serve, Peers, Send, Connect, Devices, Doctor, Offers, Accept, Reject, Verify,
                         Identity, Help, Version };

    Command command = Command::Desktop;
    // Given on the command line; each overrides its setting.
    std::optional<DnssdOptions::Mode> dnssdMode;
    QStringList interfaces;
    std::optional<quint16> port;

    // serve
    QString name;
    bool autoAccept = false;
    bool autoAcceptAny = false; // --auto-accept=any: from every device, verified or not
    bool json = false;

    // peers (default 3) and send (default 10)
    double waitSeconds = 3;

    // send
    QString sendTo;               // peer id or name; empty: every connected peer
    std::optional<QString> text;  // one text to send besides the files
    QStringList files;            // as given; made absolute by the command
    bool chooseDevice = false;    // a running desktop app asks the user for the device

    // connect
    QString address; // HOST[:PORT] as given

    // devices
    QString forget; // a remembered device's id; empty: list them

    // accept, reject: offer ids and batch ids
    QStringList offerIds;

    // verify: the device (id or name) to check, or, answering, the one whose
    // check to answer (empty: any); waitSeconds defaults to 60 there
    QString verifyPeer;
    bool answerVerification = false;

    // identity
    bool resetIdentity = false;
    bool assumeYes = false; // --yes: no question before replacing the key

    // The settings' network options with the command line's on top.
    DnssdOptions dnssdOptions(const DnssdOptions &fromSettings) const;

    static QString usage();
};

// Parses arguments (without the program name). On a bad argument returns
// nothing and sets *error to one line for the user.
std::optional<CommandLine> parseCommandLine(const QStringList &arguments, QString *error);

} // namespace quillora
