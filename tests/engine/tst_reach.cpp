// Remembered devices and addresses as users type them.
#include "engine/KnownDevices.h"
#include "engine/PeerAddress.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;

namespace {

// The number n sets the id, the name and the time last seen, n seconds into 2026 UTC. Equal
// arguments therefore give equal devices, which lets a test compare a loaded device with a freshly
// built one.
KnownDevice device(int n, const QStringList &addresses = {QStringLiteral("192.0.2.1")}, quint16 port = 4000)
{
    return KnownDevice{QStringLiteral("Device-%1").arg(n), QStringLiteral("Device %1").arg(n), addresses, port,
                       QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(n)};
}

// Keeps the order of the list, so comparing the result checks the order as well as which devices
// are there.
QStringList ids(const KnownDevices &known)
{
    QStringList result;
    for (const KnownDevice &entry : known.devices())
        result.append(entry.id);
    return result;
}

} // namespace

class ReachTest : public QObject
{
    Q_OBJECT

private slots:
    void parsesAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("defaultPort");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        QTest::newRow("IPv4 and port") << "192.0.2.5:4000" << 0 << true << "192.0.2.5" << 4000;
        QTest::newRow("name and port") << "laptop.local:80" << 0 << true << "laptop.local" << 80;
        // The spaces around the name are dropped, and 5000 is used because the text has no port.
        QTest::newRow("name, default port") << " studio " << 5000 << true << "studio" << 5000;
        QTest::newRow("scoped IPv6 in brackets") << "[fe80::1%eth0]:4000" << 0 << true << "fe80::1%eth0" << 4000;
        // Without brackets the colons belong to the address, so no port is read from its end and
        // the default of 7 applies.
        QTest::newRow("bare IPv6, default port") << "fe80::1%eth0" << 7 << true << "fe80::1%eth0" << 7;
        QTest::newRow("IPv6 in brackets, default port") << "[2001:db8::2]" << 9 << true << "2001:db8::2" << 9;
        // A default of 0 means there is none, so an address without a port is refused.
        QTest::newRow("no port and no default") << "192.0.2.5" << 0 << false << "" << 0;
        QTest::newRow("port 0") << "192.0.2.5:0" << 0 << false << "" << 0;
        // One past the largest port, 65535; cut to 16 bits it would wrap round to 0.
        QTest::newRow("port too large") << "192.0.2.5:65536" << 0 << false << "" << 0;
        QTest::newRow("port not a number") << "host:http" << 0 << false << "" << 0;
        // A colon with nothing after it is an error, even though the default of 5 could have
        // filled in.
        QTest::newRow("empty port") << "host:" << 5 << false << "" << 0;
        QTest::newRow("unclosed bracket") << "[fe80::1:4000" << 0 << false << "" << 0;
        QTest::newRow("IPv4 in brackets") << "[192.0.2.5]:4000" << 0 << false << "" << 0;
        QTest::newRow("text after bracket") << "[fe80::1]x4000" << 0 << false << "" << 0;
        QTest::newRow("not a host name") << "bad host:4000" << 0 << false << "" << 0;
        QTest::newRow("URL") << "http://x:4000" << 0 << false << "" << 0;
        // The default port is a good one here, so it is the missing host that gets the text
        // refused.
        QTest::newRow("empty") << "   " << 4000 << false << "" << 0;
    }

    void parsesAddresses()
    {
        QFETCH(QString, text);
        QFETCH(int, defaultPort);
        QFETCH(bool, valid);
        QString error;
        const auto address = parsePeerAddress(text, quint16(defaultPort), &error);
        QCOMPARE(bool(address), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            // The error must be a single line.
            QVERIFY(!error.contains(QLatin1Char('\n')));
            return;
        }
        // Only valid rows get here, so the empty host and port 0 in the refused rows are never
        // compared.
        QTEST(address->host, "host");
        QTEST(int(address->port), "port");
    }

    void rememberingMovesToFrontAndMergesAddresses()
    {
        KnownDevices known;
        known.remember(device(1, {QStringLiteral("192.0.2.1")}, 4000));
        known.remember(device(2));
        // Seen again from a new address over an accepted connection: no port.
        known.remember(device(1, {QStringLiteral("192.0.2.9")}, 0));
        // Device-1 comes first although its time is earlier than that of Device-2: the order
        // follows the calls to remember(), not the times in the entries.
        QCOMPARE(ids(known), (QStringList{"Device-1", "Device-2"}));
        const KnownDevice *first = known.find(QStringLiteral("Device-1"));
        QCOMPARE(first->addresses, (QStringList{"192.0.2.9", "192.0.2.1"}));
        // Port 0 stands for an unknown port and must not overwrite the 4000 learned before.
        QCOMPARE(first->port, quint16(4000));
    }

    void boundsDevicesAndAddresses()
    {
        KnownDevices known;
        // Three devices more than fit, so numbers 0, 1 and 2 drop out and 3 is the oldest one
        // left.
        for (int n = 0; n < KnownDevices::deviceLimit + 3; ++n)
            known.remember(device(n));
        QCOMPARE(known.devices().size(), KnownDevices::deviceLimit);
        // The least recently seen went.
        QVERIFY(!known.find(QStringLiteral("Device-0")));
        QVERIFY(!known.find(QStringLiteral("Device-2")));
        QVERIFY(known.find(QStringLiteral("Device-3")));

        // The ten addresses end in 0 to 9, and the newest goes to the front. The size check below
        // holds only while addressLimit is at most ten.
        for (int n = 0; n < 10; ++n)
            known.remember(device(99, {QStringLiteral("192.0.2.%1").arg(n)}));
        QCOMPARE(known.find(QStringLiteral("Device-99"))->addresses.size(), KnownDevices::addressLimit);
        QCOMPARE(known.find(QStringLiteral("Device-99"))->addresses.first(), QStringLiteral("192.0.2.9"));
    }

    void forgetting()
    {
        KnownDevices known;
        known.remember(device(1));
        // The result tells whether a device was removed; an unknown id leaves the list alone.
        QVERIFY(!known.forget(QStringLiteral("Device-2")));
        QVERIFY(known.forget(QStringLiteral("Device-1")));
        QVERIFY(known.devices().isEmpty());
    }

    void survivesTheSettingsFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("quillora.conf"));
        {
            // The inner scope destroys the first QSettings, which writes its changes out, before a
            // second one opens the same path.
            KnownDevices known;
            known.remember(device(1, {QStringLiteral("fe80::1%eth0"), QStringLiteral("192.0.2.1")}, 4000));
            known.remember(device(2));
            QSettings settings(path, QSettings::IniFormat);
            known.save(settings);
        }
        QSettings settings(path, QSettings::IniFormat);
        KnownDevices loaded;
        loaded.load(settings);
        // Device-2 was remembered last, and loading must keep it in front.
        QCOMPARE(ids(loaded), (QStringList{"Device-2", "Device-1"}));
        QCOMPARE(*loaded.find(QStringLiteral("Device-1")),
                 device(1, {QStringLiteral("fe80::1%eth0"), QStringLiteral("192.0.2.1")}, 4000));
    }

    void decodingSkipsBadEntries_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("ids");
        const QByteArray good = R"({"id":"A-1","name":"A","addresses":["192.0.2.1"],"port":4000,"lastSeen":"2026-01-01T00:00:00.000Z"})";
        QTest::newRow("good") << QByteArray("[" + good + "]") << QStringList{"A-1"};
        // The port must be a JSON number; digits in a string lose the whole entry.
        QTest::newRow("port as text") << QByteArray(R"([{"id":"B","name":"B","addresses":[],"port":"1","lastSeen":"2026-01-01T00:00:00Z"}])")
                                      << QStringList{};
        QTest::newRow("port out of range") << QByteArray(R"([{"id":"B","name":"B","addresses":[],"port":70000,"lastSeen":"2026-01-01T00:00:00Z"}])")
                                           << QStringList{};
        QTest::newRow("no date") << QByteArray(R"([{"id":"B","name":"B","addresses":[],"port":1}])") << QStringList{};
        QTest::newRow("empty id") << QByteArray(R"([{"id":"","name":"B","addresses":[],"port":1,"lastSeen":"2026-01-01T00:00:00Z"}])")
                                  << QStringList{};
        // The second entry with the same id is dropped, so ids stay unique after decoding.
        QTest::newRow("duplicate id") << QByteArray("[" + good + "," + good + "]") << QStringList{"A-1"};
        // Bad addresses are dropped one by one while their device stays. A host name, a scope
        // without an address and an address with an empty scope go, which leaves two of the five.
        QTest::newRow("host names are not addresses")
            << QByteArray(R"([{"id":"C","name":"C","addresses":["evil.example","192.0.2.3","fe80::1%eth0","%eth0","2001:db8::1%"],"port":1,"lastSeen":"2026-01-01T00:00:00Z"}])")
            << QStringList{"C"};
    }

    void decodingSkipsBadEntries()
    {
        QFETCH(QByteArray, stored);
        const auto devices = KnownDevices::decode(stored);
        // Bad entries do not make decoding fail: a list with nothing usable in it gives an empty
        // result, not a refusal.
        QVERIFY(devices);
        QStringList found;
        for (const KnownDevice &entry : *devices)
            found.append(entry.id);
        QTEST(found, "ids");
        if (found == QStringList{"C"})
            QCOMPARE(devices->first().addresses, (QStringList{"192.0.2.3", "fe80::1%eth0"}));
    }

    void decodingRefusesWhatIsNoList()
    {
        // Valid JSON, but an object rather than a list, so the whole text is refused instead of
        // being read as no devices.
        QVERIFY(!KnownDevices::decode("{}"));
        QVERIFY(!KnownDevices::decode("not json"));
        QVERIFY(!KnownDevices::decode(QByteArray(300 * 1024, '[')));
    }
};

QTEST_GUILESS_MAIN(ReachTest)
#include "tst_reach.moc"
