/*
 * Follows a check that runs in another process, the instance reached over the control socket.
 * runVerifyCommand connects, sends one request and stays in the event loop. Each
 * verificationChanged reaches VerifyConversation::show, which prints the step and turns on reading
 * of stdin while an answer is due; the typed line, or the end of input, goes back as a reply. The
 * finished signal sets the exit code and ends the loop. The handlers are connected before the
 * request goes out, so they see its first update.
 */
#include "cli/VerifyCommand.h"

#include "cli/OfferPrompt.h"
#include "cli/TerminalText.h"
#include "control/ControlClient.h"
#include "control/ControlSocketPath.h"
#include "strings/LocalizedStrings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTextStream>

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace quillora {
namespace {

// A typed line is short; anything longer is not an answer.
constexpr qsizetype maxAnswerBytes = 1024;

using Update = ControlProtocol::VerificationUpdate;

// Talks with the user through a check that runs in the instance: prints each
// step, asks when a step wants the user's part, and sends the answer back.
class VerifyConversation : public QObject
{
public:
    VerifyConversation(ControlClient &client, bool json)
        : m_client(client)
        , m_json(json)
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        // Off until a question is open, so input that is there early, as from a pipe, stays unread
        // until it can answer something.
        m_notifier.setEnabled(false);
        connect(&m_notifier, &QSocketNotifier::activated, this, &VerifyConversation::readInput);
        connect(&client, &ControlClient::verificationChanged, this, &VerifyConversation::show);
    }

private:
    // With json each update is printed; as text only a new step or a new count of wrong codes is,
    // so a repeated update shows nothing twice.
    void show(const Update &update)
    {
        QTextStream out(stdout);
        if (m_json) {
            QJsonObject object = ControlProtocol::verificationJson(update);
            object.insert(QStringLiteral("type"), QStringLiteral("verification"));
            out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
        } else if (update.step != m_shownStep || update.wrongCodes != m_shownWrongCodes) {
            if (const QString text = verificationStepText(update); !text.isEmpty())
                out << text;
        }
        out.flush();
        // Worked out before the shown values are overwritten. A wrong code leaves the step at
        // typeCode but raises the count, say from 0 to 1, and that alone brings the question up
        // again.
        const bool asksAgain = update.step != m_shownStep || update.wrongCodes != m_shownWrongCodes;
        m_shownStep = update.step;
        m_shownWrongCodes = update.wrongCodes;
        m_asking = update.step == QLatin1String("typeCode") || update.step == QLatin1String("confirm");
        if (m_asking && asksAgain) {
            if (!m_json) {
                QTextStream err(stderr);
                err << verificationQuestion(update);
                err.flush();
            }
            // Half a line typed for an earlier question must not become part of this answer.
            m_input.clear();
        }
        // At the end of input stdin stays readable, so an enabled notifier would fire without
        // pause.
        m_notifier.setEnabled(m_asking && !m_inputEnded);
        if (m_asking && m_inputEnded)
            answerAtEndOfInput();
    }

    void readInput()
    {
        char chunk[256];
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        // A read error other than the two above is treated like the end of input.
        if (count <= 0) {
            m_inputEnded = true;
            m_notifier.setEnabled(false);
            if (m_asking)
                answerAtEndOfInput();
            return;
        }
        m_input.append(chunk, qsizetype(count));
        const qsizetype end = m_input.indexOf('\n');
        if (end < 0) {
            if (m_input.size() > maxAnswerBytes)
                m_input.clear();
            return;
        }
        const QByteArray line = m_input.left(end);
        // Whatever followed the newline goes as well, so one read answers at most one question.
        m_input.clear();
        if (!m_asking)
            return; // typed with no question open: answers nothing
        // Closed before the reply is sent; a further line counts only after an update asks again.
        m_asking = false;
        m_notifier.setEnabled(false);
        ControlProtocol::VerifyReplyRequest reply;
        // The step shown last decides what the line means: a code, trimmed and cut to 64
        // characters, or a yes or no.
        if (m_shownStep == QLatin1String("typeCode"))
            reply.code = QString::fromUtf8(line).trimmed().left(64);
        else
            reply.confirm = OfferPrompt::isYes(line);
        m_client.send(reply);
    }

    // Nobody is left to answer: a confirmation is a no, a code a cancel.
    void answerAtEndOfInput()
    {
        m_asking = false;
        ControlProtocol::VerifyReplyRequest reply;
        if (m_shownStep == QLatin1String("confirm"))
            reply.confirm = false;
        else
            reply.cancel = true;
        // Ends the line on which the question left the cursor.
        if (!m_json)
            QTextStream(stderr) << '\n';
        m_client.send(reply);
    }

    ControlClient &m_client;
    bool m_json;
    QSocketNotifier m_notifier;
    QByteArray m_input;
    // Besides spotting changes, this tells readInput and answerAtEndOfInput which question they
    // answer.
    QString m_shownStep;
    int m_shownWrongCodes = 0;
    bool m_asking = false;
    bool m_inputEnded = false;
};

} // namespace

