// Dialing a device by address, and redialing remembered devices, without
// any help from DNS-SD.
#include "EngineMachine.h"
#include "EventLoopDrain.h"
#include "ScriptedPeer.h"
#include "engine/ServiceRedial.h"
#include "engine/TransferManager.h"
#include "strings/LocalizedStrings.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

// A device this engine dialed by address and so remembers: "Moose", without
// any DNS-SD, and an engine of its own.
struct RememberedDevice
{
    FakeDnssdNetwork network;
    ScriptedPeer peer{QStringLiteral("Moose-5555"), QStringLiteral("Moose")};
    const quint16 port = peer.listen();
    Machine a;

    explicit RememberedDevice(const QString &ownName = QStringLiteral("Aardvark"))
        : a(network, ownName, QStringLiteral("1111"))
    {
    }

    // Starts the engine and dials the device; true once connected.
    bool dial()
    {
        a->start();
        a->connectToAddress(QStringLiteral("127.0.0.1"), port);
        return QTest::qWaitFor([this] { return isConnected(a, peer.serviceName); });
    }
};

} // namespace

class DialingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { drainPostedEvents(); }

    void dialByAddressConnectsWhateverTheNameOrder()
    {
        FakeDnssdNetwork network; // the peer is never discovered
        ScriptedPeer peer(QStringLiteral("Aardvark-0000"), QStringLiteral("Aardvark"));
        const quint16 port = peer.listen();
        Machine a(network, QStringLiteral("Zulu"), QStringLiteral("9999"));
        QSignalSpy finished(a.manager.get(), &TransferManager::addressDialFinished);
        a->start();
        const QString attempt = a->connectToAddress(QStringLiteral("127.0.0.1"), port);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first(), (QVariantList{attempt, peer.serviceName, QString()}));
        QVERIFY(isConnected(a, peer.serviceName));
        QCOMPARE(a->connectedPeerNames(), QStringList{QStringLiteral("Aardvark")});

        const KnownDevice *known = a->knownDevices().find(peer.serviceName);
        QVERIFY(known);
        QCOMPARE(known->name, QStringLiteral("Aardvark"));
        QCOMPARE(known->addresses, QStringList{QStringLiteral("127.0.0.1")});
        QCOMPARE(known->port, port);
    }

    void failedDialsReportOnce_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("refused") << "refused";
        QTest::newRow("silent listener") << "silent";
        QTest::newRow("not running") << "stopped";
        QTest::newRow("no port") << "noport";
    }

    void failedDialsReportOnce()
    {
        QFETCH(QString, situation);
        FakeDnssdNetwork network;
        ScriptedPeer peer(QStringLiteral("Aardvark-0000"), QStringLiteral("Aardvark"));
        quint16 port = peer.listen();
        if (situation == QLatin1String("refused"))
            peer.stopListening();
        if (situation == QLatin1String("silent"))
            peer.helloWhenReady = false;
        if (situation == QLatin1String("noport"))
            port = 0;
        Machine a(network, QStringLiteral("Zulu"), QStringLiteral("9999"), 300ms);
        QSignalSpy finished(a.manager.get(), &TransferManager::addressDialFinished);
        if (situation != QLatin1String("stopped"))
            a->start();
        const QString attempt = a->connectToAddress(QStringLiteral("127.0.0.1"), port);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toString(), attempt);
        QVERIFY(finished.first().at(1).toString().isEmpty());
        QVERIFY(!finished.first().at(2).toString().isEmpty());
        QTest::qWait(400);
        QCOMPARE(finished.size(), 1);
        QVERIFY(a->knownDevices().devices().isEmpty());
        // A failed dial is no refusal by a discovered device and shows no row.
        QVERIFY(a->nearbyPeers().isEmpty());
        if (situation == QLatin1String("silent"))
            QTRY_COMPARE(peer.closeReasons.size(), 1);
    }

    void rememberedDeviceIsDialedAtStart_data()
    {
        QTest::addColumn<QString>("ownName");
        QTest::newRow("this side dials first") << "Aardvark";
        QTest::newRow("the other side's turn first") << "Zulu";
    }

    void rememberedDeviceIsDialedAtStart()
    {
        QFETCH(QString, ownName);
        RememberedDevice device(ownName);
        ScriptedPeer &peer = device.peer;
        Machine &a = device.a;
        QVERIFY(device.dial());
        a->stop();
        QTRY_COMPARE(peer.closeReasons.size(), 1);

        QVERIFY(a->connectedPeerNames().isEmpty());
        a->start();
        QTRY_COMPARE_WITH_TIMEOUT(peer.accepted, 2, 3000);
        QTRY_COMPARE(a->connectedPeerNames(), QStringList{QStringLiteral("Moose")});
    }

    // A device first met moments before the app ends is still known at
    // the next start: what the engine remembers is written when it ends.
    void rememberedDeviceSurvivesARestart()
    {
        RememberedDevice device;
        QVERIFY(device.dial());
        device.a.manager.reset();
        QTRY_COMPARE(device.peer.closeReasons.size(), 1);

        const auto again = std::make_unique<TransferManager>(device.a.home.config(QStringLiteral("Aardvark")),
                                                             std::make_unique<FakeDnssdService>(device.network));
        QVERIFY(again->knownDevices().find(device.peer.serviceName));
        again->start();
        QTRY_COMPARE_WITH_TIMEOUT(device.peer.accepted, 2, 3000);
    }

    void rememberedDeviceNotListeningYetIsDialedAgain()
    {
        RememberedDevice device;
        ScriptedPeer &peer = device.peer;
        Machine &a = device.a;
        QVERIFY(device.dial());
        a->stop();
        peer.stopListening();
        a->start(); // refused: the device's service is not up yet
        QTest::qWait(100);
        QCOMPARE(peer.listen(device.port), device.port);
        QTRY_COMPARE_WITH_TIMEOUT(a->connectedPeerNames(), QStringList{QStringLiteral("Moose")}, 4000);
    }

    void rememberedDeviceIsDialedWhenTheNetworkChanges()
    {
        RememberedDevice device;
        ScriptedPeer &peer = device.peer;
        Machine &a = device.a;
        QVERIFY(device.dial());
        // The peer ends the connection; a change of the network, reported by
        // the engine's interface watcher, is when it is dialed again.
        peer.closeAll();
        QTRY_VERIFY(a->connectedPeerNames().isEmpty());
        Q_EMIT a->interfaceWatcher().changed();
        QTRY_COMPARE(peer.accepted, 2);
        QTRY_COMPARE(a->connectedPeerNames(), QStringList{QStringLiteral("Moose")});

        // A stopped engine dials nothing, whatever the network does.
        a->stop();
        Q_EMIT a->interfaceWatcher().changed();
        QTest::qWait(300);
        QCOMPARE(peer.accepted, 2);
    }

    void forgottenDeviceIsNotDialed()
    {
        RememberedDevice device;
        ScriptedPeer &peer = device.peer;
        Machine &a = device.a;
        QSignalSpy changed(a.manager.get(), &TransferManager::knownDevicesChanged);
        QVERIFY(device.dial());
        QVERIFY(changed.size() >= 1);
        a->stop();
        QVERIFY(a->forgetKnownDevice(peer.serviceName));
        QVERIFY(!a->forgetKnownDevice(peer.serviceName));
        a->start();
        QTest::qWait(300);
        QCOMPARE(peer.accepted, 1);
    }

    // A device that is announced but never answers is dialled again by
    // itself, one dial at a time, its row saying why; once it answers it
    // connects without anyone asking.
    void foundDeviceThatDoesNotAnswerIsRedialledUntilItAnswers()
    {
        FakeDnssdNetwork network;
        ScriptedPeer silent(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        silent.helloWhenReady = false; // takes connections, says nothing
        network.extra = {FakeDnssdNetwork::result(silent.serviceName, silent.listen(), txt("Zulu", "9999"))};
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"), [](EngineConfig &config) {
            config.helloTimeout = 300ms;
            config.redialFirstDelay = 100ms;
            config.redialMaxDelay = 400ms;
            config.dialFallbackDelay = 60s; // only the redial dials again
        });
        a->start();
        QTRY_VERIFY(a.peer(silent.serviceName) && a.peer(silent.serviceName)->notAnswering);
        QCOMPARE(a.peer(silent.serviceName)->state, PeerConnectionState::discovered);
        QCOMPARE(a.peer(silent.serviceName)->notAnsweringReason,
                 localizedFormat(QStringLiteral("peer_not_answering_silent_format"), QStringLiteral("0")));
        QVERIFY(a->networkIsolationSuspected());
        QTRY_VERIFY(silent.accepted >= 3); // no browse report in between
        QVERIFY(silent.accepted - silent.closeReasons.size() <= 1);
        QVERIFY(a->lastError().isEmpty());

        silent.helloWhenReady = true;
        QTRY_VERIFY(isConnected(a, silent.serviceName));
        QVERIFY(!a.peer(silent.serviceName)->notAnswering);
        QVERIFY(a.peer(silent.serviceName)->notAnsweringReason.isEmpty());
    }

    // A changed network is when a path opens: the device is dialled at
    // once instead of after its pause.
    void networkChangeRedialsAtOnce()
    {
        FakeDnssdNetwork network;
        ScriptedPeer silent(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        silent.helloWhenReady = false;
        network.extra = {FakeDnssdNetwork::result(silent.serviceName, silent.listen(), txt("Zulu", "9999"))};
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"), [](EngineConfig &config) {
            config.helloTimeout = 300ms;
            config.redialFirstDelay = 60s;
            config.redialMaxDelay = 60s;
            config.dialFallbackDelay = 60s;
        });
        a->start();
        QTRY_VERIFY(a.peer(silent.serviceName) && a.peer(silent.serviceName)->notAnswering);
        QCOMPARE(silent.accepted, 1);
        silent.helloWhenReady = true;
        Q_EMIT a->interfaceWatcher().changed();
        QTRY_VERIFY_WITH_TIMEOUT(isConnected(a, silent.serviceName), 3000);
        QCOMPARE(silent.accepted, 2);
    }

    void redialPausesDoubleUpToTheCap_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("first") << 1 << 1000;
        QTest::newRow("second") << 2 << 2000;
        QTest::newRow("third") << 3 << 4000;
        QTest::newRow("fifth") << 5 << 16000;
        QTest::newRow("capped") << 6 << 30000;
        QTest::newRow("long after") << 40 << 30000;
    }

    void redialPausesDoubleUpToTheCap()
    {
        QFETCH(int, failures);
        QFETCH(int, pauseMs);
        const ServiceRedial redial(1000ms, 30000ms);
        for (int i = 0; i < 20; ++i) {
            const qint64 pause = redial.pauseAfter(failures).count();
            QVERIFY2(pause >= pauseMs && pause <= pauseMs + pauseMs / 4, qPrintable(QString::number(pause)));
        }
    }

    // A rename applies at once: the settings keep it, the service is
    // advertised under the new name, and the connected device lists this
    // one under it (spec peers learn names only from a new service and
    // connection, so the connection is made anew).
    void renameIsLearnedByConnectedDevices()
    {
        FakeDnssdNetwork network;
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        Machine b(network, QStringLiteral("Beta"), QStringLiteral("2222"));
        a->start();
        b->start();
        QTRY_COMPARE(b->connectedPeerNames(), QStringList{QStringLiteral("Alpha")});
        QSignalSpy reach(a.manager.get(), &TransferManager::localReachChanged);

        a->setDisplayName(QStringLiteral("  Aleph "));
        QCOMPARE(a->displayName(), QStringLiteral("Aleph"));
        QCOMPARE(a->localServiceName(), QStringLiteral("Aleph-1111"));
        QVERIFY(!reach.isEmpty());
        QCOMPARE(QSettings(a.home.settingsPath(), QSettings::IniFormat).value(QStringLiteral("device/name")).toString(),
                 QStringLiteral("Aleph"));
        QCOMPARE(a.dnssd->advertisedName, QStringLiteral("Aleph-1111"));
        QTRY_VERIFY(isConnected(b, QStringLiteral("Aleph-1111")));
        QTRY_COMPARE(b->connectedPeerNames(), QStringList{QStringLiteral("Aleph")});
        QTRY_COMPARE(b.shownNames(), QStringList{QStringLiteral("Aleph")});
        QCOMPARE(a.dnssd->listenerStarts, 1); // the same listener, the same port
        QVERIFY(a->lastError().isEmpty());
        QVERIFY(b->lastError().isEmpty());
    }

    // A device whose name sorts first dials us, so discovery is told it
    // need not look it up while it does, and it may be found only after its
    // hello. It is remembered, with the port its service tells, once found.
    void aDeviceThatDialsUsIsRememberedOnceDiscoveryShowsIt()
    {
        FakeDnssdNetwork network; // the peer is not announced yet
        ScriptedPeer peer(QStringLiteral("Aardvark-0000"), QStringLiteral("Aardvark"));
        const quint16 port = peer.listen();
        Machine a(network, QStringLiteral("Zulu"), QStringLiteral("9999"));
        a->start();
        QVERIFY(a.dnssd->lookupDeferral.expectsCall(peer.serviceName));
        QVERIFY(!a.dnssd->lookupDeferral.expectsCall(QStringLiteral("Zz-0001"))); // one we dial
        QTRY_VERIFY(a.dnssd->listenerPort() != 0);
        peer.connectTo(a.dnssd->listenerPort());
        QTRY_VERIFY(isConnected(a, peer.serviceName));
        QVERIFY(!a->knownDevices().find(peer.serviceName)); // a hello alone proves nothing

        network.extra = {FakeDnssdNetwork::result(peer.serviceName, port, txt("Aardvark", "0000"))};
        network.announce();
        QTRY_VERIFY(a->knownDevices().find(peer.serviceName));
        QCOMPARE(a->knownDevices().find(peer.serviceName)->port, port);

        a->setDisplayName(QStringLiteral("Aa")); // now sorts first: it is ours to dial
        QVERIFY(!a.dnssd->lookupDeferral.expectsCall(peer.serviceName));
    }

    // A device that should dial us is listed only once discovery has waited
    // for its connection: that wait is not waited for again before we dial.
    void theGraceAlreadyWaitedIsNotWaitedAgain()
    {
        FakeDnssdNetwork network;
        ScriptedPeer earlier(QStringLiteral("Aardvark-0000"), QStringLiteral("Aardvark"));
        network.extra = {FakeDnssdNetwork::result(earlier.serviceName, earlier.listen(), txt("Aardvark", "0000"))};
        Machine b(network, QStringLiteral("Beta"), QStringLiteral("2222"), [](EngineConfig &config) {
            config.dialFallbackDelay = 20s;
            config.dialFallbackJitter = 0ms;
            config.lookupWait = 20s;
        });
        b->start();
        QTRY_COMPARE(earlier.accepted, 1); // well before the whole 20 s
        QTRY_VERIFY(isConnected(b, earlier.serviceName));
    }

    void listeningPortAndAddressesArePublished()
    {
        FakeDnssdNetwork network;
        Machine a(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        QCOMPARE(a->listeningPort(), quint16(0));
        QSignalSpy reach(a.manager.get(), &TransferManager::localReachChanged);
        a->start();
        QTRY_COMPARE(a->listeningPort(), a.dnssd->listenerPort());
        QVERIFY(a->listeningPort() != 0);
        QVERIFY(!reach.isEmpty());
        for (const QString &address : a->localAddresses())
            QVERIFY2(!QHostAddress(address.section(QLatin1Char('%'), 0, 0)).isLoopback(), qPrintable(address));
        a->stop();
        QCOMPARE(a->listeningPort(), quint16(0));
    }
};

QTEST_GUILESS_MAIN(DialingTest)
#include "tst_dialing.moc"
