/*
 * Drives the dialog in which two devices check each other by a code. m_state is the check on show,
 * from which the getters derive their texts, and m_waiting holds checks that are not shown.
 * verify() starts a check from the panel; follow() takes the engine's reports and sorts them by id
 * into the shown check, the waiting list or a new dialog. cancel() closes the dialog and brings up
 * the next waiting check that another device started.
 */
#include "ui/VerificationViewModel.h"

#include "strings/LocalizedStrings.h"
#include "ui/DisplayTexts.h"
#include "ui/EngineFacade.h"

#include <QMetaEnum>

namespace quillora {

VerificationViewModel::VerificationViewModel(EngineFacade &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    connect(&engine, &EngineFacade::verificationChanged, this, &VerificationViewModel::follow);
}

QString VerificationViewModel::step() const
{
    if (!m_state)
        return {};
    // Views get the enumerator's own name, so renaming a step in VerificationStep changes the
    // string they compare with.
    return QString::fromLatin1(QMetaEnum::fromType<VerificationStep>().valueToKey(int(m_state->step)));
}

QString VerificationViewModel::title() const
{
    if (!m_state)
        return {};
    return localizedFormat(m_state->startedHere ? QStringLiteral("verify_title_format")
                                                : QStringLiteral("verify_incoming_title_format"),
                           m_state->peerName);
}

QString VerificationViewModel::message() const
{
    if (!m_state)
        return {};
    const auto text = [this](const char *key) { return localizedFormat(QLatin1String(key), m_state->peerName); };
    switch (m_state->step) {
    case VerificationStep::waiting:
        return text("verify_waiting_format");
    case VerificationStep::typeCode:
        return text("verify_type_code_format");
    case VerificationStep::showCode:
        return text("verify_show_code_format");
    case VerificationStep::confirm:
        return text("verify_confirm_format");
    case VerificationStep::verified:
        return text("verify_done_format");
    case VerificationStep::failed:
        // Listed instead of using a default label, so that the compiler can warn when a new step
        // has no text.
        break;
    }
    return text("verify_not_verified_format");
}

// Empty in the other steps even if the state carries a code, so a view can show the result as it
// is.
QString VerificationViewModel::code() const
{
    const bool shown = m_state && (m_state->step == VerificationStep::showCode || m_state->step == VerificationStep::confirm);
    return shown ? m_state->code : QString();
}

QString VerificationViewModel::problem() const
{
    if (!m_state)
        return {};
    if (m_state->step == VerificationStep::failed)
        return m_state->failure;
    if (m_state->step != VerificationStep::typeCode)
        return {};
    // A malformed entry comes before the engine's count of wrong codes, since it concerns what the
    // user typed last.
    if (!m_inputProblem.isEmpty())
        return m_inputProblem;
    if (m_state->wrongCodes > 0)
        return countedText(QStringLiteral("verify_wrong_code"), m_state->triesLeft);
    return {};
}

void VerificationViewModel::verify(const QString &peerId, const QString &peerName)
{
    const VerificationStart start = m_engine.startVerification(peerId);
    if (!start.error.isEmpty()) {
        // A refused check has no id, so its state is put together here to show the reason in the
        // same dialog. Without an id, cancel() closes it and does not call the engine.
        VerificationState refused;
        refused.peerId = peerId;
        refused.rowId = peerId;
        refused.peerName = peerName;
        refused.startedHere = true;
        refused.step = VerificationStep::failed;
        refused.failure = start.error;
        show(refused);
        return;
    }
    // When the check is already on show, its state may be further on than a fresh one, so it is
    // kept.
    if (m_state && m_state->id == start.id)
        return;
    // The engine may have reported the first step already: it waits then.
    const qsizetype at = std::distance(m_waiting.cbegin(),
                                       std::find_if(m_waiting.cbegin(), m_waiting.cend(),
                                                    [&](const VerificationState &s) { return s.id == start.id; }));
    // follow() puts checks started on this device into the waiting list, as it cannot tell whether
    // the panel began them. The id returned to verify() settles that, and the reported state is
    // shown in place of a new one.
    if (at < m_waiting.size()) {
        show(m_waiting.takeAt(at));
        return;
    }
    // Nothing has been reported yet, so the dialog opens with what is known here; follow()
    // replaces this state once a report with the same id arrives.
    VerificationState starting;
    starting.id = start.id;
    starting.peerId = peerId;
    starting.rowId = peerId;
    starting.peerName = peerName;
    starting.startedHere = true;
    show(starting);
}

void VerificationViewModel::submitCode(const QString &typed)
{
    if (!m_state || m_state->step != VerificationStep::typeCode)
        return;
    QString digits = typed;
    digits.remove(QLatin1Char(' '));
    // "123 456" passes as 123456, while "12345" and "12a456" do not. The explicit range also keeps
    // out digits of other scripts, which QChar::isDigit() would accept.
    const bool sixDigits = digits.size() == 6
                           && std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!sixDigits) {
        // Not a try: the engine counts only codes of the right shape.
        m_inputProblem = localized(QStringLiteral("verify_code_incomplete"));
        Q_EMIT changed();
        return;
    }
    // Cleared before the code goes out, so that problem() can show the engine's count of tries if
    // the code is wrong.
    m_inputProblem.clear();
    m_engine.submitVerificationCode(m_state->id, digits);
    Q_EMIT changed();
}

