// Attacks on the connection itself, from one machine on the network:
// connections that never say who they are, large frames before the hello,
// a connection that changes its identity, and a full descriptor table.
#include "EventLoopDrain.h"
#include "HostilePeer.h"
#include "protocol/dnssd/TCPListener.h"
#include "strings/LocalizedStrings.h"

#include <QSignalSpy>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <vector>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

// Holds one engine to its rules for connections that stay silent, send too much too early or
// announce a second identity. The cases before the last start a Machine on a FakeDnssdNetwork,
// wait until it has a port, connect silent sockets or a ScriptedPeer to it, and then poll the
// engine's lists and the peer's close reasons. A _data function supplies the rows for the test of
// the same name. The last case leaves the engine out and drives a TCPListener directly while the
// process has no free descriptors.
class HostileConnectionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, so events still posted by one
    // case are not delivered in the middle of the next.
    void cleanup() { drainPostedEvents(); }

    void silentAcceptedConnectionsTimeOut()
    {
        FakeDnssdNetwork network;
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"), 300ms);
        a->start();
        // The port reads 0 until the engine listens. QTRY_VERIFY runs the event loop while it
        // waits, which the engine needs to get that far.
        QTRY_VERIFY(listenPort(network, a) != 0);
        QObject owner;
        QList<QTcpSocket *> silent;
        for (int i = 0; i < 3; ++i)
            silent.append(openSilent(QStringLiteral("127.0.0.1"), listenPort(network, a), &owner));
        ScriptedPeer polite(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        polite.connectTo(listenPort(network, a));

        // This has to come before the count: a socket that has not connected yet is not open
        // either, so a count of 0 could otherwise pass without a single timeout.
        QTRY_VERIFY(allConnectedOnce(silent));
        QTRY_COMPARE_WITH_TIMEOUT(countOpen(silent), 0, 5000);
        // The one that said hello stays; a timed-out stranger is no error.
        QVERIFY(polite.closeReasons.isEmpty());
        QCOMPARE(a->connectedPeerNames(), QStringList{QStringLiteral("Zulu")});
        QVERIFY(a->lastError().isEmpty());
        QVERIFY(!a->networkIsolationSuspected());
    }

    void unidentifiedConnectionsAreCapped_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<int>("keptOpen");
        // 20 sockets on one address: 8 stay and 12 are closed, so the limit for a single address
        // decides.
        QTest::newRow("one address") << 1 << 20 << 8;
        // 12 times 8 makes 96 sockets. No address goes beyond the 8 of the row above, so the cut
        // to 64 comes from a limit on the total.
        QTest::newRow("twelve addresses") << 12 << 8 << 64;
    }

    void unidentifiedConnectionsAreCapped()
    {
        QFETCH(int, addresses);
        QFETCH(int, perAddress);
        QFETCH(int, keptOpen);
        FakeDnssdNetwork network;
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        a->start();
        QTRY_VERIFY(listenPort(network, a) != 0);
        QObject owner;
        QList<QTcpSocket *> silent;
        for (int address = 0; address < addresses; ++address) {
            for (int i = 0; i < perAddress; ++i)
                silent.append(openSilent(QStringLiteral("127.0.0.%1").arg(address + 2), listenPort(network, a), &owner));
        }
        // Every socket must have been connected once before the open ones are counted. Otherwise
        // the count could pass through keptOpen on its way up, before the cap had closed anything.
        QTRY_VERIFY_WITH_TIMEOUT(allConnectedOnce(silent), 10000);
        QTRY_COMPARE(countOpen(silent), keptOpen);

        // A peer that says hello at once is still served, within a second.
        ScriptedPeer polite(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        polite.connectTo(listenPort(network, a));
        QTRY_COMPARE_WITH_TIMEOUT(a->connectedPeerNames(), QStringList{QStringLiteral("Zulu")}, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(!answeredIds(polite.received, MessageType::hello).isEmpty(), 1000);
        // At most, not exactly: a silent connection may have gone in the meantime, but none may
        // have been added.
        QVERIFY(countOpen(silent) <= keptOpen);
    }

    void framesBeforeHelloAreSmall_data()
    {
        QTest::addColumn<bool>("helloFirst");
        QTest::addColumn<int>("announced");
        QTest::addColumn<int>("sent");
        QTest::addColumn<bool>("closes");
        // A frame of unknown kind, which is harmless after the hello; before
        // it, nothing but a hello counts, whatever its size.
        QTest::newRow("1 MiB before hello") << false << (1 << 20) << (128 << 10) << true;
        // The header announces 8,388,608 bytes and only 65,536 follow, so the frame never
        // completes. The engine has to close the connection without waiting for the rest.
        QTest::newRow("8 MiB before hello") << false << (8 << 20) << (64 << 10) << true;
        // This frame is sent whole, so here the close cannot come from an announced size that
        // never arrives.
        QTest::newRow("60 KiB before hello") << false << (60 << 10) << (60 << 10) << true;
        QTest::newRow("1 MiB after hello") << true << (1 << 20) << (1 << 20) << false;
    }

    void framesBeforeHelloAreSmall()
    {
        QFETCH(bool, helloFirst);
        QFETCH(int, announced);
        QFETCH(int, sent);
        QFETCH(bool, closes);
        FakeDnssdNetwork network;
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        a->start();
        QTRY_VERIFY(listenPort(network, a) != 0);
        ScriptedPeer peer(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        // Must be set before connectTo, or the peer would say hello by itself and the rows without
        // a hello would test nothing.
        peer.helloWhenReady = false;
        TCPPeerConnection *link = peer.connectTo(listenPort(network, a));
        if (helloFirst)
            peer.send(link, peer.hello());
        QByteArray payload(sent, 'x');
        payload[0] = char(7);
        // A full frame of the announced size is built only to get a genuine header. It is cut back
        // to that header, and then just the bytes the row wants to send are appended.
        QByteArray frame = makeFrame(QByteArray(announced, 'x'));
        frame.truncate(frameHeaderLength);
        frame.append(payload);
        peer.sendBytes(link, frame);
        if (closes) {
            QTRY_COMPARE(peer.closeReasons.size(), 1);
            // No row may appear for a connection that closed before it said who it was.
            QVERIFY(a->nearbyPeers().isEmpty());
        } else {
            // A text after it arrives: the frame was taken and passed over.
            peer.send(link, textMessage(QStringLiteral("M-1"), QStringLiteral("marker")));
            QTRY_COMPARE(a->incomingTextMessages().size(), 1);
            QVERIFY(peer.closeReasons.isEmpty());
        }
    }

    void oneIdentityPerConnection_data()
    {
        QTest::addColumn<QString>("secondId");
        QTest::addColumn<bool>("closes");
        // The id matches but the name is still changed to Impostor below, so this row also shows
        // that a repeated hello cannot rename a peer.
        QTest::newRow("same id again") << QStringLiteral("Zulu-9999") << false;
        QTest::newRow("another id") << QStringLiteral("Yankee-8888") << true;
    }

    void oneIdentityPerConnection()
    {
        QFETCH(QString, secondId);
        QFETCH(bool, closes);
        FakeDnssdNetwork network;
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        a->start();
        QTRY_VERIFY(listenPort(network, a) != 0);
        ScriptedPeer peer(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        TCPPeerConnection *link = peer.connectTo(listenPort(network, a));
        // The first identity has to be in place before the second hello goes out, or the changed
        // hello could be the one that names the connection.
        QTRY_VERIFY(isConnected(a, peer.serviceName));

        ControlMessage second = peer.hello();
        second.peerId = secondId;
        second.peerName = QStringLiteral("Impostor");
        peer.send(link, second);
        if (closes) {
            QTRY_COMPARE(peer.closeReasons.size(), 1);
        } else {
            // A text after it arrives: the hello was taken and passed over.
            peer.send(link, textMessage(QStringLiteral("M-1"), QStringLiteral("marker")));
            QTRY_COMPARE(a->incomingTextMessages().size(), 1);
            QVERIFY(peer.closeReasons.isEmpty());
        }
        // Never a row for the second identity, never a row left connected.
        QVERIFY(!a.peer(secondId) || secondId == peer.serviceName);
        // The row outlives the connection: one row is expected whether or not the link was closed,
        // and only its connected state differs.
        QCOMPARE(a->nearbyPeers().size(), 1);
        QCOMPARE(isConnected(a, peer.serviceName), !closes);
        QCOMPARE(a->connectedPeerNames().size(), closes ? 0 : 1);
        QCOMPARE(a->nearbyPeers().first().name, QStringLiteral("Zulu"));
    }

    // When the descriptor table is full, accepting pauses and resumes by
    // itself once descriptors are free again.
    void acceptingResumesAfterTheDescriptorTableWasFull()
    {
        TCPListener listener;
        LocalInterface loopback;
        loopback.name = QStringLiteral("lo");
        loopback.addresses = {QHostAddress(QHostAddress::LocalHost)};
        QString error;
        // Port 0 lets the system pick a free port, which listener.port() then reports.
        QVERIFY2(listener.listen({loopback}, 0, &error), qPrintable(error));
        QList<QTcpSocket *> accepted;
        connect(&listener, &TCPListener::newConnection, this, [&accepted](QTcpSocket *socket) { accepted.append(socket); });

        // The clients connect before the table fills; the kernel completes
        // their handshakes while they wait to be accepted.
        QObject owner;
        QList<QTcpSocket *> clients;
        // waitForConnected blocks without running the event loop, so the listener gets no chance
        // to accept here. All four connections are still waiting when the table fills.
        for (int i = 0; i < 4; ++i) {
            clients.append(openSilent(QStringLiteral("127.0.0.1"), listener.port(), &owner));
            QVERIFY(clients.last()->waitForConnected(2000));
        }

        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
        rlimit lowered = saved;
        // Caps the number of descriptors to fill: a soft limit of 65,536 becomes 4096, while one
        // of 1024 stays as it is. The hard limit is left alone, so the saved soft limit can be
        // restored later.
        lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &lowered) == 0);
        std::vector<int> filler;
        // Each dup takes one free descriptor until the limit makes it return -1. Descriptor 0 must
        // be open, or the first call fails and nothing is filled.
        for (int fd = dup(0); fd >= 0; fd = dup(0))
            filler.push_back(fd);
        QTest::qWait(300); // accept fails meanwhile
        // Only noted here and compared after the cleanup. A failing QCOMPARE returns from the
        // function at once, which would leave the table full and the limit lowered for the rest of
        // the process.
        const qsizetype acceptedWhileFull = accepted.size();
        for (const int fd : filler)
            close(fd);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &saved) == 0);

        QCOMPARE(acceptedWhileFull, 0);
        // Nothing nudges the listener and no new client connects, so all four sockets can only
        // arrive if it resumes on its own.
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), clients.size(), 3000);
        qDeleteAll(accepted);
    }
};

QTEST_GUILESS_MAIN(HostileConnectionsTest)
#include "tst_hostileconnections.moc"
