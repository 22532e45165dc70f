// A connection's session: what it takes before and after the peer's
// hello, and how many connections it lets in.
#include "protocol/Frame.h"
#include "protocol/TCPPeerConnection.h"
#include "session/PeerSession.h"
#include "session/SessionAdmission.h"
#include "session/SessionLimits.h"

#include <QTest>

#include <set>

using namespace quillora;
using Kind = SessionStep::Kind;

// Lets the test table store these lists in its columns. The macro specializes a template, so it
// stands outside any namespace and before the first addColumn() or QFETCH that uses the types.
Q_DECLARE_METATYPE(QList<QByteArray>)
Q_DECLARE_METATYPE(QList<quillora::SessionStep::Kind>)

namespace {

// std::nullopt leaves a field out of the hello, while an empty string sends it empty. The table
// needs both, because the session treats them differently.
QByteArray hello(std::optional<QString> id, std::optional<QString> name = QStringLiteral("Zulu"))
{
    ControlMessage message;
    message.type = MessageType::hello;
    message.peerId = std::move(id);
    message.peerName = std::move(name);
    return makeControlFrame(message);
}

QByteArray offer()
{
    ControlMessage message;
    message.type = MessageType::fileOffer;
    message.transferId = QStringLiteral("T-1");
    message.name = QStringLiteral("a.txt");
    return makeControlFrame(message);
}

// The payload of a frame made by the helpers.
QByteArray payloadOf(const QByteArray &frame)
{
    // The session is handed payloads without the frame header. sliced() requires a frame at least
    // as long as that header.
    return frame.sliced(frameHeaderLength);
}

} // namespace

class PeerSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A row lists frames in arrival order and the steps they should cause. The steps may be fewer
    // than the frames, since the test stops at the first Close.
    void stepsFollowTheState_data()
    {
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<QList<Kind>>("steps");
        QTest::addColumn<QString>("peerId"); // once identified; empty: never

        // The same key is given to the connection in the test, so a hello without an id must fall
        // back to it.
        const QString key = QStringLiteral("incoming-K");
        const QByteArray data = makeFileDataFrame(u"T-1", "bytes");
        // The first payload byte is the kind. The lengths are explicit: 4 is that byte plus "xyz",
        // and 10 is \x01 plus nine characters of broken JSON.
        const QByteArray unknownKind = makeFrame(QByteArray("\x07xyz", 4));
        const QByteArray garbage = makeFrame(QByteArray("\x01{not json", 10));
        QTest::newRow("hello identifies") << QList{hello(QStringLiteral("Zulu-9"))} << QList{Kind::Identified}
                                          << QStringLiteral("Zulu-9");
        QTest::newRow("hello without id names the connection") << QList{hello(std::nullopt)} << QList{Kind::Identified}
                                                               << key;
        // An id that is present but empty closes the session, unlike the absent id in the row
        // above.
        QTest::newRow("empty id") << QList{hello(QString(QLatin1String("")))} << QList{Kind::Close} << QString();
        QTest::newRow("empty name") << QList{hello(QStringLiteral("Zulu-9"), QString(QLatin1String("")))}
                                    << QList{Kind::Close} << QString();
        // The valid hello behind the offer is never reached: one message too early ends the
        // session for good.
        QTest::newRow("offer before hello") << QList{offer(), hello(QStringLiteral("Zulu-9"))} << QList{Kind::Close}
                                            << QString();
        QTest::newRow("file data before hello") << QList{data} << QList{Kind::Close} << QString();
        QTest::newRow("unknown kind before hello") << QList{unknownKind} << QList{Kind::Close} << QString();
        // The same unknown kind that closes a session before the hello is merely skipped after it.
        QTest::newRow("after hello: offer, data, unknown kind")
            << QList{hello(QStringLiteral("Zulu-9")), offer(), data, unknownKind}
            << QList{Kind::Identified, Kind::Message, Kind::FileData, Kind::Ignore} << QStringLiteral("Zulu-9");
        // Repeating the identity is harmless. The next row changes it, which closes the session
        // but leaves the first id in place.
        QTest::newRow("same hello again") << QList{hello(QStringLiteral("Zulu-9")), hello(QStringLiteral("Zulu-9"))}
                                          << QList{Kind::Identified, Kind::Ignore} << QStringLiteral("Zulu-9");
        QTest::newRow("another identity") << QList{hello(QStringLiteral("Zulu-9")), hello(QStringLiteral("Yankee-8"))}
                                          << QList{Kind::Identified, Kind::Close} << QStringLiteral("Zulu-9");
        // Being identified gives no leniency for a broken control message, in contrast to an
        // unknown kind.
        QTest::newRow("undecodable after hello") << QList{hello(QStringLiteral("Zulu-9")), garbage}
                                                 << QList{Kind::Identified, Kind::Close} << QStringLiteral("Zulu-9");
        // Messages that mean something only inside an encrypted link.
        const auto typed = [](const char *type) {
            ControlMessage message;
            message.type = QString::fromLatin1(type);
            return makeControlFrame(message);
        };
        QTest::newRow("verification message on a plain link")
            << QList{hello(QStringLiteral("Zulu-9")), typed("verifyCommit")} << QList{Kind::Identified, Kind::Close}
            << QStringLiteral("Zulu-9");
        QTest::newRow("identity message on a plain link")
            << QList{hello(QStringLiteral("Zulu-9")), typed("identity")} << QList{Kind::Identified, Kind::Close}
            << QStringLiteral("Zulu-9");
        // The capability without this side offering it: a plain link.
        ControlMessage capable;
        // Nothing in the test makes this session offer encryption, so the peer's sec value alone
        // must not change anything: the plain offer that follows is still taken as a message.
        capable.type = MessageType::hello;
        capable.peerId = QStringLiteral("Zulu-9");
        capable.peerName = QStringLiteral("Zulu");
        capable.sec = 1;
        QTest::newRow("capable hello, this side not offering") << QList{makeControlFrame(capable), offer()}
                                                               << QList{Kind::Identified, Kind::Message}
                                                               << QStringLiteral("Zulu-9");
    }

    void stepsFollowTheState()
    {
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QList<Kind>, steps);
        QFETCH(QString, peerId);
        // No traffic passes through this connection; payloads go straight to receive(), and the
        // connection supplies its key.
        TCPPeerConnection connection(QStringLiteral("incoming-K"), PeerEndpoint{});
        PeerSession session(&connection, QStringLiteral("Someone"));
        QCOMPARE(session.peerName(), QStringLiteral("Someone"));
        QList<Kind> taken;
        for (const QByteArray &frame : frames) {
            const QByteArray payload = payloadOf(frame);
            // receive() takes a payload as a list of pieces; here it is one piece. The view does
            // not own its bytes, so payload must outlive the call.
            const QByteArrayView view(payload);
            const SessionStep step = session.receive(std::span(&view, 1));
            taken.append(step.kind);
            if (step.kind == Kind::Close) {
                QVERIFY(!step.reason.isEmpty());
                break;
            }
            if (step.kind == Kind::Message)
                QVERIFY(step.message.has_value());
        }
        // Comparing whole lists also catches a Close that came too early or not at all.
        QCOMPARE(taken, steps);
        // An empty peerId column means the session was never identified. A Close after the hello
        // does not undo identification: the "another identity" row still ends with Zulu-9.
        QCOMPARE(session.isIdentified(), !peerId.isEmpty());
        QCOMPARE(session.peerId(), peerId);
        // Until the hello, frames are hello-sized.
        QCOMPARE(session.maxFramePayloadLength(),
                 peerId.isEmpty() ? SessionLimits::maxFramePayloadBeforeHello : maxFramePayloadLength);
    }

    // Runs three scenarios on one admission object: the cap per address, the overall cap, and the
    // cap after the hello. Both the object and the closed set are emptied in between, so keys from
    // one scenario do not count in the next.
    void admissionBoundsConnections()
    {
        SessionAdmission admission;
        std::set<QString> closed;
        // Admission learns that a connection is gone only by asking this callback. It captures the
        // set by reference, so an insert into closed takes effect at the next admission.
        const auto isCurrent = [&](const QString &key, bool) { return !closed.count(key); };
        // The first loop alternates this address with its mapped form (i = 0 mapped, i = 1 plain),
        // so the cap is reached on time only if both count as one.
        const QHostAddress one(QStringLiteral("192.0.2.1"));
        // IPv4 in IPv6 form is the same address.
        const QHostAddress oneMapped(QStringLiteral("::ffff:192.0.2.1"));

        // Before the hello: a few per address, the newest refused...
        for (int i = 0; i < SessionLimits::unidentifiedConnectionsPerAddress; ++i)
            QVERIFY(admission.admitAccepted(QStringLiteral("u%1").arg(i), i % 2 ? one : oneMapped, isCurrent).admitted);
        QVERIFY(!admission.admitAccepted(QStringLiteral("refused"), one, isCurrent).admitted);
        // ...and room again once one of them is gone.
        closed.insert(QStringLiteral("u0"));
        // Only u0 has closed, so this fits only if the refused connection took no slot.
        QVERIFY(admission.admitAccepted(QStringLiteral("again"), one, isCurrent).admitted);

        // Overall, the oldest gives way.
        admission.clear();
        closed.clear();
        for (int i = 0; i < SessionLimits::unidentifiedConnections; ++i) {
            // Spreads the connections over 100 addresses, .1 for i = 0 up to .100 for i = 99 and
            // then .1 again, to reach the overall cap without hitting the one per address.
            const QHostAddress address(QStringLiteral("198.51.100.%1").arg(i % 100 + 1));
            QVERIFY(admission.admitAccepted(QStringLiteral("o%1").arg(i), address, isCurrent).evicted.isEmpty());
        }
        // Comes from an address not yet used in this scenario, so the cap per address cannot
        // refuse it. Unlike that cap, the overall one admits the newcomer and names the oldest key
        // as evicted.
        const SessionAdmission::Verdict full = admission.admitAccepted(QStringLiteral("late"), one, isCurrent);
        QVERIFY(full.admitted);
        QCOMPARE(full.evicted, QStringLiteral("o0"));

        // After the hello: capped per address, whichever side dialed.
        admission.clear();
        closed.clear();
        for (int i = 0; i < SessionLimits::identifiedConnectionsPerAddress; ++i)
            QVERIFY(admission.admitIdentified(QStringLiteral("i%1").arg(i), one, isCurrent));
        // The mapped form counts against the same cap. Here the newcomer is refused and no older
        // connection is named to give way.
        QVERIFY(!admission.admitIdentified(QStringLiteral("over"), oneMapped, isCurrent));
        QVERIFY(admission.admitIdentified(QStringLiteral("elsewhere"), QHostAddress(QStringLiteral("192.0.2.2")),
                                          isCurrent));
        // A connection other than the oldest frees a slot just as well. The key i3 was admitted
        // only if the cap is at least four.
        closed.insert(QStringLiteral("i3"));
        QVERIFY(admission.admitIdentified(QStringLiteral("after a close"), one, isCurrent));
    }
};

QTEST_GUILESS_MAIN(PeerSessionTest)
#include "tst_peersession.moc"
