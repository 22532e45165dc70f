#pragma once

#include "protocol/ControlMessage.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillora {

// One check of the verification code over one encrypted connection, as a
// state machine without I/O: the engine feeds it the peer's verify messages
// and its user's actions and sends what it returns.
//
//   initiator (Verify pressed here)        responder (shows the code)
//   verifyCommit(commitment)          -->
//                                     <--  verifyNonce(responder nonce)
//   verifyReveal(initiator nonce)     -->  checks it against the commitment
//   its user types the code shown there    shows the code
//   verifyResult(match)               -->  asks its user to confirm
//
// Each side marks the device verified only from its own user's action: the
// initiator when the typed code matched, the responder when its user
// confirms after the initiator reported a match. Any message out of place,
// a bad value, a reveal that misses the commitment, the deadline or too many
// wrong codes end the exchange as failed, and the peer is told with a
// verifyResult that did not match.
class VerificationExchange
{
public:
    enum class Role { initiator, responder };
    enum class Phase {
        waitingForCommit, // responder, before the initiator's commitment
        waitingForPeer,   // initiator: for the nonce; responder: for the reveal
        enterCode,        // initiator: its user types the code the other device shows
        showCode,         // responder: shows the code until the initiator reports
        confirm,          // responder: the code was typed right there; its user confirms
        succeeded,
        failed,
    };
    enum class Failure {
        none,
        wrongCode,          // the user typed a wrong code too often
        peerEnded,          // the other device said the code did not match, or cancelled
        commitmentMismatch, // the revealed nonce is not the one committed to: a relay shows
        unexpectedMessage,  // a message out of place, or with a bad value
        cancelled,          // this side's user cancelled
        declined,           // this side's user did not confirm
        timedOut,
        connectionClosed,
        unavailable,        // no exporter value or random bytes: the link cannot be checked
    };

    // For the whole exchange, most of it the users' time to read and type.
    static constexpr qint64 deadlineMs = qint64{3} * 60 * 1000;
    // Wrong codes in a row the initiator's user may type before it fails.
    static constexpr int maxWrongCodes = 3;

    // exporterValue: this connection's TLS exporter value (VerificationCode).
    // nowMs: on a monotonic clock, for the deadline.
    VerificationExchange(Role role, QByteArray exporterValue, qint64 nowMs);

    // The initiator's first message; fails the exchange (and returns
    // nothing) when it cannot start.
    std::optional<ControlMessage> begin();
    // A verify message of the peer; returns the reply to send, if any.
    std::optional<ControlMessage> receive(const ControlMessage &message);
    // The initiator's user typed a code. On the last wrong one the exchange
    // fails and the reply tells the peer.
    std::optional<ControlMessage> submitCode(const QString &typed);
    // The responder's user confirmed, or not.
    void answer(bool confirmed);
    // Ends a running exchange; the reply tells the peer.
    std::optional<ControlMessage> cancel(Failure why = Failure::cancelled);
    // Fails the exchange once its deadline passed.
    std::optional<ControlMessage> expireIfDue(qint64 nowMs);

    Role role() const { return m_role; }
    Phase phase() const { return m_phase; }
    Failure failure() const { return m_failure; }
    bool isFinished() const { return m_phase == Phase::succeeded || m_phase == Phase::failed; }
    qint64 deadline() const { return m_deadline; }
    int wrongCodes() const { return m_wrongCodes; }
    // The code the responder shows (six digits), in showCode and confirm;
    // empty otherwise. The initiator never shows its own.
    QString shownCode() const;

    static QString failureText(Failure failure);

private:
    std::optional<ControlMessage> fail(Failure why, bool tellPeer);
    bool computeCode();

    Role m_role;
    Phase m_phase;
    Failure m_failure = Failure::none;
    QByteArray m_exporterValue;
    QByteArray m_initiatorNonce;
    QByteArray m_responderNonce;
    QByteArray m_commitment;
    QString m_code;
    qint64 m_deadline;
    int m_wrongCodes = 0;
};

} // namespace quillora
