// Verifying a device with a code: the engine's side of the exchange over
// one encrypted connection, its user's actions, and the verified mark it
// leaves on the device's pinned key.
#include "engine/TransferManager.h"

#include "protocol/Frame.h"
#include "protocol/TCPPeerConnection.h"
#include "session/VerificationCode.h"
#include "strings/LocalizedStrings.h"

#include <QTimer>
#include <QUuid>

namespace quillora {
namespace {

using Phase = VerificationExchange::Phase;
using Failure = VerificationExchange::Failure;

// Folds the exchange's phases into the fewer steps shown to the user; both waiting phases look the
// same to them. The switch has no default, so a compiler can point out a phase added later, and a
// value that matches no case falls through to failed.
VerificationStep stepOf(Phase phase)
{
    switch (phase) {
    case Phase::waitingForCommit:
    case Phase::waitingForPeer:
        return VerificationStep::waiting;
    case Phase::enterCode:
        return VerificationStep::typeCode;
    case Phase::showCode:
        return VerificationStep::showCode;
    case Phase::confirm:
        return VerificationStep::confirm;
    case Phase::succeeded:
        return VerificationStep::verified;
    case Phase::failed:
        break;
    }
    return VerificationStep::failed;
}

// Empty on an unencrypted link. Both roles build their exchange from this value, which ties the
// codes to this one connection.
QByteArray exporterValue(const TCPPeerConnection *connection)
{
    if (!connection->isEncrypted())
        return {};
    return connection->exportKeyingMaterial(VerificationCode::exporterLabel(), {}, VerificationCode::exporterBytes);
}

// Lower-case hex, the same form deviceTrust() puts in its records, because advanceVerification()
// compares the two as strings. A missing fingerprint becomes an empty string, which is refused
// there.
QString fingerprintOf(const TCPPeerConnection *connection)
{
    return QString::fromLatin1(connection->peerKeyFingerprint().toHex());
}

} // namespace

// Returns either the id of a running check or an error text for the user, with the other left
// empty. The first verificationChanged signal goes out before this returns.
VerificationStart TransferManager::startVerification(const QString &peerId)
{
    const ConnectionEntry *target = nullptr;
    // The caller may pass the id from the hello, the id of the list row or the connection key.
    // Connections that have not said hello are skipped, and the first match wins.
    for (const auto &[key, entry] : m_connections) {
        if (entry.saidHello() && (entry.remotePeerID() == peerId || entry.peerListID == peerId || key == peerId)) {
            target = &entry;
            break;
        }
    }
    if (!target || !target->connection)
        return {{}, localized(QStringLiteral("verify_not_connected"))};
    // Checks are stored by connection key, so one connection carries one check at a time,
    // whichever side began it.
    const QString key = target->connection->key();
    if (const auto running = m_verifications.find(key); running != m_verifications.end()) {
        // Pressing Verify again shows the check that runs.
        if (running->second.exchange.role() == VerificationExchange::Role::initiator)
            return {running->second.id, {}};
        return {{}, localized(QStringLiteral("verify_already_running"))};
    }
    if (!target->connection->isEncrypted())
        return {{}, localized(QStringLiteral("verify_not_encrypted"))};

    // The fingerprint is taken now, at the start, so that success can later be held against the
    // key this check really ran over.
    ActiveVerification active{uuidText(QUuid::createUuid()), key, target->remotePeerID(), target->peerListID,
                              target->remoteName(), fingerprintOf(target->connection),
                              VerificationExchange(VerificationExchange::Role::initiator,
                                                   exporterValue(target->connection), 0),
                              {}};
    // If the exchange cannot begin, nothing has been stored or sent yet, so returning the reason
    // is enough.
    const std::optional<ControlMessage> commit = active.exchange.begin();
    if (!commit)
        return {{}, VerificationExchange::failureText(active.exchange.failure())};
    active.started.start();
    // Copied out because active is moved into the map on the next line, while the timer and the
    // return value still need the id.
    const QString id = active.id;
    m_verifications.insert_or_assign(key, std::move(active));
    // The timer holds the key and id rather than a reference, since the entry may be gone when it
    // fires. Comparing ids keeps a leftover timer from touching a newer check on the same
    // connection.
    QTimer::singleShot(VerificationExchange::deadlineMs, this, [this, key, id] {
        const auto found = m_verifications.find(key);
        if (found != m_verifications.end() && found->second.id == id)
            advanceVerification(key, found->second.exchange.expireIfDue(found->second.started.elapsed()));
    });
    // Must follow the insert: advanceVerification() finds the check by its key and returns without
    // sending when there is none.
    advanceVerification(key, commit);
    return {id, {}};
}

bool TransferManager::submitVerificationCode(const QString &verificationId, const QString &code)
{
    ActiveVerification *active = findVerification(verificationId);
    if (!active || active->exchange.phase() != Phase::enterCode)
        return false;
    const std::optional<ControlMessage> reply = active->exchange.submitCode(code);
    // Read before advanceVerification(), which erases a finished check and leaves active dangling.
    const bool matched = active->exchange.phase() == Phase::succeeded;
    advanceVerification(active->connectionKey, reply);
    return matched;
}

void TransferManager::answerVerification(const QString &verificationId, bool confirmed)
{
    ActiveVerification *active = findVerification(verificationId);
    if (!active || active->exchange.phase() != Phase::confirm)
        return;
    active->exchange.answer(confirmed);
    // The answer yields no message to send; this call applies the outcome and reports it.
    advanceVerification(active->connectionKey, std::nullopt);
}

void TransferManager::cancelVerification(const QString &verificationId)
{
    if (ActiveVerification *active = findVerification(verificationId))
        endVerification(active->connectionKey, Failure::cancelled);
}

// Finds running checks only. A finished one has left the map, so its last state is delivered by
// verificationChanged alone.
std::optional<VerificationState> TransferManager::verification(const QString &verificationId) const
{
    for (const auto &[key, active] : m_verifications) {
        if (active.id == verificationId)
            return verificationState(active);
    }
    return std::nullopt;
}

QList<VerificationState> TransferManager::verifications() const
{
    QList<VerificationState> states;
    for (const auto &[key, active] : m_verifications)
        states.append(verificationState(active));
    return states;
}

// Routes a peer's message: to the running check on that connection if there is one, otherwise only
// a commit may open a new check, with this side as responder.
void TransferManager::handleVerificationMessage(const ControlMessage &message, TCPPeerConnection *connection)
{
    const QString key = connection->key();
    // Only ever inside an encrypted link: a code over plain text would prove nothing.
    if (!connection->isEncrypted()) {
        closeConnection(key, localized(QStringLiteral("verify_message_unencrypted")), false);
        return;
    }
    const auto running = m_verifications.find(key);
    if (running != m_verifications.end()) {
        advanceVerification(key, running->second.exchange.receive(message));
        return;
    }
    // A refusal is itself a verifyResult, so answering one here could make two engines send
    // refusals back and forth without end.
    if (message.type == MessageType::verifyResult)
        return; // the end of a check that ended here already
    ControlMessage refusal;
    refusal.type = MessageType::verifyResult;
    refusal.match = false;
    const ConnectionEntry *entry = entryFor(key);
    // A peer that keeps starting checks that fail is not shown another.
    if (message.type != MessageType::verifyCommit || !entry
        || m_failedVerificationsInARow[key] >= maxFailedVerificationsInARow) {
        // The refused peer gets a result with match false, while no check is stored and no signal
        // is emitted, so the user sees nothing.
        sendVerificationMessage(key, refusal);
        return;
    }
    ActiveVerification active{uuidText(QUuid::createUuid()), key, entry->remotePeerID(), entry->peerListID,
                              entry->remoteName(), fingerprintOf(connection),
                              VerificationExchange(VerificationExchange::Role::responder, exporterValue(connection), 0),
                              {}};
    active.started.start();
    const QString id = active.id;
    // The commit is handled before the check is stored, but its reply is kept until
    // advanceVerification() can find the entry.
    const std::optional<ControlMessage> reply = active.exchange.receive(message);
    m_verifications.insert_or_assign(key, std::move(active));
    QTimer::singleShot(VerificationExchange::deadlineMs, this, [this, key, id] {
        const auto found = m_verifications.find(key);
        if (found != m_verifications.end() && found->second.id == id)
            advanceVerification(key, found->second.exchange.expireIfDue(found->second.started.elapsed()));
    });
    advanceVerification(key, reply);
}

// Every step of a check ends here: send the reply, mark the key on success, count the outcome,
// drop a finished check and report the state. Callers must not use pointers or iterators to the
// entry afterwards.
void TransferManager::advanceVerification(const QString &connectionKey, std::optional<ControlMessage> reply)
{
    const auto found = m_verifications.find(connectionKey);
    if (found == m_verifications.end())
        return;
    ActiveVerification &active = found->second;
    if (reply)
        sendVerificationMessage(connectionKey, *reply);
    if (active.exchange.phase() == Phase::succeeded) {
        // The mark goes on the key the code was checked over, and only on it.
        const std::optional<DeviceTrust> trust = deviceTrust(active.peerId);
        if (!trust || active.fingerprint.isEmpty() || trust->fingerprint != active.fingerprint
            || !setDeviceVerified(active.peerId, true)) {
            active.exchange.cancel(Failure::unavailable);
        }
    }
    // A copy, because the entry may be erased before the signal is emitted.
    const VerificationState state = verificationState(active);
    if (active.exchange.isFinished()) {
        // Success in either role clears the count for this connection. Only failures as responder
        // add to it, so checks started by this user never use up the peer's allowance: two failed
        // responder checks count 2, and a failed one started here leaves it at 2.
        if (active.exchange.phase() == Phase::succeeded)
            m_failedVerificationsInARow.erase(connectionKey);
        else if (active.exchange.role() == VerificationExchange::Role::responder)
            ++m_failedVerificationsInARow[connectionKey];
        // Erased after the counting because connectionKey may refer to the string inside this very
        // entry, as it does when submitVerificationCode() calls.
        m_verifications.erase(found);
    }
    Q_EMIT verificationChanged(state);
}

void TransferManager::endVerification(const QString &connectionKey, Failure why)
{
    const auto found = m_verifications.find(connectionKey);
    if (found == m_verifications.end())
        return;
    std::optional<ControlMessage> reply = found->second.exchange.cancel(why);
    // With the connection closed there is nobody left to tell, but the check still has to be
    // finished and reported.
    if (why == Failure::connectionClosed)
        reply.reset();
    advanceVerification(connectionKey, reply);
}

// A linear search, since the map is ordered by connection and not by id. The pointer is valid only
// until the entry is erased.
ActiveVerification *TransferManager::findVerification(const QString &verificationId)
{
    for (auto &[key, active] : m_verifications) {
        if (active.id == verificationId)
            return &active;
    }
    return nullptr;
}

VerificationState TransferManager::verificationState(const ActiveVerification &active) const
{
    VerificationState state;
    state.id = active.id;
    state.peerId = active.peerId;
    state.rowId = active.rowId;
    state.peerName = active.peerName;
    state.startedHere = active.exchange.role() == VerificationExchange::Role::initiator;
    state.step = stepOf(active.exchange.phase());
    state.code = VerificationCode::displayed(active.exchange.shownCode());
    state.failure = VerificationExchange::failureText(active.exchange.failure());
    state.wrongCodes = active.exchange.wrongCodes();
    state.triesLeft = VerificationExchange::maxWrongCodes - active.exchange.wrongCodes();
    return state;
}

// Does not wait for the send, and drops the message if the connection is already gone.
void TransferManager::sendVerificationMessage(const QString &connectionKey, const ControlMessage &message)
{
    if (TCPPeerConnection *connection = connectionFor(connectionKey))
        sendVerificationTask(connection, makeControlFrame(message));
}

// static
QCoro::Task<> TransferManager::sendVerificationTask(QPointer<TCPPeerConnection> connection, QByteArray frame)
{
    // The connection is held through a QPointer, which turns null when the object is destroyed,
    // and the frame by value, so the task does not depend on the caller's variables.
    if (!connection)
        co_return;
    // A failed send closes the connection, which ends the check.
    QCoro::Task<SendResult> sending = connection->send(std::move(frame));
    co_await std::move(sending);
}

} // namespace quillora
