#pragma once

#include "protocol/ControlMessage.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <span>

namespace quillora {

class TCPPeerConnection;

// The states of a session. A connection starts unidentified; the peer's
// hello identifies it. When both hellos say that their sides can encrypt,
// the link is encrypted first and the peer must repeat who it is inside
// it: isIdentified() is the one test of whether the engine may see the
// peer, so the engine never meets one that was not authenticated when it
// could be.
enum class SessionState {
    Unidentified, // nothing taken but a hello
    Securing,     // both can encrypt: the handshake, then the identity inside the tunnel
    Identified,   // the peer is known; its messages reach the engine
};

// Who is at the other end, as its hello said.
struct PeerIdentity
{
    QString peerId;
    QString peerName;
};

// The first frame inside an encrypted link: an identity message that
// repeats the hello's peer id and name and carries the SHA-256 of both
// plaintext hellos. The device id it gives when it does; nothing otherwise.
std::optional<QString> checkIdentityFrame(QByteArrayView payload, const PeerIdentity &hello,
                                          QByteArrayView helloDigest);

// What the owner is to do with one delivery of frames.
struct SessionStep
{
    enum class Kind {
        Ignore,     // nothing to do (a frame of unknown kind, a repeated hello)
        Identified, // the peer is known now: peerId() names it
        Upgrade,    // the hello was taken and both sides can encrypt: start TLS now
        Message,    // a control message of an identified peer: `message`
        FileData,   // file-data frames of an identified peer: the payloads as given
        Close,      // the peer broke the rules: close with `reason`
    };
    Kind kind = Kind::Ignore;
    std::optional<ControlMessage> message;
    QString reason;
    bool showError = false; // whether the reason is shown to the user
};

// One connection's session: the state machine between the connection's
// frames and the engine. Until the hello it takes nothing but a hello
// with a usable identity and holds the connection to hello-sized frames;
// once identified it decodes control messages and passes them, and file
// data, on. One identity per connection: a hello that names another peer
// closes it.
//
// A plain value, kept in the engine's entry for the connection; it does
// not own the connection.
class PeerSession
{
public:
    PeerSession() = default;
    // Attaches to the connection and holds it to the limits of the state.
    // `provisionalName` stands for the peer until its hello.
    PeerSession(TCPPeerConnection *connection, QString provisionalName);

    SessionState state() const { return m_state; }
    bool isIdentified() const { return m_state == SessionState::Identified; }
    // Identified inside an encrypted link, its identity message checked.
    bool isAuthenticated() const { return m_authenticated; }
    // The device id its identity message gave; empty on a plain link.
    const QString &deviceId() const { return m_deviceId; }

    // This side's hello as sent (the whole frame), and whether it offered
    // to encrypt; set before the peer's hello is received.
    void setLocalHello(QByteArray frame, bool offersEncryption);
    // The message that says who this side is inside the tunnel, bound to
    // both plaintext hellos. Valid once the state is Securing.
    ControlMessage identityMessage(const QString &peerId, const QString &peerName, const QString &deviceId) const;
    // Empty until identified.
    const QString &peerId() const { return m_identity.peerId; }
    // The hello's name once identified; before, the provisional one.
    const QString &peerName() const { return m_identity.peerName; }
    void setProvisionalName(const QString &name);

    // Decides about one delivery: one frame, or a run of file-data frames
    // of one transfer. The payloads stay the caller's.
    SessionStep receive(std::span<const QByteArrayView> payloads);

    // The largest frame payload taken in the current state.
    quint32 maxFramePayloadLength() const;

private:
    SessionStep receiveBeforeHello(QByteArrayView payload);
    SessionStep receiveHelloAgain(const ControlMessage &hello) const;
    SessionStep receiveInTunnel(QByteArrayView payload);
    void applyFrameLimit();
    // SHA-256 of the opener's hello frame followed by the other's.
    QByteArray helloDigest() const;

    TCPPeerConnection *m_connection = nullptr; // not owned
    QString m_connectionKey;
    SessionState m_state = SessionState::Unidentified;
    PeerIdentity m_identity;
    QString m_deviceId;
    bool m_authenticated = false;
    bool m_offersEncryption = false;
    QByteArray m_localHello; // frames as they went on the wire; kept until the identity is checked
    QByteArray m_peerHello;
};

} // namespace quillora
