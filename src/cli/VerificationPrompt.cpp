/*
 * Puts checks begun by another device on the terminal, driven by the manager's verificationChanged
 * signal. stateChanged prints the text of a step and, at confirm, opens a question in the shared
 * TerminalLines; the typed line comes back to the handler, which gives the manager a yes or no.
 * m_askingId names the check whose question is open, so the end of a different check leaves that
 * question alone.
 */
#include "cli/VerificationPrompt.h"

#include "cli/OfferPrompt.h"
#include "cli/TerminalText.h"
#include "engine/TransferManager.h"
#include "strings/LocalizedStrings.h"

namespace quillora {

VerificationPrompt::VerificationPrompt(TransferManager &manager, TerminalLines &lines, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_lines(lines)
    , m_out(stderr)
{
    connect(&manager, &TransferManager::verificationChanged, this, &VerificationPrompt::stateChanged);
}

VerificationPrompt::~VerificationPrompt()
{
    // The open handler holds this object's pointer, so it must leave m_lines before the object is
    // gone.
    m_lines.close(this);
}

QString VerificationPrompt::stepText(const VerificationState &state)
{
    const QString peer = printableOnTerminal(state.peerName);
    switch (state.step) {
    case VerificationStep::showCode:
        return localizedFormat(QStringLiteral("cli_verify_incoming_format"), peer) + u'\n' + state.code + u'\n';
    case VerificationStep::verified:
        return localizedFormat(QStringLiteral("cli_verify_verified_format"), peer) + u'\n';
    case VerificationStep::failed:
        return printableOnTerminal(state.failure) + u'\n'; // says it was not verified, and why
    case VerificationStep::waiting:
    case VerificationStep::typeCode:
    case VerificationStep::confirm:
        break;
    }
    return {};
}

QString VerificationPrompt::confirmQuestion(const VerificationState &state)
{
    return localizedFormat(QStringLiteral("cli_verify_confirm_format"), printableOnTerminal(state.peerName)) + u' '
           + localized(QStringLiteral("cli_yes_no_hint")) + u' ';
}

void VerificationPrompt::stateChanged(const VerificationState &state)
{
    if (state.startedHere)
        return;
    if (state.isFinished() && state.id == m_askingId) {
        // Answered here, by `verify --answer`, or ended: the question is over.
        m_lines.close(this);
        m_askingId.clear();
    }
    if (const QString text = stepText(state); !text.isEmpty()) {
        // The question leaves the cursor at the end of its line, so a final step starts on a new
        // one.
        m_out << (state.isFinished() ? QStringLiteral("\n") : QString()) << text;
        m_out.flush();
    }
    // Once input has ended no line can arrive, so no question is opened.
    if (state.step != VerificationStep::confirm || m_lines.hasEnded())
        return;
    m_askingId = state.id;
    const QString question = confirmQuestion(state);
    m_out << question;
    m_out.flush();
    // Copied for the handler, which runs long after the state reference is valid.
    const QString id = state.id;
    m_lines.open(this, [this, id](const QByteArray &line) {
        m_askingId.clear();
        m_manager.answerVerification(id, OfferPrompt::isYes(line));
    });
    Q_EMIT asked(question);
}

} // namespace quillora
