/*
 * Runs one verification between two devices as a state machine in which the role and the phase
 * decide what is accepted next. The initiator calls begin, passes the peer's nonce to receive and
 * then the typed digits to submitCode; the responder is driven by receive alone until answer
 * settles the outcome. Returned messages are for the caller to send, and an empty optional means
 * there is nothing to send, not that the step succeeded, so the phase has to be read for that.
 * Failures go through fail, and a finished exchange stays finished.
 */
#include "session/VerificationExchange.h"

#include "session/VerificationCode.h"
#include "strings/LocalizedStrings.h"

namespace quillora {
namespace {

// A verification value on the wire: exactly 64 lowercase hex digits.
std::optional<QByteArray> decodeValue(const std::optional<QString> &hex)
{
    // Commitments and nonces are both 32 bytes long, so one length check serves both.
    if (!hex || hex->size() != qsizetype{2} * VerificationCode::nonceBytes)
        return std::nullopt;
    // QByteArray::fromHex skips characters that are not hex digits, so they must be refused before
    // decoding or a bad value would come out shorter.
    for (const QChar c : *hex) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return std::nullopt;
    }
    return QByteArray::fromHex(hex->toLatin1());
}

QString encodeValue(const QByteArray &value)
{
    return QString::fromLatin1(value.toHex());
}

ControlMessage verifyMessage(const QString &type)
{
    ControlMessage message;
    message.type = type;
    return message;
}

ControlMessage result(bool match)
{
    ControlMessage message = verifyMessage(MessageType::verifyResult);
    message.match = match;
    return message;
}

} // namespace

// The initiator starts in waitingForPeer although nothing has been sent yet; its empty nonce marks
// that begin has not run. The deadline is fixed here and never extended: created at 1000 ms, the
// exchange expires at 181000 ms.
VerificationExchange::VerificationExchange(Role role, QByteArray exporterValue, qint64 nowMs)
    : m_role(role)
    , m_phase(role == Role::initiator ? Phase::waitingForPeer : Phase::waitingForCommit)
    , m_exporterValue(std::move(exporterValue))
    , m_deadline(nowMs + deadlineMs)
{
}

std::optional<ControlMessage> VerificationExchange::begin()
{
    // A second call returns nothing and leaves the running exchange alone, since a new nonce would
    // no longer fit the commitment already handed out.
    if (m_role != Role::initiator || m_phase != Phase::waitingForPeer || !m_initiatorNonce.isEmpty())
        return std::nullopt;
    m_initiatorNonce = VerificationCode::newNonce();
    if (m_initiatorNonce.isEmpty() || m_exporterValue.size() != VerificationCode::exporterBytes) {
        // The peer has not heard of this exchange yet, so there is nobody to tell.
        fail(Failure::unavailable, false);
        return std::nullopt;
    }
    ControlMessage commit = verifyMessage(MessageType::verifyCommit);
    commit.commitment = encodeValue(VerificationCode::commitment(m_initiatorNonce));
    return commit;
}

std::optional<ControlMessage> VerificationExchange::receive(const ControlMessage &message)
{
    // Late messages are dropped without a reply, so two sides that fail at the same time do not
    // keep answering each other's verifyResult.
    if (isFinished())
        return std::nullopt;
    // The peer ends the exchange: a mismatch there, or its user cancelled.
    if (message.type == MessageType::verifyResult && !(m_role == Role::responder && m_phase == Phase::showCode)) {
        // An absent match does not equal false, so a result without the field falls through to
        // unexpectedMessage, as does a match reported in the wrong phase.
        if (message.match == false)
            return fail(Failure::peerEnded, false);
        return fail(Failure::unexpectedMessage, true);
    }

    if (m_role == Role::initiator) {
        // Only the nonce is expected, once, after the commitment went out.
        if (message.type != MessageType::verifyNonce || m_phase != Phase::waitingForPeer || m_initiatorNonce.isEmpty())
            return fail(Failure::unexpectedMessage, true);
        const std::optional<QByteArray> nonce = decodeValue(message.nonce);
        if (!nonce)
            return fail(Failure::unexpectedMessage, true);
        m_responderNonce = *nonce;
        // The code is computed before the reveal is built, so if it fails the peer gets a failed
        // result instead of our nonce.
        if (!computeCode())
            return fail(Failure::unavailable, true);
        // Revealed only now: the responder's nonce is fixed before anyone
        // but us knows ours.
        m_phase = Phase::enterCode;
        ControlMessage reveal = verifyMessage(MessageType::verifyReveal);
        reveal.nonce = encodeValue(m_initiatorNonce);
        return reveal;
    }

    switch (m_phase) {
    case Phase::waitingForCommit: {
        if (message.type != MessageType::verifyCommit)
            return fail(Failure::unexpectedMessage, true);
        const std::optional<QByteArray> committed = decodeValue(message.commitment);
        if (!committed)
            return fail(Failure::unexpectedMessage, true);
        m_commitment = *committed;
        // Our nonce is created only once the commitment is stored, so the initiator's choice is
        // already fixed when it sees ours.
        m_responderNonce = VerificationCode::newNonce();
        if (m_responderNonce.isEmpty() || m_exporterValue.size() != VerificationCode::exporterBytes)
            return fail(Failure::unavailable, true);
        m_phase = Phase::waitingForPeer;
        ControlMessage reply = verifyMessage(MessageType::verifyNonce);
        reply.nonce = encodeValue(m_responderNonce);
        return reply;
    }
    case Phase::waitingForPeer: {
        if (message.type != MessageType::verifyReveal)
            return fail(Failure::unexpectedMessage, true);
        const std::optional<QByteArray> nonce = decodeValue(message.nonce);
        if (!nonce)
            return fail(Failure::unexpectedMessage, true);
        // This must pass before the nonce is stored and a code computed, or the responder could
        // show digits for a nonce that was never committed to.
        if (!VerificationCode::commitmentMatches(m_commitment, *nonce))
            return fail(Failure::commitmentMismatch, true);
        m_initiatorNonce = *nonce;
        if (!computeCode())
            return fail(Failure::unavailable, true);
        // No reply is due: the responder now waits for the initiator's user to type what shownCode
        // returns.
        m_phase = Phase::showCode;
        return std::nullopt;
    }
    case Phase::showCode:
        if (message.type != MessageType::verifyResult || !message.match.has_value())
            return fail(Failure::unexpectedMessage, true);
        if (!*message.match)
            return fail(Failure::peerEnded, false);
        m_phase = Phase::confirm;
        return std::nullopt;
    // In practice this is the confirm phase, where the peer has nothing more to send except a
    // result, which is handled at the top.
    default:
        return fail(Failure::unexpectedMessage, true);
    }
}