// Like decline(), does nothing outside the confirm step, so a click that comes late answers no
// other question.
void VerificationViewModel::confirm()
{
    if (m_state && m_state->step == VerificationStep::confirm)
        m_engine.answerVerification(m_state->id, true);
}

void VerificationViewModel::decline()
{
    if (m_state && m_state->step == VerificationStep::confirm)
        m_engine.answerVerification(m_state->id, false);
}

void VerificationViewModel::cancel()
{
    if (!m_state)
        return;
    const VerificationState closing = *std::exchange(m_state, std::nullopt);
    m_inputProblem.clear();
    // Closed first: the engine's report of the cancelled check then finds no dialog.
    if (!closing.isFinished() && !closing.id.isEmpty())
        m_engine.cancelVerification(closing.id);
    showNextWaiting();
    // If a waiting check came up, show() has already sent the signal; it is needed here only when
    // the dialog closes.
    if (!m_state)
        Q_EMIT changed();
}

void VerificationViewModel::follow(const VerificationState &state)
{
    if (m_state && m_state->id == state.id) {
        // While the code is still asked for, a report leaves the note about a malformed entry in
        // place; any other step makes it pointless.
        if (state.step != VerificationStep::typeCode)
            m_inputProblem.clear();
        m_state = state;
        Q_EMIT changed();
        return;
    }
    for (qsizetype i = 0; i < m_waiting.size(); ++i) {
        if (m_waiting[i].id != state.id)
            continue;
        // A waiting check that ends is dropped without ever being shown; otherwise only its latest
        // state is kept.
        if (state.isFinished())
            m_waiting.removeAt(i);
        else
            m_waiting[i] = state;
        return;
    }
    // An unknown check that is already over has nothing to show. The report of one just cancelled
    // ends up here, and would otherwise open the dialog again.
    if (state.isFinished())
        return;
    if (state.startedHere) {
        // Started elsewhere on this device (`quillora verify` through its
        // control socket): that terminal asks for the code. A check the
        // panel starts is shown by verify().
        m_waiting.append(state);
        // Both kinds of waiting check share this list and its limit, so the oldest goes, whichever
        // side started it.
        if (m_waiting.size() > maxWaitingChecks)
            m_waiting.removeFirst();
        return;
    }
    // A check in progress is not pushed aside by another device; a finished one still on show
    // gives way at once.
    if (m_state && !m_state->isFinished()) {
        m_waiting.append(state);
        if (m_waiting.size() > maxWaitingChecks)
            m_waiting.removeFirst();
        return;
    }
    show(state);
}

void VerificationViewModel::show(const VerificationState &state)
{
    m_state = state;
    m_inputProblem.clear();
    Q_EMIT changed();
    // A check from another device comes unasked, so the user has to be alerted; one started here
    // already has their attention.
    if (!state.startedHere)
        Q_EMIT attentionRequested(state.peerName);
}

void VerificationViewModel::showNextWaiting()
{
    // Only checks another device started wait to be shown.
    for (qsizetype i = 0; i < m_waiting.size(); ++i) {
        // Those started here stay in the list until verify() claims them, a report ends them or
        // the limit pushes them out.
        if (!m_waiting[i].startedHere) {
            show(m_waiting.takeAt(i));
            return;
        }
    }
}

} // namespace quillora
