// What one peer can try around its identity: anything but a hello before
// it, a hello that names nobody, fields and frames without end after it,
// and a place among the remembered devices for saying hello. The memory
// each attack leaves is printed.
#include "EventLoopDrain.h"
#include "HostilePeer.h"
#include "ResidentMemory.h"
#include "strings/LocalizedStrings.h"

#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <malloc.h>

Q_DECLARE_METATYPE(quillora::ControlMessage)

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

ControlMessage helloFrom(const QString &id, const QString &name)
{
    ControlMessage hello;
    hello.type = MessageType::hello;
    hello.peerId = id;
    hello.peerName = name;
    return hello;
}

// A connection of the peer's, ready, on which it has said nothing yet.
TCPPeerConnection *connectSilently(ScriptedPeer &peer, quint16 port)
{
    peer.helloWhenReady = false;
    TCPPeerConnection *link = peer.connectTo(port);
    return QTest::qWaitFor([&] { return link->didBecomeReady(); }) ? link : nullptr;
}

bool hasRowWithId(const Machine &machine, const QString &id)
{
    return machine.peer(id).has_value();
}

// A started machine and its listening port.
struct Target
{
    FakeDnssdNetwork network;
    Machine machine;

    explicit Target(std::chrono::milliseconds frameStallTimeout = 60000ms)
        : machine(network, QStringLiteral("Alpha"), QStringLiteral("1111"), 8000ms, 60000ms, 5000ms, frameStallTimeout)
    {
    }

    quint16 start()
    {
        machine->start();
        if (!QTest::qWaitFor([&] { return listenPort(network, machine) != 0; }))
            return 0;
        return listenPort(network, machine);
    }
};

// Opens, from a child process (so that what it queues does not count in
// this process's memory), one connection per hello to 127.0.0.1:port, from
// the source addresses in turn, one after the other, and sends on each its
// hello and then `frame`, as far as the receiver takes it. The child
// tells through `ready` when no stream moves any more, and keeps its
// connections open until it is killed.
pid_t writeFromChild(quint16 port, const std::vector<QByteArray> &hellos, const QByteArray &frame,
                     const std::vector<QByteArray> &sources, int ready)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<int> sockets;
    std::vector<size_t> written(hellos.size(), 0);
    for (size_t i = 0; i < hellos.size(); ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, sources[i % sources.size()].constData(), &from.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
            _exit(2);
        (void)!::write(fd, hellos[i].constData(), size_t(hellos[i].size()));
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        sockets.push_back(fd);
    }
    // Until nothing moved for two seconds, within sixty.
    int idlePolls = 0;
    for (int round = 0; round < 600 && idlePolls < 20; ++round) {
        bool moved = false;
        for (size_t i = 0; i < sockets.size(); ++i) {
            while (written[i] < size_t(frame.size())) {
                const ssize_t count = ::send(sockets[i], frame.constData() + written[i],
                                             size_t(frame.size()) - written[i], MSG_NOSIGNAL);
                if (count <= 0)
                    break;
                written[i] += size_t(count);
                moved = true;
            }
        }
        idlePolls = moved ? 0 : idlePolls + 1;
        ::poll(nullptr, 0, 100);
    }
    const char done = 1;
    (void)!::write(ready, &done, 1);
    for (;;)
        ::pause();
}

// Resident memory after giving freed heap back to the system: what is held.
double heldMiB()
{
    ::malloc_trim(0);
    return residentMiB();
}

bool readable(int fd)
{
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

} // namespace

class HostileSessionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { drainPostedEvents(); }

    // A hello must name the peer; one that names nobody is no hello, and
    // it must not close another connection that has not said hello yet.
    void helloThatNamesNobodyCloses_data()
    {
        QTest::addColumn<ControlMessage>("hello");
        QTest::newRow("empty peerId") << helloFrom(QString(QLatin1String("")), QStringLiteral("x"));
        QTest::newRow("empty peerName") << helloFrom(QStringLiteral("Mallory-6666"), QString(QLatin1String("")));
        QTest::newRow("peerId of 256 bytes") << helloFrom(QString(256, QLatin1Char('m')), QStringLiteral("x"));
        QTest::newRow("peerName of 256 bytes") << helloFrom(QStringLiteral("Mallory-6666"), QString(128, QChar(0xe9)));
    }

    void helloThatNamesNobodyCloses()
    {
        QFETCH(ControlMessage, hello);
        Target target;
        const quint16 port = target.start();
        ScriptedPeer waiting(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        TCPPeerConnection *waitingLink = connectSilently(waiting, port);
        QVERIFY(waitingLink);

        ScriptedPeer mallory(QStringLiteral("Mallory-6666"), QStringLiteral("Mallory"));
        TCPPeerConnection *link = connectSilently(mallory, port);
        QVERIFY(link);
        QByteArray twenty;
        for (int i = 0; i < 20; ++i)
            twenty.append(makeControlFrame(hello));
        mallory.sendBytes(link, twenty);
        QTRY_COMPARE(mallory.closeReasons.size(), 1);

        // The other connection is still there, and is served.
        waiting.send(waitingLink, waiting.hello());
        QTRY_VERIFY(isConnected(target.machine, waiting.serviceName));
        QVERIFY(waiting.closeReasons.isEmpty());
        QCOMPARE(target.machine->nearbyPeers().size(), 1);
        QVERIFY(!hasRowWithId(target.machine, QString()));
        QCOMPARE(target.machine->connectedPeerNames(), QStringList{waiting.displayName});
    }

    // Before its hello a peer is nobody: what it sends closes the
    // connection, and the hello after it comes too late.
    void nothingCountsBeforeTheHello_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("offer") << makeControlFrame(offerMessage(QStringLiteral("T-1")));
        QTest::newRow("text") << makeControlFrame(textMessage(QStringLiteral("M-1"), QStringLiteral("hi")));
        QTest::newRow("file data") << makeFileDataFrame(u"T-1", "bytes");
        ControlMessage unknown;
        unknown.type = QStringLiteral("future");
        QTest::newRow("message of unknown type") << makeControlFrame(unknown);
        QTest::newRow("frame of unknown kind") << makeFrame(QByteArray("\x07xyz", 4));
    }

    void nothingCountsBeforeTheHello()
    {
        QFETCH(QByteArray, frame);
        Target target;
        const quint16 port = target.start();
        ScriptedPeer mallory(QStringLiteral("Mallory-6666"), QStringLiteral("Mallory"));
        TCPPeerConnection *link = connectSilently(mallory, port);
        QVERIFY(link);
        mallory.sendBytes(link, frame + makeControlFrame(mallory.hello()));
        QTRY_COMPARE(mallory.closeReasons.size(), 1);
        QVERIFY(target.machine->incomingFileOffers().isEmpty());
        QVERIFY(target.machine->incomingTextMessages().isEmpty());
        QVERIFY(target.machine->transfers().isEmpty());
        QVERIFY(target.machine->connectedPeerNames().isEmpty());
        QVERIFY(!isConnected(target.machine, mallory.serviceName));
    }

    // Names are cut to what a file system stores when they are decoded;
    // the engine never holds the peer's megabytes.
    void longFileNamesAreNotHeld()
    {
        constexpr int offers = 48;
        Target target;
        const quint16 port = target.start();
        ScriptedPeer mallory(QStringLiteral("Mallory-6666"), QStringLiteral("Mallory"));
        TCPPeerConnection *link = mallory.connectTo(port);
        QTRY_VERIFY(isConnected(target.machine, mallory.serviceName));
        drainPostedEvents();
        const double before = heldMiB();

        for (int i = 0; i < offers; ++i) {
            // One at a time, so that only one is queued here at once.
            mallory.send(link, offerMessage(QStringLiteral("LONG-%1").arg(i),
                                            QString(4 * 1024 * 1024, QLatin1Char('n')) + QStringLiteral(".bin")));
            QTRY_COMPARE_WITH_TIMEOUT(target.machine->incomingFileOffers().size(), i + 1, 20000);
        }
        drainPostedEvents();
        const double grown = heldMiB() - before;
        qInfo("%d offers with 4 MiB names: resident memory grew by %.1f MiB", offers, grown);
        for (const IncomingFileOffer &offer : target.machine->incomingFileOffers()) {
            QVERIFY(offer.name.toUtf8().size() <= 255);
            QVERIFY(offer.name.endsWith(QLatin1String(".bin")));
        }
        if (test::residentMemoryIsMeaningful)
            QVERIFY2(grown < 48, qPrintable(QString::number(grown)));

        ScriptedPeer polite(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        polite.connectTo(port);
        QTRY_VERIFY_WITH_TIMEOUT(isConnected(target.machine, polite.serviceName), 5000);
    }

    // Connections that stop a few bytes short of the largest frame hold
    // what they sent, within a budget shared by all of them.
    void stalledFramesShareABudget()
    {
        constexpr int connections = 40;
        Target target;
        const quint16 port = target.start();
        std::vector<QByteArray> hellos;
        for (int i = 0; i < connections; ++i)
            hellos.push_back(makeControlFrame(helloFrom(QStringLiteral("Stall-%1").arg(i), QStringLiteral("Stall"))));
        QByteArray frame = makeFrame(QByteArray(int(maxFramePayloadLength), '\x07'));
        frame.chop(5);
        // Few enough per address for the caps before and after the hello.
        std::vector<QByteArray> sources;
        for (int i = 0; i < 10; ++i)
            sources.push_back(QByteArray("127.0.0.") + QByteArray::number(i + 2));
        int ready[2];
        QVERIFY(::pipe2(ready, O_CLOEXEC) == 0);
        drainPostedEvents();
        const double before = heldMiB();
        const pid_t child = writeFromChild(port, hellos, frame, sources, ready[1]);
        QVERIFY(child > 0);
        const bool settled = QTest::qWaitFor([&] { return readable(ready[0]); }, 90000);
        const bool identified = target.machine->connectedPeerNames().contains(QStringLiteral("Stall"));
        // Quiet connections give back the room they do not use.
        QTest::qWait(int(TCPPeerConnection::compactDelay.count()) + 500);
        const double grown = heldMiB() - before;
        qInfo("%d stalled 8 MiB frames: resident memory grew by %.1f MiB", connections, grown);

        ScriptedPeer polite(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        polite.connectTo(port);
        const bool served = QTest::qWaitFor([&] { return isConnected(target.machine, polite.serviceName); }, 5000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        QVERIFY(settled);
        QVERIFY(identified);
        QVERIFY(served);
        if (test::residentMemoryIsMeaningful)
            QVERIFY2(grown < 128, qPrintable(QString::number(grown)));
    }

    // A peer that goes quiet inside a frame is let go; one that is quiet
    // between frames is not.
    void quietInsideAFrameCloses()
    {
        Target target(1500ms);
        const quint16 port = target.start();
        ScriptedPeer quiet(QStringLiteral("Quiet-1111"), QStringLiteral("Quiet"));
        TCPPeerConnection *quietLink = quiet.connectTo(port);
        ScriptedPeer staller(QStringLiteral("Stall-2222"), QStringLiteral("Stall"));
        TCPPeerConnection *stallLink = staller.connectTo(port);
        QTRY_COMPARE(target.machine->connectedPeerNames().size(), 2);

        QByteArray half = makeControlFrame(textMessage(QStringLiteral("M-1"), QStringLiteral("never finished")));
        half.chop(4);
        staller.sendBytes(stallLink, half);
        QTRY_COMPARE_WITH_TIMEOUT(staller.closeReasons.size(), 1, 10000);
        QVERIFY(!isConnected(target.machine, staller.serviceName));

        // The quiet one was quiet as long, and still talks.
        quiet.send(quietLink, textMessage(QStringLiteral("M-2"), QStringLiteral("still here")));
        QTRY_COMPARE(target.machine->incomingTextMessages().size(), 1);
        QVERIFY(quiet.closeReasons.isEmpty());
    }

    // One address holds at most so many identified connections.
    void identifiedConnectionsPerAddressAreCapped()
    {
        constexpr int perAddress = 32;
        Target target;
        const quint16 port = target.start();
        std::vector<std::unique_ptr<ScriptedPeer>> peers;
        for (int i = 0; i <= perAddress; ++i) {
            // One after the other: before their hellos, fewer are let in at once.
            peers.push_back(std::make_unique<ScriptedPeer>(QStringLiteral("Many-%1").arg(i, 4, 10, QLatin1Char('0')),
                                                           QStringLiteral("Many %1").arg(i)));
            ScriptedPeer &peer = *peers.back();
            peer.connectTo(port);
            QTRY_VERIFY(isConnected(target.machine, peer.serviceName) || !peer.closeReasons.isEmpty());
        }
        QCOMPARE(target.machine->connectedPeerNames().size(), perAddress);
        QVERIFY(!peers.back()->closeReasons.isEmpty());
        QVERIFY(!target.machine.peer(peers.back()->serviceName));
    }

    // Saying hello earns no place among the remembered devices; a
    // completed transfer does, and strangers do not push it out.
    void helloAloneIsNotRemembered()
    {
        Target target;
        const quint16 port = target.start();
        ScriptedPeer friendly(QStringLiteral("Friend-1234"), QStringLiteral("Friend"));
        TCPPeerConnection *link = friendly.connectTo(port);
        QTRY_VERIFY(isConnected(target.machine, friendly.serviceName));
        QVERIFY(target.machine->knownDevices().devices().isEmpty());

        const QByteArray content("hello, file");
        friendly.send(link, offerMessage(QStringLiteral("T-1"), QStringLiteral("note.txt"), content.size()));
        QTRY_COMPARE(target.machine->incomingFileOffers().size(), 1);
        target.machine->acceptOffer(target.machine->incomingFileOffers().first());
        QTRY_COMPARE(answeredIds(friendly.received, MessageType::fileAccept), QStringList{QStringLiteral("T-1")});
        ControlMessage start = offerMessage(QStringLiteral("T-1"), QStringLiteral("note.txt"), content.size());
        start.type = MessageType::fileStart;
        ControlMessage end;
        end.type = MessageType::fileEnd;
        end.transferId = QStringLiteral("T-1");
        friendly.sendBytes(link, makeControlFrame(start) + makeFileDataFrame(u"T-1", content) + makeControlFrame(end));
        QTRY_VERIFY(!target.machine->transfers().isEmpty()
                    && target.machine->transfers().first().state == TransferState::completed());
        QTRY_VERIFY(target.machine->knownDevices().find(friendly.serviceName));

        std::vector<std::unique_ptr<ScriptedPeer>> strangers;
        for (int i = 0; i < 40; ++i) {
            strangers.push_back(std::make_unique<ScriptedPeer>(QStringLiteral("Stranger-%1").arg(i),
                                                               QStringLiteral("Stranger")));
            ScriptedPeer &stranger = *strangers.back();
            stranger.connectTo(port);
            // Listed as connected, or let go by the cap per address.
            QTRY_VERIFY(isConnected(target.machine, stranger.serviceName) || !stranger.closeReasons.isEmpty());
        }
        QCOMPARE(target.machine->knownDevices().devices().size(), 1);
        QVERIFY(target.machine->knownDevices().find(friendly.serviceName));
    }
};

QTEST_GUILESS_MAIN(HostileSessionsTest)
#include "tst_hostilesessions.moc"
