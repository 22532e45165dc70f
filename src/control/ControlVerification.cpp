/*
 * Follows one verification for one client, in one of two modes. A request with `answer` set waits
 * for a check begun by another device; otherwise tryToStart() begins one, trying again as the
 * device list changes. Either way adopt() stores the check's id in m_id, and from then on
 * stateChanged() forwards that check's steps until it is verified or failed. reply() passes the
 * user's input to the engine, and m_wait bounds only the time before a check is adopted.
 */
#include "control/ControlVerification.h"

#include "control/PeerSelection.h"
#include "engine/TransferManager.h"
#include "strings/LocalizedStrings.h"

#include <QMetaEnum>

#include <chrono>

namespace quillora {

ControlVerification::ControlVerification(TransferManager &manager, ControlProtocol::VerifyRequest request,
                                         QObject *parent)
    : QObject(parent)
    , m_manager(&manager)
    , m_request(std::move(request))
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, [this] {
        // A check has been adopted, so the wait no longer matters.
        if (!m_id.isEmpty())
            return;
        finish({SendOutcome::failed,
                {m_request.answer ? localized(QStringLiteral("control_verify_none_came"))
                                  : localized(QStringLiteral("verify_not_connected"))}});
    });
    connect(m_manager, &TransferManager::verificationChanged, this, &ControlVerification::stateChanged);
}

ControlVerification::~ControlVerification()
{
    // The client went away: its user can no longer answer. Its owner is
    // going too, so the check's last step is reported to nobody here.
    if (m_finished || m_id.isEmpty() || !m_manager)
        return;
    disconnect(m_manager, nullptr, this, nullptr);
    m_manager->cancelVerification(m_id);
}

ControlProtocol::VerificationUpdate ControlVerification::updateOf(const VerificationState &state)
{
    ControlProtocol::VerificationUpdate update;
    update.id = state.id;
    update.peerId = state.peerId;
    update.peerName = state.peerName;
    update.startedHere = state.startedHere;
    // The step travels as its enumerator's name, such as "typeCode", so renaming an enumerator
    // changes what clients receive.
    update.step = QString::fromLatin1(QMetaEnum::fromType<VerificationStep>().valueToKey(int(state.step)));
    // Spaces are dropped from the code: "123 456" is sent as "123456".
    update.code = QString(state.code).remove(QLatin1Char(' '));
    update.failure = state.failure;
    update.wrongCodes = state.wrongCodes;
    update.triesLeft = state.triesLeft;
    return update;
}

void ControlVerification::start()
{
    const auto seconds = std::chrono::duration<double>(m_request.waitSeconds);
    // Rounded up so that a tiny wait does not become zero: 0.0004 seconds gives 1 ms. Started
    // before the search below, because adopt() stops it.
    m_wait.start(std::chrono::ceil<std::chrono::milliseconds>(seconds));
    if (m_request.answer) {
        // A check may already wait for an answer (the service runs alone).
        for (const VerificationState &state : m_manager->verifications()) {
            if (isWanted(state) && !state.isFinished()) {
                adopt(state);
                return;
            }
        }
        // Nothing is waiting yet: stateChanged() will adopt the first check that fits, or m_wait
        // ends the attempt.
        return;
    }
    // The device may still be connecting: tried again as the list changes.
    connect(m_manager, &TransferManager::nearbyPeersChanged, this, &ControlVerification::tryToStart);
    tryToStart();
}

