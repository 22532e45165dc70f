// Encrypted links between two engines, through a relay on loopback that
// records every byte it forwards and can tamper with them: what a passive
// listener sees, and what a man in the middle can do to a device whose key
// was pinned. Devices that cannot encrypt keep working, shown as such.
#include "EnginePairs.h"

#include "protocol/Frame.h"
#include "security/Fingerprint.h"
#include "strings/LocalizedStrings.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <memory>
#include <unordered_set>

using namespace quillora;
using namespace quillora::test;

namespace {

// Forwards connections to a target port, keeping a copy of both streams.
class Relay
{
public:
    enum class Tamper {
        None,
        StripCapability,  // the target's hello loses its "sec" key
        InjectAfterHello, // a plaintext frame follows the target's hello
        RenameInHello,    // the target's hello names another device; the capability stays
    };
    Tamper tamper = Tamper::None;
    quint16 targetPort = 0;
    QByteArray towardTarget; // from the dialer, as forwarded
    QByteArray towardDialer; // from the target, as forwarded
    int closedLinks = 0;

    quint16 listen()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *accepted = m_server.nextPendingConnection())
                adopt(accepted);
        });
        return m_server.serverPort();
    }

    void dropAll()
    {
        for (const auto &link : m_links) {
            link->dialer->abort();
            link->target->abort();
        }
    }

private:
    struct Link
    {
        QTcpSocket *dialer = nullptr;
        std::unique_ptr<QTcpSocket> target = std::make_unique<QTcpSocket>();
        QByteArray helloSoFar; // the target's hello until it is whole
        bool helloPassed = false;
        bool closed = false;
    };

    void adopt(QTcpSocket *dialer)
    {
        auto made = std::make_shared<Link>();
        made->dialer = dialer;
        m_links.push_back(made);
        const Tamper mode = tamper;
        // The sockets' slots hold the link weakly: the link owns the target
        // socket, so a strong hold would keep both alive for ever.
        const std::weak_ptr<Link> held = made;
        QObject::connect(dialer, &QTcpSocket::readyRead, [this, held] {
            const std::shared_ptr<Link> link = held.lock();
            if (!link)
                return;
            const QByteArray bytes = link->dialer->readAll();
            towardTarget += bytes;
            link->target->write(bytes);
        });
        QObject::connect(made->target.get(), &QTcpSocket::readyRead, [this, held, mode] {
            const std::shared_ptr<Link> link = held.lock();
            if (!link)
                return;
            QByteArray bytes = link->target->readAll();
            if (!link->helloPassed && mode != Tamper::None)
                bytes = tamperWithHello(*link, bytes, mode);
            towardDialer += bytes;
            link->dialer->write(bytes);
        });
        const auto close = [this, held] {
            const std::shared_ptr<Link> link = held.lock();
            if (!link || std::exchange(link->closed, true))
                return;
            ++closedLinks;
            link->dialer->abort();
            link->target->abort();
        };
        QObject::connect(dialer, &QTcpSocket::disconnected, close);
        QObject::connect(made->target.get(), &QTcpSocket::disconnected, close);
        made->target->connectToHost(QHostAddress::LocalHost, targetPort);
    }

    static QByteArray tamperWithHello(Link &link, const QByteArray &bytes, Tamper mode)
    {
        link.helloSoFar += bytes;
        if (link.helloSoFar.size() < frameHeaderLength)
            return {};
        const qsizetype length = qFromBigEndian<quint32>(link.helloSoFar.constData());
        if (link.helloSoFar.size() < frameHeaderLength + length)
            return {};
        link.helloPassed = true;
        const QByteArray rest = link.helloSoFar.sliced(frameHeaderLength + length);
        std::optional<ControlMessage> hello =
            ControlMessage::fromJson(link.helloSoFar.sliced(frameHeaderLength + 1, length - 1));
        if (!hello)
            return link.helloSoFar;
        if (mode == Tamper::StripCapability) {
            hello->sec.reset();
            return makeControlFrame(*hello) + rest;
        }
        if (mode == Tamper::RenameInHello) {
            hello->peerName = QStringLiteral("Mallory");
            return makeControlFrame(*hello) + rest;
        }
        ControlMessage text;
        text.type = MessageType::textMessage;
        text.messageId = QStringLiteral("injected");
        text.text = QStringLiteral("from the relay");
        return makeControlFrame(*hello) + makeControlFrame(text) + rest;
    }

    QTcpServer m_server;
    std::vector<std::shared_ptr<Link>> m_links;
};

