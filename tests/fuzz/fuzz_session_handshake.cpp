// What a peer controls before and at the start of an encrypted link: the
// frames up to its hello, as a session that offers encryption takes them,
// and the identity message that must follow inside the tunnel. The input is
// a stream of frames; after the session asks for TLS, the next frame is
// checked as the identity message.
#include "FuzzCheck.h"
#include "protocol/ControlMessage.h"
#include "protocol/Frame.h"
#include "protocol/FrameDecoder.h"
#include "security/Fingerprint.h"
#include "session/PeerSession.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>

using namespace quillora;
using quillora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    ControlMessage ownHello;
    ownHello.type = MessageType::hello;
    ownHello.peerId = QStringLiteral("Alpha-1111");
    ownHello.peerName = QStringLiteral("Alpha");
    ownHello.sec = 1;
    const QByteArray ownFrame = makeControlFrame(ownHello);

    PeerSession session(nullptr, QStringLiteral("Nearby device"));
    session.setLocalHello(ownFrame, true);
    FrameDecoder decoder;
    decoder.setMaxPayloadLength(session.maxFramePayloadLength());
    decoder.append(input);
    QByteArrayView payload;
    bool upgraded = false;
    QByteArray peerFrame;
    while (decoder.next(&payload) == FrameDecoder::Result::Frame) {
        if (upgraded) {
            // Inside the tunnel: an identity that passes must repeat the
            // hello and carry the digest of both hellos.
            const QByteArray digest = Fingerprint::sha256(peerFrame + ownFrame);
            const PeerIdentity hello{session.peerId(), session.peerName()};
            const std::optional<QString> deviceId = checkIdentityFrame(payload, hello, digest);
            if (deviceId) {
                const std::optional<ControlMessage> identity = ControlMessage::fromJson(payload.sliced(1));
                // The digest's hex digits, in either case.
                check(identity && identity->helloHash
                      && QByteArray::fromHex(identity->helloHash->toLatin1()) == digest);
            }
            // Without an encrypted connection the session never takes it.
            const QByteArrayView one[] = {payload};
            check(session.receive(one).kind == SessionStep::Kind::Close);
            return 0;
        }
        const QByteArrayView one[] = {payload};
        const SessionStep step = session.receive(one);
        switch (step.kind) {
        case SessionStep::Kind::Upgrade: {
            // Only a hello that says it can encrypt starts TLS.
            const std::optional<ControlMessage> hello = ControlMessage::fromJson(payload.sliced(1));
            check(hello && hello->type == MessageType::hello && hello->sec == 1);
            check(session.state() == SessionState::Securing && !session.isIdentified());
            upgraded = true;
            peerFrame = makeFrame(payload);
            break;
        }
        case SessionStep::Kind::Identified: {
            // The hello's id, or without one the connection's key (none here).
            const std::optional<ControlMessage> hello = ControlMessage::fromJson(payload.sliced(1));
            check(hello && hello->type == MessageType::hello);
            check(session.isIdentified() && !session.isAuthenticated()
                  && session.peerId() == hello->peerId.value_or(QString()));
            return 0;
        }
        case SessionStep::Kind::Close:
            check(!session.isIdentified());
            return 0;
        default:
            check(!session.isIdentified());
            break;
        }
        decoder.setMaxPayloadLength(session.maxFramePayloadLength());
    }
    return 0;
}
