#include "session/PeerSession.h"

#include "protocol/Frame.h"
#include "protocol/TCPPeerConnection.h"
#include "security/Fingerprint.h"
#include "session/SessionLimits.h"
#include "strings/LocalizedStrings.h"

#include <variant>

namespace quillora {
namespace {

SessionStep closeWith(QString reason, bool showError)
{
    SessionStep step;
    step.kind = SessionStep::Kind::Close;
    step.reason = std::move(reason);
    step.showError = showError;
    return step;
}

// A control frame's message, or the step that closes the connection.
std::variant<ControlMessage, SessionStep> decodeControl(QByteArrayView payload)
{
    QString error;
    std::optional<ControlMessage> message = ControlMessage::fromJson(payload.sliced(1), &error);
    if (!message)
        return closeWith(localizedFormat(QStringLiteral("invalid_control_message_format"), error), true);
    return std::move(*message);
}

// Messages of the code exchange that verifies a key: they mean something
// only between the two ends of one encrypted link.
bool isTunnelOnly(const QString &type)
{
    return type == QLatin1String("verifyCommit") || type == QLatin1String("verifyNonce")
           || type == QLatin1String("verifyReveal") || type == QLatin1String("verifyResult");
}

} // namespace

PeerSession::PeerSession(TCPPeerConnection *connection, QString provisionalName)
    : m_connection(connection)
    , m_connectionKey(connection ? connection->key() : QString())
{
    m_identity.peerName = std::move(provisionalName);
    applyFrameLimit();
}

void PeerSession::setProvisionalName(const QString &name)
{
    if (!isIdentified())
        m_identity.peerName = name;
}

void PeerSession::setLocalHello(QByteArray frame, bool offersEncryption)
{
    m_localHello = std::move(frame);
    m_offersEncryption = offersEncryption;
}

QByteArray PeerSession::helloDigest() const
{
    // Each frame carries its own length, so the two cannot be cut apart
    // differently.
    const bool opener = m_connection && m_connection->isOutgoing();
    return Fingerprint::sha256(opener ? m_localHello + m_peerHello : m_peerHello + m_localHello);
}

ControlMessage PeerSession::identityMessage(const QString &peerId, const QString &peerName,
                                            const QString &deviceId) const
{
    ControlMessage message;
    message.type = MessageType::identity;
    message.peerId = peerId;
    message.peerName = peerName;
    message.deviceId = deviceId;
    message.helloHash = QString::fromLatin1(helloDigest().toHex());
    return message;
}

quint32 PeerSession::maxFramePayloadLength() const
{
    return isIdentified() ? quillora::maxFramePayloadLength : SessionLimits::maxFramePayloadBeforeHello;
}

void PeerSession::applyFrameLimit()
{
    if (m_connection)
        m_connection->setMaxReceivedPayloadLength(maxFramePayloadLength());
}

SessionStep PeerSession::receive(std::span<const QByteArrayView> payloads)
{
    if (payloads.empty())
        return {};
    // A run of several payloads is always file data of one transfer.
    const QByteArrayView payload = payloads.front();
    if (m_state == SessionState::Unidentified)
        return receiveBeforeHello(payload);
    if (m_state == SessionState::Securing)
        return receiveInTunnel(payload);
    if (payload.isEmpty())
        return {};
    switch (static_cast<quint8>(payload.at(0))) {
    case quint8(FrameKind::FileData): {
        SessionStep step;
        step.kind = SessionStep::Kind::FileData;
        return step;
    }
    case quint8(FrameKind::Control): {
        auto decoded = decodeControl(payload);
        if (auto *refusal = std::get_if<SessionStep>(&decoded))
            return std::move(*refusal);
        ControlMessage &message = std::get<ControlMessage>(decoded);
        if (message.type == MessageType::hello)
            return receiveHelloAgain(message);
        // The identity is said once; messages that only make sense inside
        // a tunnel never come on a plain link.
        if (message.type == MessageType::identity)
            return closeWith(localized(QStringLiteral("peer_identity_mismatch")), true);
        if (isTunnelOnly(message.type) && !m_authenticated)
            return closeWith(localized(QStringLiteral("peer_message_needs_encryption")), true);
        SessionStep step;
        step.kind = SessionStep::Kind::Message;
        step.message = std::move(message);
        return step;
    }
    default:
        return {}; // a kind this side does not know
    }
}

SessionStep PeerSession::receiveBeforeHello(QByteArrayView payload)
{
    // Until the peer says who it is, nothing else counts: no offer, no
    // text, no file data from a stranger.
    if (payload.isEmpty() || static_cast<quint8>(payload.at(0)) != quint8(FrameKind::Control))
        return closeWith(localized(QStringLiteral("peer_hello_expected")), false);
    auto decoded = decodeControl(payload);
    if (auto *refusal = std::get_if<SessionStep>(&decoded))
        return std::move(*refusal);
    const ControlMessage &hello = std::get<ControlMessage>(decoded);
    if (hello.type != MessageType::hello)
        return closeWith(localized(QStringLiteral("peer_hello_expected")), false);
    // A hello without an id names the peer by its connection; one with an
    // empty id or name names nobody (and would match every other
    // connection that has not said hello yet).
    if ((hello.peerId && hello.peerId->isEmpty()) || (hello.peerName && hello.peerName->isEmpty()))
        return closeWith(localized(QStringLiteral("peer_hello_invalid")), false);

    m_identity.peerId = hello.peerId.value_or(m_connectionKey);
    m_identity.peerName = hello.peerName.value_or(localized(QStringLiteral("nearby_device_fallback")));
    SessionStep step;
    if (m_offersEncryption && hello.sec == 1 && !m_localHello.isEmpty()) {
        // Both can: every later byte belongs to TLS, and the peer is
        // nobody until it repeats its identity inside.
        m_peerHello = makeFrame(payload);
        m_state = SessionState::Securing;
        step.kind = SessionStep::Kind::Upgrade;
        return step;
    }
    m_localHello.clear();
    m_state = SessionState::Identified;
    applyFrameLimit();
    step.kind = SessionStep::Kind::Identified;
    return step;
}

SessionStep PeerSession::receiveInTunnel(QByteArrayView payload)
{
    // Only the identity message, and only once the link is encrypted: a
    // frame before that, or anything else, is not from the peer the hello
    // named (or the hello was not the peer's).
    if (!m_connection || !m_connection->isEncrypted())
        return closeWith(localized(QStringLiteral("peer_identity_mismatch")), true);
    const std::optional<QString> deviceId = checkIdentityFrame(payload, m_identity, helloDigest());
    if (!deviceId)
        return closeWith(localized(QStringLiteral("peer_identity_mismatch")), true);
    m_deviceId = *deviceId;
    m_authenticated = true;
    m_localHello.clear();
    m_peerHello.clear();
    m_state = SessionState::Identified;
    applyFrameLimit();
    SessionStep step;
    step.kind = SessionStep::Kind::Identified;
    return step;
}

std::optional<QString> checkIdentityFrame(QByteArrayView payload, const PeerIdentity &hello, QByteArrayView helloDigest)
{
    if (payload.isEmpty() || static_cast<quint8>(payload.at(0)) != quint8(FrameKind::Control))
        return std::nullopt;
    const std::optional<ControlMessage> identity = ControlMessage::fromJson(payload.sliced(1));
    if (!identity || identity->type != MessageType::identity || identity->peerId != hello.peerId
        || identity->peerName != hello.peerName || !identity->deviceId)
        return std::nullopt;
    // Compared in constant time, as every value that proves something.
    const QByteArray claimed = QByteArray::fromHex(identity->helloHash.value_or(QString()).toLatin1());
    if (!Fingerprint::same(claimed, helloDigest))
        return std::nullopt;
    return *identity->deviceId;
}

SessionStep PeerSession::receiveHelloAgain(const ControlMessage &hello) const
{
    // A connection has one identity: else one connection could list any
    // number of devices, all shown as connected.
    if (hello.peerId.value_or(m_connectionKey) != m_identity.peerId)
        return closeWith(localized(QStringLiteral("peer_identity_changed")), true);
    return {};
}

} // namespace quillora