// Empty or malformed entries count as wrong codes too. The first two wrong ones return nothing and
// leave the phase at enterCode for another try; the third fails the exchange and tells the peer.
std::optional<ControlMessage> VerificationExchange::submitCode(const QString &typed)
{
    if (m_role != Role::initiator || m_phase != Phase::enterCode)
        return std::nullopt;
    if (VerificationCode::typedCodeMatches(m_code, typed)) {
        m_phase = Phase::succeeded;
        m_wrongCodes = 0;
        return result(true);
    }
    ++m_wrongCodes;
    if (m_wrongCodes >= maxWrongCodes)
        return fail(Failure::wrongCode, true);
    return std::nullopt;
}

// Nothing is sent either way, because the initiator already finished when it reported the match.
void VerificationExchange::answer(bool confirmed)
{
    if (m_role != Role::responder || m_phase != Phase::confirm)
        return;
    if (confirmed)
        m_phase = Phase::succeeded;
    else
        fail(Failure::declined, false);
}

// The reason is kept on this side only; the peer receives a plain verifyResult without a match,
// whatever the reason was.
std::optional<ControlMessage> VerificationExchange::cancel(Failure why)
{
    if (isFinished())
        return std::nullopt;
    // Past its report the initiator has nothing the peer waits for.
    return fail(why, true);
}

std::optional<ControlMessage> VerificationExchange::expireIfDue(qint64 nowMs)
{
    // The deadline itself already counts as expired. nowMs must come from the same clock as the
    // constructor's, and the exchange has no timer, so it expires only when this is called.
    if (isFinished() || nowMs < m_deadline)
        return std::nullopt;
    return fail(Failure::timedOut, true);
}

QString VerificationExchange::shownCode() const
{
    if (m_role == Role::responder && (m_phase == Phase::showCode || m_phase == Phase::confirm))
        return m_code;
    return {};
}

// The phase and reason are set before the optional message is built, so the caller can read them
// as soon as this returns. Passing false for tellPeer suits cases where the peer ended the
// exchange, has finished or never heard of it.
std::optional<ControlMessage> VerificationExchange::fail(Failure why, bool tellPeer)
{
    m_phase = Phase::failed;
    m_failure = why;
    m_code.clear();
    // Nothing of the exchange is kept past its end.
    m_initiatorNonce.fill('\0');
    m_responderNonce.fill('\0');
    m_exporterValue.fill('\0');
    if (!tellPeer)
        return std::nullopt;
    return result(false);
}

// Needs both nonces in place. An empty code means a wrong input length or a failed HMAC, which
// callers report as unavailable.
bool VerificationExchange::computeCode()
{
    m_code = VerificationCode::code(m_exporterValue, m_initiatorNonce, m_responderNonce);
    return !m_code.isEmpty();
}

QString VerificationExchange::failureText(Failure failure)
{
    // Without a default label, compilers can warn when a new Failure value has no text here.
    switch (failure) {
    case Failure::none:
        return {};
    case Failure::wrongCode:
        return localized(QStringLiteral("verify_failed_wrong_code"));
    case Failure::peerEnded:
        return localized(QStringLiteral("verify_failed_peer_ended"));
    case Failure::commitmentMismatch:
        return localized(QStringLiteral("verify_failed_commitment"));
    case Failure::unexpectedMessage:
        return localized(QStringLiteral("verify_failed_unexpected"));
    case Failure::cancelled:
        return localized(QStringLiteral("verify_failed_cancelled"));
    case Failure::declined:
        return localized(QStringLiteral("verify_failed_declined"));
    case Failure::timedOut:
        return localized(QStringLiteral("verify_failed_timed_out"));
    case Failure::connectionClosed:
        return localized(QStringLiteral("verify_failed_connection_closed"));
    case Failure::unavailable:
        return localized(QStringLiteral("verify_failed_unavailable"));
    }
    return {};
}

} // namespace quillora