void ControlVerification::tryToStart()
{
    if (!m_manager || !m_id.isEmpty() || m_finished)
        return;
    // Read without a test, so a request that does not set `answer` must name a peer.
    QString target = *m_request.peer;
    const PeerMatch named = matchPeer(m_manager->nearbyPeers(), target);
    if (named.peers.size() > 1) {
        finish({SendOutcome::failed, {localizedFormat(QStringLiteral("control_verify_name_ambiguous_format"), target)}});
        return;
    }
    // A single match is replaced by its id; with no match the text goes to the engine as the
    // client gave it.
    if (named.peers.size() == 1)
        target = named.peers.first().id;
    const VerificationStart started = m_manager->startVerification(target);
    if (!started.error.isEmpty()) {
        // Not being connected is the one error that is waited out, by leaving nearbyPeersChanged
        // connected. It is recognised by its localized text, so the engine has to report it with
        // this same string.
        if (started.error != localized(QStringLiteral("verify_not_connected")))
            finish({SendOutcome::failed, {started.error}});
        return;
    }
    // Later list changes must not start a second check.
    disconnect(m_manager, &TransferManager::nearbyPeersChanged, this, &ControlVerification::tryToStart);
    // Steps reported while startVerification() ran were ignored, since m_id was still empty and
    // isWanted() refuses checks in this mode. The current state is therefore fetched here.
    if (const auto state = m_manager->verification(started.id))
        adopt(*state);
    else // it ended before it could be followed
        finish({SendOutcome::failed, {localized(QStringLiteral("verify_failed_unavailable"))}});
}

// Only for answering clients, and only for checks the other side began. Without a named peer any
// such check fits; otherwise the text must equal the device's id, row id or name exactly.
bool ControlVerification::isWanted(const VerificationState &state) const
{
    if (!m_request.answer || state.startedHere)
        return false;
    if (!m_request.peer)
        return true;
    const QString &peer = *m_request.peer;
    return state.peerId == peer || state.rowId == peer || state.peerName == peer;
}

void ControlVerification::adopt(const VerificationState &state)
{
    // Set before stateChanged() is called, which would otherwise find m_id empty and adopt the
    // same check again without end.
    m_id = state.id;
    m_wait.stop();
    stateChanged(state);
}

void ControlVerification::stateChanged(const VerificationState &state)
{
    if (m_finished)
        return;
    if (m_id.isEmpty()) {
        if (isWanted(state) && !state.isFinished())
            adopt(state);
        return;
    }
    if (state.id != m_id)
        return;
    Q_EMIT changed(updateOf(state));
    if (state.step == VerificationStep::verified)
        finish({SendOutcome::succeeded, {}});
    else if (state.step == VerificationStep::failed)
        finish({SendOutcome::failed, {state.failure}});
}

QString ControlVerification::reply(const ControlProtocol::VerifyReplyRequest &reply)
{
    if (m_finished || !m_manager)
        return localized(QStringLiteral("control_verify_reply_out_of_place"));
    // While no check exists, the only reply with a meaning is cancel, which ends the wait. It
    // returns an empty text because it was accepted.
    if (m_id.isEmpty()) {
        if (reply.cancel)
            finish({SendOutcome::failed, {localized(QStringLiteral("verify_failed_cancelled"))}});
        return reply.cancel ? QString() : localized(QStringLiteral("control_verify_reply_out_of_place"));
    }
    const std::optional<VerificationState> state = m_manager->verification(m_id);
    if (!state)
        return localized(QStringLiteral("control_verify_reply_out_of_place"));
    if (reply.cancel) {
        // The result is not sent from here: the client gets it when stateChanged() sees the check
        // end.
        m_manager->cancelVerification(m_id);
        return {};
    }
    if (reply.code) {
        if (state->step != VerificationStep::typeCode)
            return localized(QStringLiteral("control_verify_reply_out_of_place"));
        // A wrong code comes back as the same step with one try less.
        m_manager->submitVerificationCode(m_id, *reply.code);
        return {};
    }
    if (state->step != VerificationStep::confirm)
        return localized(QStringLiteral("control_verify_reply_out_of_place"));
    // A reply that is neither a cancel nor a code must carry `confirm`, which is read without a
    // test.
    m_manager->answerVerification(m_id, *reply.confirm);
    return {};
}

void ControlVerification::finish(const SendOutcome &outcome)
{
    if (m_finished)
        return;
    // Set before the signal, so that anything its receivers trigger finds the check finished and
    // cannot emit a second result.
    m_finished = true;
    m_wait.stop();
    Q_EMIT finished(outcome);
}

} // namespace quillora