const QString betaId = QStringLiteral("Beta-2222");

quint16 advertisedPort(const FakeDnssdNetwork &network, const QString &serviceName)
{
    for (const DnssdBrowseResult &result : network.results()) {
        if (result.endpoint.serviceName == serviceName)
            return result.endpoint.port;
    }
    return 0;
}

// Alpha reaches Beta only through the relay: each has a network of its own,
// and Alpha's shows Beta's service at the relay's port.
struct RelayedPair
{
    FakeDnssdNetwork alphaNetwork;
    FakeDnssdNetwork betaNetwork;
    Machine alpha{alphaNetwork, QStringLiteral("Alpha"), QStringLiteral("1111")};
    Machine beta{betaNetwork, QStringLiteral("Beta"), QStringLiteral("2222")};
    Relay relay;

    bool connect()
    {
        beta->start();
        relay.targetPort = advertisedPort(betaNetwork, betaId);
        alphaNetwork.extra = {FakeDnssdNetwork::result(betaId, relay.listen(), txt("Beta", "2222"))};
        alpha->start();
        return QTest::qWaitFor([&] {
            return alpha->connectedPeerNames() == QStringList{QStringLiteral("Beta")}
                   && beta->connectedPeerNames() == QStringList{QStringLiteral("Alpha")};
        });
    }

    PeerSecurity alphaSeesBeta() const
    {
        const auto peer = alpha.peer(betaId);
        return peer ? peer->security : PeerSecurity::unknown;
    }
};

// Every 8-byte window of the bytes, to look runs of a file up in.
std::unordered_set<quint64> windowsOf(const QByteArray &bytes)
{
    std::unordered_set<quint64> windows;
    windows.reserve(size_t(bytes.size()));
    for (qsizetype i = 0; i + 8 <= bytes.size(); ++i)
        windows.insert(qFromUnaligned<quint64>(bytes.constData() + i));
    return windows;
}

// The byte after the first frame of a stream.
int byteAfterFirstFrame(const QByteArray &stream)
{
    if (stream.size() < frameHeaderLength)
        return -1;
    const qsizetype end = frameHeaderLength + qFromBigEndian<quint32>(stream.constData());
    return end < stream.size() ? quint8(stream.at(end)) : -1;
}

constexpr int tlsHandshakeRecord = 0x16;

} // namespace

class EncryptedLinkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two devices encrypt by themselves, pin each other's key, and a file
    // crosses without one run of its bytes, or its name, on the wire.
    void fileBytesNeverCrossInPlain()
    {
        RelayedPair pair;
        QVERIFY(pair.connect());
        QCOMPARE(pair.alphaSeesBeta(), PeerSecurity::encrypted);
        QCOMPARE(pair.beta.peer(QStringLiteral("Alpha-1111"))->security, PeerSecurity::encrypted);
        QCOMPARE(pair.alpha->deviceTrust(betaId)->fingerprint, pair.beta->localFingerprint());
        QCOMPARE(pair.alpha.peer(betaId)->fingerprint, pair.beta->localFingerprint());
        QCOMPARE(pair.beta->deviceTrust(QStringLiteral("Alpha-1111"))->deviceId, QStringLiteral("1111"));

        QByteArray content(256 * 1024, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        const QString name = QStringLiteral("secret-plans-7f3a.bin");
        QDir().mkpath(pair.alpha.home.home.path());
        const QString path = pair.alpha.home.home.filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        pair.beta->setOfferAcceptPolicy([](const IncomingFileOffer &, const OfferSender &) { return true; });
        QCOMPARE(pair.alpha->sendFiles({QUrl::fromLocalFile(path)}).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(pair.beta->receivedFiles().size(), 1, 20000);
        QFile received(pair.beta->receivedFiles().first().url.toLocalFile());
        QVERIFY(received.open(QIODevice::ReadOnly));
        QCOMPARE(received.readAll(), content);

        // Only the hellos are plaintext; TLS records follow each at once.
        QCOMPARE(byteAfterFirstFrame(pair.relay.towardTarget), tlsHandshakeRecord);
        QCOMPARE(byteAfterFirstFrame(pair.relay.towardDialer), tlsHandshakeRecord);
        QVERIFY(pair.relay.towardTarget.contains("\"peerName\":\"Alpha\""));
        QVERIFY(pair.relay.towardTarget.size() > content.size());
        const std::unordered_set<quint64> wire = windowsOf(pair.relay.towardTarget + pair.relay.towardDialer);
        int runsSeen = 0;
        for (qsizetype i = 0; i + 8 <= content.size(); ++i)
            runsSeen += wire.count(qFromUnaligned<quint64>(content.constData() + i)) > 0 ? 1 : 0;
        QCOMPARE(runsSeen, 0);
        QVERIFY(!pair.relay.towardTarget.contains(name.toUtf8()));
    }

    // A man in the middle after the first contact: each attempt is refused,
    // the way the user is told, and the real device's key stays pinned.
    void pinnedDeviceResistsTheMiddle_data()
    {
        QTest::addColumn<int>("attack");
        QTest::addColumn<PeerSecurity>("shown");
        QTest::newRow("capability stripped from the hello") << 0 << PeerSecurity::blockedEncryptionExpected;
        QTest::newRow("plaintext frame injected after the hello") << 1 << PeerSecurity::encrypted;
        QTest::newRow("another key (the relay's own device)") << 2 << PeerSecurity::blockedKeyChanged;
        QTest::newRow("the hello altered, capability kept") << 3 << PeerSecurity::encrypted;
    }
    void pinnedDeviceResistsTheMiddle()
    {
        QFETCH(int, attack);
        QFETCH(PeerSecurity, shown);
        RelayedPair pair;
        QVERIFY(pair.connect());
        const QString pinned = pair.alpha->deviceTrust(betaId)->fingerprint;

        // The impostor goes by Beta's name and id, with a key of its own.
        FakeDnssdNetwork impostorNetwork;
        Machine impostor(impostorNetwork, QStringLiteral("Beta"), QStringLiteral("2222"));
        impostor->start();

        pair.relay.dropAll();
        QTRY_VERIFY(pair.alpha->connectedPeerNames().isEmpty());
        const int closedBefore = pair.relay.closedLinks;
        if (attack == 0)
            pair.relay.tamper = Relay::Tamper::StripCapability;
        else if (attack == 1)
            pair.relay.tamper = Relay::Tamper::InjectAfterHello;
        else if (attack == 3)
            pair.relay.tamper = Relay::Tamper::RenameInHello;
        else
            pair.relay.targetPort = advertisedPort(impostorNetwork, betaId);
        pair.alphaNetwork.announce();

        if (attack == 1) {
            // The injected bytes break the handshake: nothing of them arrives.
            QTRY_VERIFY(pair.relay.closedLinks > closedBefore);
            QVERIFY(pair.alpha->incomingTextMessages().isEmpty());
            QVERIFY(pair.alpha->connectedPeerNames().isEmpty());
        } else if (attack == 3) {
            // The identities inside the tunnel are bound to the hellos each
            // side saw: Beta's side finds Alpha's not matching and closes.
            QTRY_COMPARE(pair.beta->lastError(), localized(QStringLiteral("peer_identity_mismatch")));
            QTRY_VERIFY(pair.relay.closedLinks > closedBefore);
            QVERIFY(pair.alpha->connectedPeerNames().isEmpty());
        } else {
            QTRY_COMPARE(pair.alphaSeesBeta(), shown);
            QVERIFY(pair.alpha->connectedPeerNames().isEmpty());
            QVERIFY(!pair.alpha->lastError().isEmpty());
        }
        QCOMPARE(pair.alpha->deviceTrust(betaId)->fingerprint, pinned);

        if (attack == 2) {
            // Forget starts over: the key shown next is pinned.
            QVERIFY(pair.alpha->forgetKnownDevice(betaId));
            QCOMPARE(pair.alphaSeesBeta(), PeerSecurity::unknown);
            pair.alphaNetwork.announce();
            QTRY_COMPARE(pair.alphaSeesBeta(), PeerSecurity::encrypted);
            QCOMPARE(pair.alpha->deviceTrust(betaId)->fingerprint, impostor->localFingerprint());
        }
    }

    // Pins reach the disk soon after first contact while the engine runs,
    // and what is still unwritten when it ends is written then: a device
    // pinned once is never met as a stranger again.
    void pinsReachTheDisk()
    {
        Pair pair;
        QVERIFY(pair.connect());
        const auto pinsOf = [](const Machine &machine) {
            QFile file(QFileInfo(machine.home.settingsPath()).dir().filePath(QStringLiteral("trusted-devices.json")));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray alphaKey = pair.alpha->localFingerprint().toLatin1();
        const QByteArray betaKey = pair.beta->localFingerprint().toLatin1();
        pair.beta.manager.reset();
        QVERIFY(pinsOf(pair.beta).contains(alphaKey));
        QTRY_VERIFY_WITH_TIMEOUT(pinsOf(pair.alpha).contains(betaKey), 5000);
    }

    // A plaintext connection under a pinned device's id neither gets in nor
    // displaces the encrypted one.
    void plainHelloUnderAPinnedIdDisplacesNothing()
    {
        RelayedPair pair;
        QVERIFY(pair.connect());
        ScriptedPeer impostor(betaId, QStringLiteral("Beta"));
        QVERIFY(impostor.connectTo(advertisedPort(pair.alphaNetwork, QStringLiteral("Alpha-1111"))));
        QTRY_COMPARE(impostor.closeReasons.size(), 1);
        QCOMPARE(pair.alpha->connectedPeerNames(), QStringList{QStringLiteral("Beta")});
        QCOMPARE(pair.alphaSeesBeta(), PeerSecurity::blockedEncryptionExpected);
    }

    // A device that knows nothing of encryption still works, shown as not
    // encrypted and never pinned; unless the user requires encryption.
    void devicesThatCannotEncrypt_data()
    {
        QTest::addColumn<bool>("requireEncryption");
        QTest::newRow("allowed") << false;
        QTest::newRow("encryption required") << true;
    }
    void devicesThatCannotEncrypt()
    {
        QFETCH(bool, requireEncryption);
        FakeDnssdNetwork network;
        ScriptedPeer peer(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        Machine alpha(network, QStringLiteral("Alpha"), QStringLiteral("1111"), 8000ms, 60000ms, 5000ms, 60000ms,
                      requireEncryption);
        network.extra = {FakeDnssdNetwork::result(peer.serviceName, peer.listen(), txt("Zulu", "9999"))};
        alpha->start();
        if (requireEncryption) {
            QTRY_COMPARE(alpha.peer(peer.serviceName)->security, PeerSecurity::blockedEncryptionExpected);
            QVERIFY(alpha->connectedPeerNames().isEmpty());
            return;
        }
        QTRY_COMPARE(alpha->connectedPeerNames(), QStringList{QStringLiteral("Zulu")});
        QTRY_VERIFY(!peer.connections.isEmpty());
        QCOMPARE(alpha.peer(peer.serviceName)->security, PeerSecurity::notEncrypted);
        QVERIFY(alpha->trustedDevices().isEmpty());
        // Its hello, as it went: the key it ignores is there; nothing else changed.
        QTRY_VERIFY(!peer.received.isEmpty());
        QCOMPARE(peer.received.first().sec, std::optional<qint64>(1));
        ControlMessage text;
        text.type = MessageType::textMessage;
        text.messageId = QStringLiteral("m-1");
        text.text = QStringLiteral("plain as ever");
        peer.send(peer.connections.first(), text);
        QTRY_COMPARE(alpha->incomingTextMessages().size(), 1);

        // Required from now on (the settings' switch): the plain link ends at
        // once, and its row says why.
        alpha->setRequireEncryption(true);
        QTRY_VERIFY(alpha->connectedPeerNames().isEmpty());
        QCOMPARE(alpha.peer(peer.serviceName)->security, PeerSecurity::blockedEncryptionExpected);
    }
};

QTEST_GUILESS_MAIN(EncryptedLinkTest)
#include "tst_encryptedlink.moc"
