#include "EngineMachine.h"
#include "EventLoopDrain.h"
#include "strings/LocalizedStrings.h"
#include "ScriptedPeer.h"
#include "engine/TransferManager.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

class ConnectionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { quillora::test::drainPostedEvents(); }

    void twoMachinesConnectOnceAndSayHello()
    {
        FakeDnssdNetwork network;
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        Machine b(network, QStringLiteral("Beta"), QStringLiteral("2222"));
        a->start();
        b->start();
        QTRY_VERIFY(isConnected(a, QStringLiteral("Beta-2222")));
        QTRY_VERIFY(isConnected(b, QStringLiteral("Alpha-1111")));
        QTRY_COMPARE(a->connectedPeerNames(), QStringList{QStringLiteral("Beta")});
        QTRY_COMPARE(b->connectedPeerNames(), QStringList{QStringLiteral("Alpha")});
        QCOMPARE(a->connectionMessage(), localizedFormat(QStringLiteral("connected_devices_count_format"), qint64(1)));
        QCOMPARE(a.shownNames(), QStringList{QStringLiteral("Beta")});
        QVERIFY(a->lastError().isEmpty());
        QVERIFY(b->lastError().isEmpty());
        // Only one connection exists: each listener accepted at most one.
        QCOMPARE(a.dnssd->listenerStarts, 1);
        // Both sides, the dialling and the dialled one, need not look the other up while idle.
        QCOMPARE(a.dnssd->servicesInUse, QSet<QString>{QStringLiteral("Beta-2222")});
        QCOMPARE(b.dnssd->servicesInUse, QSet<QString>{QStringLiteral("Alpha-1111")});
    }

    void onlyTheFirstNameConnects()
    {
        QVERIFY(TransferManager::servicePrecedes(QStringLiteral("A-1111"), QStringLiteral("B-2222")));
        QVERIFY(!TransferManager::servicePrecedes(QStringLiteral("B-2222"), QStringLiteral("A-1111")));
        QVERIFY(!TransferManager::servicePrecedes(QStringLiteral("A-1111"), QStringLiteral("A-1111")));
        // Canonically equal names compare equal, whatever their composition.
        QVERIFY(!TransferManager::servicePrecedes(QStringLiteral("Caf\u00e9-1"), QStringLiteral("Cafe\u0301-1")));
        QVERIFY(!TransferManager::servicePrecedes(QStringLiteral("Cafe\u0301-1"), QStringLiteral("Caf\u00e9-1")));
        // Code point order, not UTF-16 order: U+1F600 sorts after U+FF21.
        QVERIFY(TransferManager::servicePrecedes(QStringLiteral("\uFF21"), QStringLiteral("\U0001F600")));

        FakeDnssdNetwork network;
        ScriptedPeer earlier(QStringLiteral("Aardvark-0000"), QStringLiteral("Aardvark"));
        network.extra = {FakeDnssdNetwork::result(earlier.serviceName, earlier.listen(), txt("Aardvark", "0000"))};
        Machine b(network, QStringLiteral("Beta"), QStringLiteral("2222"));
        b->start();
        // Listed: the choice whether to dial was made then, and it was not to.
        QTRY_VERIFY(b.peer(earlier.serviceName));
        QCOMPARE(b.peer(earlier.serviceName)->state, PeerConnectionState::discovered);
        QCOMPARE(earlier.accepted, 0);
    }

    // The peer should dial (its name sorts first) but never does, e.g. because
    // it cannot see us: after a grace period we dial it, and it accepts.
    void oneWayVisibilityStillConnects()
    {
        FakeDnssdNetwork network;
        ScriptedPeer earlier(QStringLiteral("Aardvark-0000"), QStringLiteral("Aardvark"));
        network.extra = {FakeDnssdNetwork::result(earlier.serviceName, earlier.listen(), txt("Aardvark", "0000"))};
        Machine b(network, QStringLiteral("Beta"), QStringLiteral("2222"), 8000ms, 60000ms, 400ms);
        b->start();
        QTRY_VERIFY(b.peer(earlier.serviceName));
        QCOMPARE(b.peer(earlier.serviceName)->state, PeerConnectionState::discovered); // its turn first
        QTRY_COMPARE(earlier.accepted, 1);
        QTRY_VERIFY(isConnected(b, earlier.serviceName));
        QTRY_VERIFY(!earlier.received.isEmpty());
        QCOMPARE(earlier.received.first().type, MessageType::hello);

        // Connected: nothing dials it again. Another such peer, seen only
        // now, is dialed once its grace period is over, which is by then
        // over for the first one too.
        ScriptedPeer later(QStringLiteral("Aardwolf-0001"), QStringLiteral("Aardwolf"));
        network.extra.append(FakeDnssdNetwork::result(later.serviceName, later.listen(), txt("Aardwolf", "0001")));
        network.announce();
        QTRY_COMPARE(later.accepted, 1);
        QCOMPARE(earlier.accepted, 1);
        QVERIFY(b->lastError().isEmpty());
    }

    // A connection that ends while the peer stays visible is opened again,
    // whichever side opened it first.
    void droppedConnectionToVisiblePeerIsOpenedAgain_data()
    {
        QTest::addColumn<QString>("peerService");
        QTest::newRow("we dialled") << QStringLiteral("Zulu-9999");
        QTest::newRow("it dialled") << QStringLiteral("Aardvark-0000");
    }

    void droppedConnectionToVisiblePeerIsOpenedAgain()
    {
        QFETCH(QString, peerService);
        FakeDnssdNetwork network;
        ScriptedPeer peer(peerService, QStringLiteral("Peer"));
        network.extra = {FakeDnssdNetwork::result(peer.serviceName, peer.listen(), txt("Peer", "9999"))};
        Machine a(network, QStringLiteral("Beta"), QStringLiteral("2222"), 8000ms, 60000ms, 300ms);
        a->start();
        QTRY_COMPARE(peer.accepted, 1);
        QTRY_VERIFY(isConnected(a, peer.serviceName));
        peer.closeAll();
        QTRY_COMPARE(a.peer(peer.serviceName)->state, PeerConnectionState::discovered);
        QTRY_COMPARE(peer.accepted, 2);
        QTRY_VERIFY(isConnected(a, peer.serviceName));
    }

    void skipsOwnServiceAndOwnDeviceId()
    {
        FakeDnssdNetwork network;
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        network.extra = {FakeDnssdNetwork::result(QStringLiteral("Other-1111"), 1, txt("Other", "1111")),
                         FakeDnssdNetwork::result(QStringLiteral("Bare-3333"), 1, std::nullopt)};
        a->start();
        QTRY_VERIFY(a.peer(QStringLiteral("Bare-3333")));
        QVERIFY(!a.peer(QStringLiteral("Alpha-1111")));
        QVERIFY(!a.peer(QStringLiteral("Other-1111")));
        // Without a TXT record the service name is shown.
        QCOMPARE(a.peer(QStringLiteral("Bare-3333"))->name, QStringLiteral("Bare-3333"));
    }

    void equalNamesAreToldApartWhileBothAreVisible()
    {
        FakeDnssdNetwork network;
        // Both sort after this machine's name and never answer: no connection matters here.
        network.extra = {FakeDnssdNetwork::result(QStringLiteral("Studio-3F2A"), 1, txt("Studio", "3F2A")),
                         FakeDnssdNetwork::result(QStringLiteral("Studio-91C0"), 1, txt("Studio", "91C0")),
                         FakeDnssdNetwork::result(QStringLiteral("Mini"), 1, txt("Studio", "FFFF"))};
        Machine zed(network, QStringLiteral("Zed"), QStringLiteral("0000"));
        zed->start();
        // Listed in the order they were seen; the views sort them.
        const auto sortedNames = [&zed] {
            QStringList names = zed.shownNames();
            names.sort();
            return names;
        };
        QTRY_COMPARE(sortedNames(), (QStringList{"Studio", "Studio-3F2A", "Studio-91C0"}));

        network.extra.removeLast();
        network.extra.removeLast();
        network.announce();
        QTRY_COMPARE(zed.shownNames(), QStringList{QStringLiteral("Studio")});
    }

    void vanishedServiceLosesItsRowAndConnection()
    {
        FakeDnssdNetwork network;
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        Machine b(network, QStringLiteral("Beta"), QStringLiteral("2222"));
        a->start();
        b->start();
        QTRY_VERIFY(isConnected(a, QStringLiteral("Beta-2222")));
        b.dnssd->cancelListener(); // Beta's service leaves the network
        QTRY_VERIFY(!a.peer(QStringLiteral("Beta-2222")));
        QTRY_VERIFY(a->connectedPeerNames().isEmpty());
        QCOMPARE(a->connectionMessage(), localized(QStringLiteral("searching_nearby_devices")));
        QVERIFY(a->lastError().isEmpty());
    }

    void lastHelloKeepsOneOfTwoConnections()
    {
        FakeDnssdNetwork network;
        ScriptedPeer peer(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        network.extra = {FakeDnssdNetwork::result(peer.serviceName, peer.listen(), txt("Zulu", "9999"))};
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        a->start();
        QTRY_COMPARE(peer.accepted, 1);
        QTRY_VERIFY(isConnected(a, peer.serviceName));

        // The peer also connects to us and says hello there: the older
        // connection, our outgoing one, is the one that goes.
        peer.connectTo(network.results().first().endpoint.port);
        QTRY_COMPARE(peer.closeReasons.size(), 1);
        QCOMPARE(peer.closeReasons.first(), localized(QStringLiteral("connection_disconnected")));
        QCOMPARE(a->connectedPeerNames(), QStringList{QStringLiteral("Zulu")});
        QVERIFY(isConnected(a, peer.serviceName));
        QCOMPARE(a->nearbyPeers().size(), 1);
        QVERIFY(a->lastError().isEmpty());
    }

    void helloWithoutPeerIdUsesConnectionKey()
    {
        FakeDnssdNetwork network;
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        a->start();
        QTRY_VERIFY(a.dnssd->listenerStarts == 1);
        ScriptedPeer stranger(QStringLiteral("unused"), QStringLiteral("unused"));
        stranger.helloWhenReady = false;
        TCPPeerConnection *connection = stranger.connectTo(network.results().first().endpoint.port);
        ControlMessage hello;
        hello.type = MessageType::hello;
        stranger.send(connection, hello);
        QTRY_COMPARE(a->nearbyPeers().size(), 1);
        const PeerInfo row = a->nearbyPeers().first();
        QVERIFY(row.id.startsWith(QLatin1String("incoming-")));
        QCOMPARE(row.name, localized(QStringLiteral("nearby_device_fallback")));
        QCOMPARE(row.state, PeerConnectionState::connected);

        // An accepted peer that was never discovered keeps its row when it goes.
        stranger.closeAll();
        QTRY_COMPARE(a->nearbyPeers().first().state, PeerConnectionState::discovered);
    }

    void silentPeerTimesOutAndRaisesIsolationHintOnce()
    {
        FakeDnssdNetwork network;
        ScriptedPeer silent(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        silent.helloWhenReady = false;
        network.extra = {FakeDnssdNetwork::result(silent.serviceName, silent.listen(), txt("Zulu", "9999"))};
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"), 300ms);
        QSignalSpy hint(a.manager.get(), &TransferManager::networkIsolationSuspectedChanged);
        a->start();
        QTRY_COMPARE(silent.closeReasons.size(), 1);
        QVERIFY(a->networkIsolationSuspected());
        // The row stays, found but not answering; no error is shown.
        QTRY_VERIFY(a.peer(silent.serviceName) && a.peer(silent.serviceName)->notAnswering);
        QCOMPARE(a.peer(silent.serviceName)->state, PeerConnectionState::discovered);
        QVERIFY(a->lastError().isEmpty());

        network.announce(); // discovery connects again, and times out again
        QTRY_COMPARE(silent.closeReasons.size(), 2);
        QCOMPARE(hint.count(), 1);
    }

    // The engine goes away at each early moment of a connection in turn:
    // among them, while its hello is being sent. Nothing may touch it after.
    void engineDestroyedDuringHandshake()
    {
        for (int passes = 0; passes < 12; ++passes) {
            FakeDnssdNetwork network;
            ScriptedPeer peer(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
            network.extra = {FakeDnssdNetwork::result(peer.serviceName, peer.listen(), txt("Zulu", "9999"))};
            auto machine = std::make_unique<Machine>(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
            (*machine)->start();
            for (int pass = 0; pass < passes; ++pass)
                QCoreApplication::processEvents();
            machine.reset();
            quillora::test::drainPostedEvents();
            // Whatever the peer had opened is closed by the engine's end.
            if (!peer.connections.isEmpty())
                QTRY_VERIFY(!peer.closeReasons.isEmpty());
        }
    }

    // A host that never answers (a firewall dropping the connection, like a
    // listener whose queue is full here) is no refusal: the service stays
    // listed and the hello timeout raises the isolation hint.
    void unansweredServiceIsNotRefused()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0);
        QVERIFY(::listen(listener, 0) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        // Fill the accept queue; from then on the kernel drops new attempts.
        std::vector<int> fillers;
        for (int i = 0; i < 3; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), length);
            fillers.push_back(filler);
        }
        QTest::qWait(100);

        FakeDnssdNetwork network;
        network.extra = {FakeDnssdNetwork::result(QStringLiteral("Zulu-9999"), ntohs(address.sin_port),
                                                  txt("Zulu", "9999"))};
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"), 6500ms);
        a->start();
        QTRY_VERIFY_WITH_TIMEOUT(a->networkIsolationSuspected(), 15000);
        QVERIFY(a.peer(QStringLiteral("Zulu-9999"))); // still listed: not refused
        QVERIFY(a->lastError().isEmpty());
        for (const int filler : fillers)
            ::close(filler);
        ::close(listener);
    }

    void refusedServiceIsIgnoredForAWhile()
    {
        FakeDnssdNetwork network;
        ScriptedPeer gone(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        const quint16 port = gone.listen();
        gone.stopListening(); // nothing answers there any more
        network.extra = {FakeDnssdNetwork::result(gone.serviceName, port, txt("Zulu", "9999"))};
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"), 8000ms, 500ms);
        QStringList added;
        QObject::connect(a.manager.get(), &TransferManager::peerAdded, a.manager.get(),
                         [&](const PeerInfo &peer) { added.append(peer.id); });
        a->start();
        QTRY_VERIFY(!a.peer(gone.serviceName)); // refused: row and service gone
        QVERIFY(a->lastError().isEmpty());
        QCOMPARE(added, QStringList{gone.serviceName});
        network.announce();
        QVERIFY(!a.peer(gone.serviceName)); // seen again during the pause: still left alone
        // After the pause it is listed (and tried) again by itself, still
        // announced: here it refuses again.
        QTRY_COMPARE(added.size(), 2);
        QCOMPARE(added.last(), gone.serviceName);
        QTRY_VERIFY(!a.peer(gone.serviceName));
        QVERIFY(a->lastError().isEmpty());
    }

    void refusedServiceThatLeftIsNotListedAgain()
    {
        FakeDnssdNetwork network;
        ScriptedPeer gone(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        const quint16 port = gone.listen();
        gone.stopListening();
        // Another refused service that stays: when it is listed again, the
        // pause of the first, which began earlier, is over too.
        ScriptedPeer stays(QStringLiteral("Zulu-9998"), QStringLiteral("Zulu"));
        const quint16 staysPort = stays.listen();
        stays.stopListening();
        network.extra = {FakeDnssdNetwork::result(gone.serviceName, port, txt("Zulu", "9999"))};
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"), 8000ms, 300ms);
        QStringList added;
        QObject::connect(a.manager.get(), &TransferManager::peerAdded, a.manager.get(),
                         [&](const PeerInfo &peer) { added.append(peer.id); });
        a->start();
        QTRY_VERIFY(!a.peer(gone.serviceName));
        network.extra = {FakeDnssdNetwork::result(stays.serviceName, staysPort, txt("Zulu", "9998"))};
        network.announce(); // the first service goes during its pause
        QTRY_VERIFY(!a.peer(stays.serviceName) && added.contains(stays.serviceName));
        QTRY_COMPARE(added.count(stays.serviceName), 2);
        QVERIFY(!a.peer(gone.serviceName));
        QCOMPARE(added.count(gone.serviceName), 1);
    }

    // A device that refused while it quit and then comes back (goodbye,
    // announced anew) is connected at once, not after the refusal pause.
    void refusedServiceThatCameBackIsDialledAtOnce()
    {
        FakeDnssdNetwork network;
        ScriptedPeer quitting(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        const quint16 port = quitting.listen();
        quitting.stopListening();
        network.extra = {FakeDnssdNetwork::result(quitting.serviceName, port, txt("Zulu", "9999"))};
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"), 8000ms, 60000ms);
        a->start();
        QTRY_VERIFY(!a.peer(quitting.serviceName)); // refused: its pause runs
        network.extra.clear();
        network.announce(); // its goodbye
        ScriptedPeer restarted(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        network.extra = {FakeDnssdNetwork::result(restarted.serviceName, restarted.listen(), txt("Zulu", "9999"))};
        network.announce();
        QTRY_COMPARE(a->connectedPeerNames(), QStringList{QStringLiteral("Zulu")});
    }

    void badMessagesCloseTheConnection_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("error");
        ControlMessage offer;
        offer.type = MessageType::fileOffer;
        offer.transferId = QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
        QTest::newRow("offer without name")
            << makeControlFrame(offer) << localized(QStringLiteral("file_request_incomplete"));
        ControlMessage start = offer;
        start.type = MessageType::fileStart;
        QTest::newRow("file start without name")
            << makeControlFrame(start) << localized(QStringLiteral("receive_file_info_incomplete"));
        ControlMessage text;
        text.type = MessageType::textMessage;
        text.text = QStringLiteral("hi");
        QTest::newRow("text without id") << makeControlFrame(text) << localized(QStringLiteral("text_message_incomplete"));
        QTest::newRow("not JSON") << makeFrame(QByteArray("\x01{oops", 6)) << QString();
        QTest::newRow("size as a string") << makeFrame(QByteArray("\x01{\"type\":\"fileOffer\",\"size\":\"12\"}")) << QString();
    }

    void badMessagesCloseTheConnection()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, error);
        FakeDnssdNetwork network;
        ScriptedPeer peer(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        network.extra = {FakeDnssdNetwork::result(peer.serviceName, peer.listen(), txt("Zulu", "9999"))};
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        a->start();
        WAIT_UNTIL_IDENTIFIED(a, peer);
        peer.sendBytes(peer.connections.first(), frame);
        QTRY_COMPARE(peer.closeReasons.size(), 1);
        if (error.isEmpty())
            QVERIFY(a->lastError().startsWith(localizedFormat(QStringLiteral("invalid_control_message_format"), QString())));
        else
            QCOMPARE(a->lastError(), error);
        QCOMPARE(a.peer(peer.serviceName)->state, PeerConnectionState::discovered);
        QVERIFY(a->connectedPeerNames().isEmpty());
    }

    void harmlessMessagesKeepTheConnection_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("unknown type") << makeFrame(QByteArray("\x01{\"type\":\"ping\",\"name\":\"x\",\"size\":1}"));
        QTest::newRow("file end without id") << makeFrame(QByteArray("\x01{\"type\":\"fileEnd\"}"));
        QTest::newRow("accept without id") << makeFrame(QByteArray("\x01{\"type\":\"fileAccept\"}"));
        QTest::newRow("unknown frame kind") << makeFrame(QByteArray("\x07whatever"));
        QTest::newRow("extra key") << makeFrame(QByteArray("\x01{\"type\":\"fileEnd\",\"future\":[1,2]}"));
    }

    void harmlessMessagesKeepTheConnection()
    {
        QFETCH(QByteArray, frame);
        FakeDnssdNetwork network;
        ScriptedPeer peer(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        network.extra = {FakeDnssdNetwork::result(peer.serviceName, peer.listen(), txt("Zulu", "9999"))};
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        a->start();
        WAIT_UNTIL_IDENTIFIED(a, peer);
        peer.sendBytes(peer.connections.first(), frame);
        ControlMessage marker;
        marker.type = MessageType::textMessage;
        marker.messageId = QStringLiteral("MARKER");
        marker.text = QStringLiteral("marker");
        peer.send(peer.connections.first(), marker); // handled after it
        QTRY_COMPARE(a->incomingTextMessages().size(), 1);
        QVERIFY(peer.closeReasons.isEmpty());
        QVERIFY(a->lastError().isEmpty());
        QVERIFY(isConnected(a, peer.serviceName));
    }

    void peerQuittingAfterHelloIsReported()
    {
        FakeDnssdNetwork network;
        ScriptedPeer peer(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        network.extra = {FakeDnssdNetwork::result(peer.serviceName, peer.listen(), txt("Zulu", "9999"))};
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        a->start();
        WAIT_UNTIL_IDENTIFIED(a, peer);
        QTRY_COMPARE(a.dnssd->servicesInUse, QSet<QString>{peer.serviceName});
        peer.closeAll();
        QTRY_COMPARE(a->lastError(), localizedFormat(QStringLiteral("connection_closed_detail_format"),
                                                     localized(QStringLiteral("connection_disconnected"))));
        QCOMPARE(a.peer(peer.serviceName)->state, PeerConnectionState::discovered);
        // Looked up again: it may have left the network.
        QVERIFY(a.dnssd->servicesInUse.isEmpty());
    }

    void stopAndRestartTearDownQuietly()
    {
        FakeDnssdNetwork network;
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        Machine b(network, QStringLiteral("Beta"), QStringLiteral("2222"));
        a->start();
        b->start();
        QTRY_VERIFY(isConnected(a, QStringLiteral("Beta-2222")));

        a->stop();
        QVERIFY(!a->isRunning());
        QVERIFY(a->connectedPeerNames().isEmpty());
        QVERIFY(!a.dnssd->browsing);
        QCOMPARE(a->nearbyPeers().size(), 1); // stop leaves the list alone
        // The close reports after stop show nothing; the other side sees
        // the connection end once they were given.
        QTRY_VERIFY(!isConnected(b, QStringLiteral("Alpha-1111")));
        drainPostedEvents();
        QVERIFY(a->lastError().isEmpty());
        a->stop(); // stopping twice is harmless
        QVERIFY(!a->isRunning());

        a->restart();
        QVERIFY(a->isRunning());
        QCOMPARE(a.dnssd->browserStarts, 2);
        QTRY_VERIFY(isConnected(a, QStringLiteral("Beta-2222")));
        QTRY_VERIFY(isConnected(b, QStringLiteral("Alpha-1111")));

        a->start(); // already running: nothing new
        QCOMPARE(a.dnssd->browserStarts, 2);
    }

    void statusLineFollowsBrowserAndListener()
    {
        FakeDnssdNetwork network;
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        a->start();
        QCOMPARE(a.dnssd->listenerStarts, 1);
        a.dnssd->reportBrowserState(DnssdState::Waiting, QStringLiteral("daemon gone"));
        QCOMPARE(a->connectionMessage(), localized(QStringLiteral("requesting_local_network_permission")));
        a.dnssd->reportBrowserState(DnssdState::Ready);
        QCOMPARE(a->connectionMessage(), localized(QStringLiteral("start_transfer_service")));
        QCOMPARE(a.dnssd->listenerStarts, 1); // the listener exists already

        a.dnssd->reportListenerState(DnssdState::Waiting, QStringLiteral("Operation Not Permitted"));
        QCOMPARE(a->connectionMessage(), localized(QStringLiteral("waiting_local_network_permission")));
        a.dnssd->reportListenerState(DnssdState::Waiting, QStringLiteral("timed out"));
        QCOMPARE(a->connectionMessage(), localized(QStringLiteral("start_transfer_service")));

        QSignalSpy problems(a.manager.get(), &TransferManager::serviceProblem);
        a.dnssd->reportListenerState(DnssdState::Failed, QStringLiteral("port in use"));
        QCOMPARE(problems.count(), 1);
        a.dnssd->reportBrowserState(DnssdState::Ready); // the next ready report makes a new listener
        QCOMPARE(a.dnssd->listenerStarts, 2);
    }
};

QTEST_GUILESS_MAIN(ConnectionsTest)
#include "tst_connections.moc"
