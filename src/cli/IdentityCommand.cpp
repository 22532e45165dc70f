/*
 * Prints the device key's fingerprint and file, replacing the key first when a reset is asked for.
 * runIdentityCommand settles the confirmation, then asks a running instance over the control
 * socket, and works on the key folder itself only when no connection is made. Both routes fill the
 * same IdentityListing and error string and give 0 or 1, so the printing at the end does not
 * depend on the route taken. Questions and errors go to standard error, which leaves standard
 * output to the result.
 */
#include "cli/IdentityCommand.h"

#include "cli/DeviceTrustText.h"
#include "cli/OfferPrompt.h"
#include "cli/TerminalText.h"
#include "control/ControlClient.h"
#include "control/ControlSocketPath.h"
#include "control/EngineSetup.h"
#include "security/DeviceKey.h"
#include "security/Fingerprint.h"
#include "strings/LocalizedStrings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <optional>

namespace quillora {
namespace {

// A typed answer is one short line.
constexpr qint64 maxAnswerBytes = 1024;

bool userConfirmsReset()
{
    QTextStream err(stderr);
    err << identityResetQuestion();
    err.flush();
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return false;
    // The end of input, or anything but a yes, keeps the key.
    return OfferPrompt::isYes(input.readLine(maxAnswerBytes));
}

// Through the running instance, which holds the key in use: nothing when
// none runs.
std::optional<int> throughInstance(bool reset, ControlProtocol::IdentityListing *identity, QString *error)
{
    ControlClient client;
    if (!client.connectToInstance(defaultControlSocketPath()))
        return std::nullopt;
    // Stays 1 if the event loop ends without a finished signal.
    int exitCode = 1;
    QObject::connect(&client, &ControlClient::identityListed, &client,
                     [&](const ControlProtocol::IdentityListing &listed) { *identity = listed; });
    QObject::connect(&client, &ControlClient::finished, &client, [&](const SendOutcome &outcome) {
        // Every failing outcome becomes 1, which leaves negative values free for the caller's "no
        // instance" mark.
        exitCode = outcome.exitCode == SendOutcome::succeeded ? 0 : 1;
        *error = outcome.errors.join(u'\n');
        QCoreApplication::exit(exitCode);
    });
    // Sent after both slots are connected, so no reply can be missed; the loop below then runs
    // until finished ends it.
    client.send(ControlProtocol::IdentityRequest{reset});
    QCoreApplication::exec();
    return exitCode;
}

// Works on the key file in this process, for when no instance answers. A null key means failure,
// with the reason left in error for the caller to print.
int directly(const CommandLine &line, ControlProtocol::IdentityListing *identity, QString *error)
{
    const QString folder = userEngineConfig(line).identityFolderPath();
    identity->keyFile = QDir(folder).filePath(DeviceKey::fileName);
    const std::shared_ptr<DeviceKey> key =
        line.resetIdentity ? DeviceKey::replace(folder, error) : DeviceKey::loadOrCreate(folder, error);
    if (!key)
        return 1;
    identity->fingerprint = Fingerprint::toHex(key->fingerprint());
    return 0;
}

} // namespace

QString identityResetQuestion()
{
    return localized(QStringLiteral("cli_identity_reset_question")) + u' '
           + localized(QStringLiteral("cli_yes_no_hint")) + u' ';
}

QString identityText(const ControlProtocol::IdentityListing &identity, bool replaced)
{
    QString text;
    if (replaced)
        text += localized(QStringLiteral("cli_identity_replaced")) + u'\n';
    text += localizedFormat(QStringLiteral("cli_identity_fingerprint_format"), groupedFingerprint(identity.fingerprint))
            + u'\n';
    text += localizedFormat(QStringLiteral("cli_identity_key_file_format"), printableOnTerminal(identity.keyFile))
            + u'\n';
    return text;
}

int runIdentityCommand(const CommandLine &line)
{
    // Declining returns before either route runs, so the key stays as it was.
    if (line.resetIdentity && !line.assumeYes && !userConfirmsReset()) {
        QTextStream(stderr) << "quillora: " << localized(QStringLiteral("cli_identity_kept")) << '\n';
        return 1;
    }
    ControlProtocol::IdentityListing identity;
    QString error;
    const int exitCode = throughInstance(line.resetIdentity, &identity, &error)
                             .value_or(-1);
    // -1 can only mean that no instance was reached. A failure reported by an instance (1) is
    // final: falling back to the file then would change the key behind the process that is using
    // it.
    const int result = exitCode >= 0 ? exitCode : directly(line, &identity, &error);
    if (result != 0) {
        QTextStream(stderr) << "quillora: " << printableOnTerminal(error) << '\n';
        return 1;
    }
    QTextStream out(stdout);
    // A failed reset has already returned, so the flag alone tells whether the key was replaced.
    // The path goes into JSON unaltered, while the text form makes it printable first.
    if (line.json) {
        out << QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("identity")},
                                                           {QStringLiteral("fingerprint"), identity.fingerprint},
                                                           {QStringLiteral("keyFile"), identity.keyFile},
                                                           {QStringLiteral("replaced"), line.resetIdentity}})
                                     .toJson(QJsonDocument::Compact))
            << '\n';
    } else {
        out << identityText(identity, line.resetIdentity);
    }
    return 0;
}

} // namespace quillora