// Six characters are split for reading, "123456" into "123 456"; other lengths come back
// unchanged.
QString groupedCode(const QString &digits)
{
    if (digits.size() != 6)
        return digits;
    return digits.left(3) + u' ' + digits.mid(3);
}

// Empty for confirm and for the first typeCode, which show only their question; typeCode has text
// here once a wrong code was entered.
QString verificationStepText(const Update &update)
{
    const QString peer = printableOnTerminal(update.peerName);
    if (update.step == QLatin1String("waiting"))
        return localizedFormat(QStringLiteral("cli_verify_waiting_format"), peer) + u'\n';
    if (update.step == QLatin1String("showCode"))
        return localizedFormat(QStringLiteral("cli_verify_show_code_format"), peer) + u'\n'
               + groupedCode(update.code) + u'\n';
    if (update.step == QLatin1String("typeCode") && update.wrongCodes > 0)
        return localizedFormat(QStringLiteral("cli_verify_wrong_code_format"), QString::number(update.triesLeft))
               + u'\n';
    if (update.step == QLatin1String("verified"))
        return localizedFormat(QStringLiteral("cli_verify_verified_format"), peer) + u'\n';
    if (update.step == QLatin1String("failed"))
        return printableOnTerminal(update.failure) + u'\n'; // says it was not verified, and why
    return {};
}

QString verificationQuestion(const Update &update)
{
    const QString peer = printableOnTerminal(update.peerName);
    if (update.step == QLatin1String("typeCode"))
        return localizedFormat(QStringLiteral("cli_verify_type_code_format"), peer) + u' ';
    if (update.step == QLatin1String("confirm"))
        return localizedFormat(QStringLiteral("cli_verify_confirm_format"), peer) + u' '
               + localized(QStringLiteral("cli_yes_no_hint")) + u' ';
    return {};
}

int runVerifyCommand(const CommandLine &line)
{
    ControlClient client;
    if (!client.connectToInstance(defaultControlSocketPath())) {
        QTextStream(stderr) << "quillora: " << localized(QStringLiteral("cli_no_instance_for_verify")) << '\n';
        return 1;
    }
    VerifyConversation conversation(client, line.json);
    // Stays 1 unless the finished signal reports success.
    int exitCode = 1;
    QString shownFailure; // a failed check says why in its last step
    QObject::connect(&client, &ControlClient::verificationChanged, &client,
                     [&](const Update &update) { shownFailure = update.failure; });
    QObject::connect(&client, &ControlClient::finished, &client, [&](const SendOutcome &outcome) {
        // Every outcome but success becomes 1, so the finer codes of a send do not reach the shell
        // from here.
        exitCode = outcome.exitCode == SendOutcome::succeeded ? 0 : 1;
        if (line.json) {
            QTextStream(stdout) << QString::fromUtf8(ControlProtocol::encodeResult({exitCode, outcome.errors}));
        } else {
            for (const QString &error : outcome.errors) {
                // The conversation has already printed the reason from the last step, so the same
                // text is not repeated as an error.
                if (!error.isEmpty() && error != shownFailure)
                    QTextStream(stderr) << "quillora: " << printableOnTerminal(error) << '\n';
            }
        }
        QCoreApplication::exit(exitCode);
    });
    ControlProtocol::VerifyRequest request;
    // Left unset when no device was named, rather than sent as an empty name.
    if (!line.verifyPeer.isEmpty())
        request.peer = line.verifyPeer;
    request.answer = line.answerVerification;
    request.waitSeconds = line.waitSeconds;
    client.send(request);
    QCoreApplication::exec();
    return exitCode;
}

} // namespace quillora
