#include "protocol/dnssd/BrowseResultSet.h"
#include "protocol/dnssd/NetworkInterfaces.h"
#include "protocol/dnssd/ServiceInstanceName.h"
#include "protocol/dnssd/TCPListener.h"
#include "protocol/dnssd/TxtRecord.h"

#include <avahi-common/address.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace quillora;

namespace {

// Name, interface index and protocol together identify one sighting; the same name with another
// index or protocol is a further sighting of the same service. Passing nullopt as txt stands for a
// service without TXT data.
ServiceResolution resolution(const QString &name, int interfaceIndex, int protocol, const QString &address,
                             quint16 port = 4000, std::optional<TxtMap> txt = TxtMap{{"peerName", "Studio"}})
{
    ServiceResolution r;
    r.sighting = {name, interfaceIndex, protocol};
    r.type = QStringLiteral("_quillora._tcp");
    r.domain = QStringLiteral("local");
    r.hostName = name.toLower() + QStringLiteral(".local");
    r.address = QHostAddress(address);
    r.port = port;
    r.txt = std::move(txt);
    return r;
}

} // namespace

class TestDnssdHelpers : public QObject
{
    Q_OBJECT

private slots:
    // What this device shows as the addresses others can dial.
    void reachableAddressesPutIPv4First()
    {
        const QList<LocalInterface> interfaces{
            {QStringLiteral("lo"), 1, {QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("::1"))}},
            {QStringLiteral("eth0"), 2,
             {QHostAddress(QStringLiteral("fe80::1")), QHostAddress(QStringLiteral("2001:db8::5")),
              QHostAddress(QStringLiteral("192.168.1.20"))}},
            {QStringLiteral("wlan0"), 3, {QHostAddress(QStringLiteral("10.0.0.7")), QHostAddress(QStringLiteral("192.168.1.20"))}},
        };
        QCOMPARE(reachableAddresses(interfaces),
                 (QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7"), QStringLiteral("2001:db8::5"),
                              QStringLiteral("fe80::1%eth0")}));
        QVERIFY(reachableAddresses({}).isEmpty());
    }

    void txtRoundTrip_data()
    {
        QTest::addColumn<TxtMap>("txt");
        QTest::newRow("engine record") << TxtMap{{"peerName", "Studio"}, {"deviceId", "3F2A"}};
        // The value holds a '=' itself, so reading has to split at the first '=' and leave later
        // ones alone.
        QTest::newRow("utf-8 and '=' in value") << TxtMap{{"peerName", QStringLiteral("Jörg's = Mac ✓")}};
        QTest::newRow("empty value") << TxtMap{{"flag", ""}, {"k", "v"}};
    }

    void txtRoundTrip()
    {
        QFETCH(TxtMap, txt);
        QVERIFY(txtRecordError(txt).isEmpty());
        const AvahiStringListPtr list = toAvahiStringList(txt);
        // The smart pointer keeps ownership of the list; reading just borrows it.
        QCOMPARE(fromAvahiStringList(list.get()), std::optional<TxtMap>(txt));
    }

    void txtReading()
    {
        QCOMPARE(fromAvahiStringList(nullptr), std::nullopt);
        // An empty TXT record is one empty string: no data.
        AvahiStringListPtr empty(avahi_string_list_new("", nullptr));
        QCOMPARE(fromAvahiStringList(empty.get()), std::nullopt);
        // A bare key is a boolean attribute; a repeated key (any case) keeps the first.
        AvahiStringListPtr list(avahi_string_list_new("bare", "Key=first", "key=second", "=novalue", nullptr));
        const std::optional<TxtMap> txt = fromAvahiStringList(list.get());
        QVERIFY(txt);
        // The fallback "missing" would come back if the key were absent, so an empty answer proves
        // that the bare key was kept.
        QCOMPARE(txt->value("bare", "missing"), QString());
        QCOMPARE(txt->value("Key"), QStringLiteral("first"));
        // Duplicates are matched without regard to case, but the map itself is case-sensitive:
        // only the first spelling is stored.
        QVERIFY(!txt->contains("key"));
        // Two of the four strings remain, bare and Key: the repeated key and the entry with no key
        // are dropped.
        QCOMPARE(txt->size(), 2);
    }

    void txtRejectsWhatDoesNotFit_data()
    {
        QTest::addColumn<TxtMap>("txt");
        QTest::addColumn<bool>("valid");
        // The limit covers the whole entry, key and '=' included: 1 + 1 + 253 = 255 bytes fits,
        // and one more character does not.
        QTest::newRow("255 bytes") << TxtMap{{"k", QString(253, u'x')}} << true;
        QTest::newRow("256 bytes") << TxtMap{{"k", QString(254, u'x')}} << false;
        // Bytes count, not characters: 124 two-byte characters make 248, plus 8 for the key and 1
        // for '=' gives 257.
        QTest::newRow("multi-byte over 255") << TxtMap{{"peerName", QString(124, QChar(0x00e9))}} << false;
        QTest::newRow("empty key") << TxtMap{{"", "v"}} << false;
        // Written out, this would be a=b=v and would read back as key a with value b=v.
        QTest::newRow("'=' in key") << TxtMap{{"a=b", "v"}} << false;
    }

    void txtRejectsWhatDoesNotFit()
    {
        QFETCH(TxtMap, txt);
        QFETCH(bool, valid);
        QCOMPARE(txtRecordError(txt).isEmpty(), valid);
    }

    void instanceNameLimit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fits");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("63 ASCII") << QString(63, u'a') << true;
        QTest::newRow("64 ASCII") << QString(64, u'a') << false;
        // An instance name is one DNS label of at most 63 UTF-8 bytes: 31 two-byte characters take
        // 62, and 32 take 64.
        QTest::newRow("31 two-byte chars") << QString(31, QChar(0x00e9)) << true;
        QTest::newRow("32 two-byte chars") << QString(32, QChar(0x00e9)) << false;
    }

    void instanceNameLimit()
    {
        QFETCH(QString, name);
        QFETCH(bool, fits);
        QCOMPARE(fitsServiceInstanceName(name), fits);
    }

    void truncationKeepsWholeCharacters()
    {
        const QString emoji = QStringLiteral("ab\U0001F600cd"); // the emoji is 4 bytes, 2 UTF-16 units
        // The letters take 2 bytes and the emoji needs 4 more, so at a limit of 5 it is dropped
        // whole, not cut inside its bytes or between its two UTF-16 units. A limit of 6 just holds
        // it.
        QCOMPARE(truncateToUtf8Bytes(emoji, 5), QStringLiteral("ab"));
        QCOMPARE(truncateToUtf8Bytes(emoji, 6), QStringLiteral("ab\U0001F600"));
        QCOMPARE(truncateToUtf8Bytes(emoji, 100), emoji);
    }

    void hostLabelsAreValidAndDistinct()
    {
        // Lower-case letters, digits and hyphens, with no hyphen at either end; a single character
        // is enough.
        static const QRegularExpression label(QStringLiteral("^[a-z0-9]([a-z0-9-]*[a-z0-9])?$"));
        const QString a = uniqueHostLabel(QStringLiteral("Studio Mac-3F2A"));
        const QString b = uniqueHostLabel(QStringLiteral("Studio Mac-3F2A"));
        QVERIFY2(label.match(a).hasMatch(), qPrintable(a));
        // The space turns into a hyphen and the letters into lower case. What follows the last
        // hyphen differs between calls, which keeps two devices of the same name apart.
        QVERIFY(a.startsWith(QStringLiteral("studio-mac-3f2a-")));
        QVERIFY(a != b);
        // Input with no usable character, input far over 63 characters and input of nothing but
        // hyphens must all still give a valid label.
        for (const QString &odd : {QStringLiteral("✓✓✓"), QString(200, u'x'), QStringLiteral("--")}) {
            const QString l = uniqueHostLabel(odd);
            QVERIFY2(label.match(l).hasMatch() && l.size() <= 63, qPrintable(l));
        }
    }

    void resultSetMergesSightingsOfOneService()
    {
        BrowseResultSet set;
        // add() returns a value when the visible result changed and an empty one when it did not.
        QVERIFY(set.add(resolution("Studio-3F2A", 3, AVAHI_PROTO_INET6, "fe80::1%3")));
        QVERIFY(set.add(resolution("Studio-3F2A", 3, AVAHI_PROTO_INET, "10.0.0.2")));
        QVERIFY(set.add(resolution("Studio-3F2A", 4, AVAHI_PROTO_INET6, "2001:db8::2")));
        QVERIFY(set.add(resolution("Other-0001", 3, AVAHI_PROTO_INET, "10.0.0.3", 5000, std::nullopt)));
        QVERIFY(!set.add(resolution("Studio-3F2A", 3, AVAHI_PROTO_INET, "10.0.0.2"))); // seen again: no change

        const QList<DnssdBrowseResult> results = set.results();
        QCOMPARE(results.size(), 2);
        // Results are ordered by name here, so the service added last comes first.
        QCOMPARE(results[0].endpoint.serviceName, QStringLiteral("Other-0001"));
        QCOMPARE(results[0].txt, std::nullopt);
        const PeerEndpoint &studio = results[1].endpoint;
        QCOMPARE(studio.interfaceIndex, 3); // the IPv4 sighting's
        QCOMPARE(studio.port, quint16(4000));
        // IPv4 comes first, then global IPv6, then link-local, whatever the order of arrival.
        QCOMPARE(studio.addresses,
                 (QList<QHostAddress>{QHostAddress("10.0.0.2"), QHostAddress("2001:db8::2"), QHostAddress("fe80::1%3")}));
        QCOMPARE(results[1].txt, std::optional<TxtMap>(TxtMap{{"peerName", "Studio"}}));
    }

    void resultSetIgnoresAddressesOfAnotherPort()
    {
        BrowseResultSet set;
        set.add(resolution("Studio-3F2A", 3, AVAHI_PROTO_INET, "10.0.0.2", 4000));
        set.add(resolution("Studio-3F2A", 4, AVAHI_PROTO_INET, "10.0.1.9", 4999));
        QCOMPARE(set.results().constFirst().endpoint.addresses, QList<QHostAddress>{QHostAddress("10.0.0.2")});
    }

    void resultSetRemovesServiceWithItsLastSighting()
    {
        BrowseResultSet set;
        set.add(resolution("Studio-3F2A", 3, AVAHI_PROTO_INET, "10.0.0.2"));
        set.add(resolution("Studio-3F2A", 3, AVAHI_PROTO_INET6, "fe80::1%3"));
        // Removing one sighting takes away its address alone; the service lives on through the
        // IPv6 one.
        QVERIFY(set.remove({QStringLiteral("Studio-3F2A"), 3, AVAHI_PROTO_INET}));
        QCOMPARE(set.results().size(), 1);
        QCOMPARE(set.results().constFirst().endpoint.addresses, QList<QHostAddress>{QHostAddress("fe80::1%3")});
        // A change without a result tells the receiver that the service is gone. Removing the same
        // sighting again, below, reports no change.
        const auto last = set.remove({QStringLiteral("Studio-3F2A"), 3, AVAHI_PROTO_INET6});
        QVERIFY(last && !last->result); // gone with its last sighting
        QVERIFY(set.results().isEmpty());
        QVERIFY(!set.remove({QStringLiteral("Studio-3F2A"), 3, AVAHI_PROTO_INET6}));
    }

    void resultSetDropsWhatDidNotReturnAfterRestart()
    {
        BrowseResultSet set;
        set.add(resolution("Back-0001", 3, AVAHI_PROTO_INET, "10.0.0.2"));
        set.add(resolution("Gone-0002", 3, AVAHI_PROTO_INET, "10.0.0.3"));
        // Marking keeps the entries visible. Adding a sighting again clears its mark, so
        // dropStale() removes and returns just the service that did not come back.
        set.markAllStale();
        QCOMPARE(set.results().size(), 2); // still shown during the grace period
        set.add(resolution("Back-0001", 3, AVAHI_PROTO_INET, "10.0.0.2"));
        const QList<BrowseChange> dropped = set.dropStale();
        QCOMPARE(dropped, (QList<BrowseChange>{{QStringLiteral("Gone-0002"), std::nullopt}}));
        QCOMPARE(set.results().size(), 1);
        QCOMPARE(set.results().constFirst().endpoint.serviceName, QStringLiteral("Back-0001"));
    }

    void resultSetBoundsWhatTheNetworkCanMakeItHold()
    {
        BrowseResultSet set;
        for (int i = 0; i < BrowseResultSet::serviceLimit; ++i)
            QVERIFY(set.add(resolution(QStringLiteral("Flood-%1").arg(i), 3, AVAHI_PROTO_INET, "10.0.0.2")));
        // Being exactly full is not yet a hit; the flag is set when a new service has to be
        // refused.
        QVERIFY(!set.hitLimit());
        QVERIFY(!set.add(resolution("Late-0001", 3, AVAHI_PROTO_INET, "10.0.0.9")));
        QVERIFY(set.hitLimit());
        // A known service still changes, and a freed place is taken again.
        const auto changed = set.add(resolution("Flood-0", 4, AVAHI_PROTO_INET, "10.0.1.2"));
        QVERIFY(changed && changed->result);
        QCOMPARE(changed->result->endpoint.addresses.size(), 2);
        QVERIFY(set.remove({QStringLiteral("Flood-1"), 3, AVAHI_PROTO_INET}));
        QVERIFY(set.add(resolution("Late-0001", 3, AVAHI_PROTO_INET, "10.0.0.9")));

        std::optional<BrowseChange> latest;
        // Offers twice as many sightings as one service may hold, each with its own interface and
        // address. The last real change is kept, to show where the list stopped growing.
        for (int index = 10; index < 10 + 2 * BrowseResultSet::sightingsPerServiceLimit; ++index) {
            if (auto change = set.add(resolution("Late-0001", index, AVAHI_PROTO_INET, QStringLiteral("10.0.2.%1").arg(index))))
                latest = change;
        }
        QVERIFY(latest && latest->result);
        QCOMPARE(latest->result->endpoint.addresses.size(), BrowseResultSet::sightingsPerServiceLimit);
        QCOMPARE(set.results().size(), BrowseResultSet::serviceLimit);
    }

    void interfaceSelection()
    {
        QString error;
        QVERIFY(selectInterfaces({QStringLiteral("nosuchif0")}, &error).isEmpty());
        QVERIFY2(error.contains(QStringLiteral("nosuchif0")), qPrintable(error));

        error.clear();
        const QList<LocalInterface> lo = selectInterfaces({QStringLiteral("lo")}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(lo.size(), 1);
        QVERIFY(lo.constFirst().addresses.contains(QHostAddress(QHostAddress::LocalHost)));
        QVERIFY(!usableInterfaceNames().contains(QStringLiteral("lo"))); // only when named
    }

    void listenerOnNamedInterfaceHandsOverSockets()
    {
        QString error;
        const QList<LocalInterface> lo = selectInterfaces({QStringLiteral("lo")}, &error);
        TCPListener listener;
        // Port 0 asks the system for a free port. Both address families have to end up on the same
        // one, as port() reports a single number.
        QVERIFY2(listener.listen(lo, 0, &error), qPrintable(error));
        QVERIFY(listener.port() != 0);
        QSignalSpy accepted(&listener, &TCPListener::newConnection);

        QTcpSocket v4, v6;
        v4.connectToHost(QHostAddress(QHostAddress::LocalHost), listener.port());
        v6.connectToHost(QHostAddress(QHostAddress::LocalHostIPv6), listener.port());
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 2, 5000);
        for (const QList<QVariant> &args : accepted) {
            // The signal hands over a raw pointer without a parent, so the receiver has to delete
            // it.
            std::unique_ptr<QTcpSocket> socket(args.constFirst().value<QTcpSocket *>());
            QVERIFY(socket->parent() == nullptr); // the receiver owns it
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        }

        // A fixed port that is taken is an error, not another port.
        TCPListener second;
        // The first listener is still open, which is what makes its port taken.
        QVERIFY(!second.listen(lo, listener.port(), &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDnssdHelpers)
#include "tst_dnssdhelpers.moc"
