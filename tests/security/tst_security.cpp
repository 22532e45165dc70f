// The device key's storage rules and the TLS channel between two keys, on
// a socketpair().
#include "security/DeviceKey.h"
#include "security/Fingerprint.h"
#include "security/TlsChannel.h"
#include "security/TlsContext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillora;

namespace {

// Connected, non-blocking ends let one thread drive both sides in turn: a call that finds no data
// returns instead of waiting for the other side. Tests declare the pair before the channels that
// use it, so the descriptors are closed after those channels are destroyed.
struct SocketPair
{
    // If socketpair() fails these stay -1, and close(-1) merely returns an error.
    int fds[2] = {-1, -1};
    SocketPair()
    {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds);
    }
    ~SocketPair()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

// A fresh Ed25519 key on every call gives two contexts different fingerprints, so a check of the
// peer's fingerprint cannot pass by reading the local one.
std::shared_ptr<TlsContext> contextWithNewKey()
{
    auto key = std::make_shared<DeviceKey>(EvpKeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")));
    return TlsContext::make(key, nullptr);
}

// Drives both handshakes until neither makes progress; bounded in rounds.
bool handshake(TlsChannel &client, TlsChannel &server)
{
    // With both ends in one thread, a call can only advance as far as the bytes already queued
    // allow. The limit turns a stalled handshake into a false result instead of a hang.
    for (int round = 0; round < 50; ++round) {
        const TlsChannel::Status a = client.handshake();
        const TlsChannel::Status b = server.handshake();
        if (a == TlsChannel::Status::Failed || b == TlsChannel::Status::Failed)
            return false;
        // Both must report Done in the same round. In TLS 1.3 the client finishes before the
        // server has checked the client's certificate, so the client's Done alone does not show
        // that it was accepted.
        if (a == TlsChannel::Status::Done && b == TlsChannel::Status::Done)
            return true;
    }
    return false;
}

// Uses lstat(), so a symbolic link would report its own mode, not its target's. The mask drops the
// file type: a regular file's 0100600 becomes 0600.
mode_t modeOf(const QString &path)
{
    // Zeroed so that a failed lstat() yields mode 0, which matches none of the expected modes.
    struct stat info{};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

} // namespace

// The slots share no members; those that need keys, folders or sockets build their own, so they
// can run alone or in a different order.
class SecurityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The fingerprint stands for the key's identity: equal after a reload, different after
    // replace(). The last load must return the replacement, which shows that it reached the disk.
    void keyIsMadePrivateAndKept()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("config/quillora"));
        // The folder exists beforehand, so loadOrCreate() has to tighten a mode it did not set,
        // from 0755 to 0700.
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0755); // as a settings file leaves it
        QString error;
        const auto made = DeviceKey::loadOrCreate(folder, &error);
        QVERIFY2(made, qPrintable(error));
        QCOMPARE(made->fingerprint().size(), Fingerprint::length);
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(QDir(folder).filePath(DeviceKey::fileName)), mode_t(0600));
        // No temporary file is left behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{DeviceKey::fileName});

        const auto again = DeviceKey::loadOrCreate(folder, &error);
        QVERIFY(again);
        QCOMPARE(again->fingerprint(), made->fingerprint());

        const auto replaced = DeviceKey::replace(folder, &error);
        QVERIFY(replaced);
        QVERIFY(replaced->fingerprint() != made->fingerprint());
        QCOMPARE(DeviceKey::loadOrCreate(folder, &error)->fingerprint(), replaced->fingerprint());
    }

    // The damage text is a switch read by the test below. Text other than its three named cases
    // falls through to overwriting the file, so a misspelled row would silently test garbage.
    void unsafeKeyFilesAreRefused_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("readable by the group") << QStringLiteral("chmod 640");
        QTest::newRow("readable by everyone") << QStringLiteral("chmod 604");
        QTest::newRow("a link to a key") << QStringLiteral("symlink");
        QTest::newRow("not a key") << QStringLiteral("garbage");
    }
    void unsafeKeyFilesAreRefused()
    {
        QFETCH(QString, damage);
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("quillora"));
        QString error;
        const auto made = DeviceKey::loadOrCreate(folder, &error);
        QVERIFY(made);
        const QString path = QDir(folder).filePath(DeviceKey::fileName);
        const QByteArray encodedPath = QFile::encodeName(path);
        if (damage == QLatin1String("chmod 640")) {
            ::chmod(encodedPath.constData(), 0640);
        } else if (damage == QLatin1String("chmod 604")) {
            ::chmod(encodedPath.constData(), 0604);
        } else if (damage == QLatin1String("symlink")) {
            // The link leads to the intact key, moved with its mode, so only the link itself can
            // be the reason for refusal.
            const QString elsewhere = home.filePath(QStringLiteral("elsewhere.pem"));
            QVERIFY(QFile::rename(path, elsewhere));
            QVERIFY(QFile::link(elsewhere, path));
        } else {
            // Truncating keeps the file's mode, so the contents alone are wrong. The QFile closes
            // and flushes at the end of this block, before the key is loaded again.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("not a key");
        }
        // Cleared so that text left from creating the key cannot pass for the refusal's message.
        error.clear();
        // Silently making a new key would return non-null and fail here.
        QVERIFY(!DeviceKey::loadOrCreate(folder, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
    }

    // Both sides authenticate with their keys, agree on the exporter, and
    // carry bytes both ways.
    void channelAuthenticatesBothKeys()
    {
        const auto clientContext = contextWithNewKey();
        const auto serverContext = contextWithNewKey();
        QVERIFY(clientContext && serverContext);
        SocketPair pair;
        TlsChannel client(clientContext, pair.fds[0], TlsChannel::Role::Client);
        TlsChannel server(serverContext, pair.fds[1], TlsChannel::Role::Server);
        QVERIFY(handshake(client, server));
        QCOMPARE(client.peerKeyFingerprint(), serverContext->localFingerprint());
        QCOMPARE(server.peerKeyFingerprint(), clientContext->localFingerprint());
        // Negotiation may settle on either suite; another one, such as TLS_AES_256_GCM_SHA384,
        // fails.
        QVERIFY(QStringList({QStringLiteral("TLS_AES_128_GCM_SHA256"), QStringLiteral("TLS_CHACHA20_POLY1305_SHA256")})
                    .contains(client.cipherSuite()));
        const QByteArray a = client.exportKeyingMaterial("EXPORTER-test", "context", 32);
        QCOMPARE(a.size(), 32);
        QCOMPARE(server.exportKeyingMaterial("EXPORTER-test", "context", 32), a);
        QVERIFY(server.exportKeyingMaterial("EXPORTER-test", "other", 32) != a);

        // A TLS record holds at most 16384 bytes of plaintext, so 100000 bytes need at least seven
        // records and exercise partial progress.
        const QByteArray message(100000, 'x');
        qint64 sent = 0;
        QByteArray received(message.size(), '\0');
        qint64 got = 0;
        for (int round = 0; round < 1000 && got < message.size(); ++round) {
            if (sent < message.size()) {
                // Without Done, sent stays put and the next round offers the same address and
                // length again, as OpenSSL by default expects of a retried write.
                const auto written = client.write(message.constData() + sent, message.size() - sent);
                if (written.status == TlsChannel::Status::Done)
                    sent += written.count;
            }
            const auto read = server.read(received.data() + got, received.size() - got);
            if (read.status == TlsChannel::Status::Done)
                got += read.count;
            QVERIFY(read.status != TlsChannel::Status::Failed);
        }
        // Also catches running out of rounds: bytes that never arrived are still '\0' in the
        // buffer.
        QCOMPARE(received, message);
    }

    // The bytes that were read with the plaintext hello belong to TLS: the
    // server takes the client's first flight from them.
    void bytesReadBeforeTheSwitchComeFirst()
    {
        SocketPair pair;
        TlsChannel client(contextWithNewKey(), pair.fds[0], TlsChannel::Role::Client);
        TlsChannel server(contextWithNewKey(), pair.fds[1], TlsChannel::Role::Server);
        // The client has written its first flight and now waits for an answer.
        QCOMPARE(client.handshake(), TlsChannel::Status::WantRead);
        QByteArray firstFlight(65536, '\0');
        // Takes the flight off the socket, so the server can get it only through addReceived().
        const ssize_t count = ::recv(pair.fds[1], firstFlight.data(), size_t(firstFlight.size()), 0);
        QVERIFY(count > 0);
        // Without the trim, the unused zero bytes would be fed to TLS as if the client had sent
        // them.
        firstFlight.resize(count);
        server.addReceived(firstFlight);
        QVERIFY(handshake(client, server));
    }

    // A peer that shows no certificate is refused by the server, and so is
    // one that offers only TLS 1.2.
    void peersWithoutKeyOrTls13AreRefused_data()
    {
        QTest::addColumn<int>("maxVersion");
        QTest::newRow("TLS 1.3 without a certificate") << int(TLS1_3_VERSION);
        QTest::newRow("TLS 1.2 only") << int(TLS1_2_VERSION);
    }
    void peersWithoutKeyOrTls13AreRefused()
    {
        QFETCH(int, maxVersion);
        SocketPair pair;
        TlsChannel server(contextWithNewKey(), pair.fds[1], TlsChannel::Role::Server);
        // The other side is plain OpenSSL without a certificate.
        SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_set_max_proto_version(context.get(), maxVersion);
        SslPtr ssl(SSL_new(context.get()));
        SSL_set_fd(ssl.get(), pair.fds[0]);
        SSL_set_connect_state(ssl.get());
        bool serverFailed = false;
        for (int round = 0; round < 50 && !serverFailed; ++round) {
            // The result is ignored: under TLS 1.3 this client can consider itself finished before
            // the server rejects the missing certificate, so only the server's status decides.
            SSL_do_handshake(ssl.get());
            serverFailed = server.handshake() == TlsChannel::Status::Failed;
        }
        // OpenSSL's error queue belongs to the thread; leftovers from the failed handshake could
        // be mistaken for errors of a later call.
        ERR_clear_error();
        QVERIFY(serverFailed);
        QVERIFY(!server.isEstablished());
        QVERIFY(server.peerKeyFingerprint().isEmpty());
    }

    void fingerprintsCompareWhole()
    {
        const QByteArray a(32, 'a');
        QByteArray b = a;
        QVERIFY(Fingerprint::same(a, b));
        // Index 31 is the last byte, which a comparison that stops early would miss.
        b[31] = 'b';
        QVERIFY(!Fingerprint::same(a, b));
        // Equal bytes are not enough: values shorter than a full fingerprint never match, so two
        // peers without a fingerprint do not count as the same.
        QVERIFY(!Fingerprint::same(a.first(31), a.first(31)));
        QVERIFY(!Fingerprint::same(QByteArray(), QByteArray()));
    }
};

// Runs without a GUI application. The moc include below is needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(SecurityTest)
#include "tst_security.moc"
