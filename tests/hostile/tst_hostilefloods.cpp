// Floods of messages from one identified peer: offers, texts and hellos,
// and an offer that reuses the transfer id of another peer's file. Another
// peer must still be served, and what the engine holds stays bounded.
#include "EventLoopDrain.h"
#include "HostilePeer.h"
#include "ResidentMemory.h"
#include "strings/LocalizedStrings.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

// Sends thousands of frames from one identified peer and checks what the engine keeps, what it
// declines and whether a second peer is still answered. The helpers here build numbered messages,
// so a test can tell from an id which ones were kept or dropped. Target bundles the network and
// the engine: start() has to succeed before connect(), and connect() hands back a link only once
// the peer is identified. The tests then write to that link and poll the engine's lists, the
// answers the peer received and its close reasons.
QString floodId(int i)
{
    return QStringLiteral("FLOOD-%1").arg(i, 6, 10, QLatin1Char('0'));
}

// Offers as long as a real peer's: a transfer id as long as a UUID and a
// name of 255 characters.
QString floodOfferId(int i)
{
    // The prefix of 6 characters and 30 padded digits make 36, the length of a UUID in text form.
    return QStringLiteral("FLOOD-%1").arg(i, 30, 10, QLatin1Char('0'));
}

ControlMessage floodOffer(int i)
{
    // 251 letters and the 4 of .bin make the 255 characters. Every flood offer has the same
    // lengths, whatever its number.
    return offerMessage(floodOfferId(i), QString(251, QLatin1Char('x')) + QStringLiteral(".bin"));
}

// How many such offers of one connection the budget lets wait.
int offersWithinBudget()
{
    // Fills an offer from the message with the fields set below, so that offerCost can price it.
    // Offer 0 can stand for all of them because their lengths are equal. The optional fields are
    // read unchecked, so offerMessage has to set them.
    const ControlMessage message = floodOffer(0);
    IncomingFileOffer offer;
    offer.id = *message.transferId;
    offer.transferIds = {*message.transferId};
    offer.name = *message.name;
    offer.mimeType = *message.mimeType;
    // The division rounds down, since an offer that fits only in part does not count.
    return int(TransferManager::offerBudgetPerConnection / IncomingTransfers::offerCost(offer));
}

// One write of many frames, as an attacker would send them.
QByteArray floodOf(const QString &kind, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        if (kind == QLatin1String("offers")) {
            bytes.append(makeControlFrame(floodOffer(i)));
        } else if (kind == QLatin1String("texts")) {
            bytes.append(makeControlFrame(textMessage(floodId(i), QStringLiteral("spam %1").arg(i))));
        } else {
            // Any other kind ends up here. Each hello carries a new id, so already the first one
            // differs from the identity the sender gave when it connected.
            ControlMessage hello;
            hello.type = MessageType::hello;
            hello.peerId = floodId(i);
            hello.peerName = QStringLiteral("Fake %1").arg(i);
            bytes.append(makeControlFrame(hello));
        }
    }
    return bytes;
}

// A machine with one identified scripted peer on a connection the peer opened.
struct Target
{
    // Declared before the machine, which takes a reference to it: members are built in this order
    // and destroyed in reverse, so the network outlives the machine.
    FakeDnssdNetwork network;
    Machine machine{network, QStringLiteral("Alpha"), QStringLiteral("1111")};

    // Returns false if no port shows up before qWaitFor gives up, so callers have to check the
    // result.
    bool start()
    {
        machine->start();
        return QTest::qWaitFor([&] { return listenPort(network, machine) != 0; });
    }

    // Waits for both ends, with the engine listing the peer by its display name and the peer's own
    // link being ready. Returns null if that does not happen in time. Two peers in one test need
    // different display names, or the second would be taken as identified through the first.
    TCPPeerConnection *connect(ScriptedPeer &peer)
    {
        TCPPeerConnection *link = peer.connectTo(listenPort(network, machine));
        const bool identified = QTest::qWaitFor([&] {
            return machine->connectedPeerNames().contains(peer.displayName) && link->didBecomeReady();
        });
        return identified ? link : nullptr;
    }

    // Returns a copy, so the result stays usable after the engine's list changes. It is empty if
    // no offer with this id is waiting.
    std::optional<IncomingFileOffer> offer(const QString &id) const
    {
        for (const IncomingFileOffer &offer : machine->incomingFileOffers()) {
            if (offer.id == id)
                return offer;
        }
        return std::nullopt;
    }
};

// Empty until a first text has arrived, so it can be polled from the start.
QString lastTextId(const TransferManager &engine)
{
    return engine.incomingTextMessages().isEmpty() ? QString() : engine.incomingTextMessages().last().id;
}

// Start and end reuse the whole offer and change only its type, so id, name and size agree in all
// steps. The 6 is the length of abcdef, the content the test sends.
ControlMessage fileStep(const QString &type, const QString &transferId)
{
    ControlMessage message = offerMessage(transferId, QStringLiteral("report.txt"), 6);
    message.type = type;
    return message;
}

} // namespace

class HostileFloodsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { drainPostedEvents(); }

    void politePeerIsServedDuringAFlood_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        // 2000 offers too many, so exactly that many rejections are expected below.
        QTest::newRow("offers") << QStringLiteral("offers") << offersWithinBudget() + 2000;
        QTest::newRow("texts") << QStringLiteral("texts") << 5000;
        QTest::newRow("hellos") << QStringLiteral("hellos") << 1500;
    }

    // The flood is written first and the second peer connects while the engine works on it. Only
    // after that peer has been answered does the test wait for the flood to be used up.
    void politePeerIsServedDuringAFlood()
    {
        QFETCH(QString, kind);
        QFETCH(int, count);
        Target target;
        QVERIFY(target.start());
        ScriptedPeer flooder(QStringLiteral("Mallory-6666"), QStringLiteral("Mallory"));
        TCPPeerConnection *link = target.connect(flooder);
        QVERIFY(link);
        // Taken after the flooder has connected, so the growth covers the flood and the second
        // peer but not the setup.
        const double before = residentMiB();

        flooder.sendBytes(link, floodOf(kind, count));
        // Runs the event loop briefly so that the flood is under way before the second peer
        // connects.
        QTest::qWait(20);
        ScriptedPeer polite(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        polite.connectTo(listenPort(target.network, target.machine));
        QTRY_VERIFY_WITH_TIMEOUT(!answeredIds(polite.received, MessageType::hello).isEmpty(), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(target.machine->connectedPeerNames().contains(QStringLiteral("Zulu")), 1000);

        const TransferManager &engine = *target.machine.manager;
        if (kind == QLatin1String("offers")) {
            QTRY_COMPARE_WITH_TIMEOUT(answeredIds(flooder.received, MessageType::fileReject).size(),
                                      count - offersWithinBudget(), 20000);
            QCOMPARE(engine.incomingFileOffers().size(), offersWithinBudget());
        } else if (kind == QLatin1String("texts")) {
            // Frames of one connection arrive in order, so once the last of the 5000,
            // FLOOD-004999, is in the list, the earlier ones have been dealt with.
            QTRY_COMPARE_WITH_TIMEOUT(lastTextId(engine), floodId(count - 1), 10000);
            QCOMPARE(engine.incomingTextMessages().size(), TransferManager::incomingTextCountLimit);
        } else {
            // The second hello ended the connection; no fake row remains.
            QTRY_COMPARE_WITH_TIMEOUT(flooder.closeReasons.size(), 1, 10000);
            // The two rows are Mallory, whose row stays after the close, and Zulu. A row for any
            // of the 1500 made-up ids would raise the count.
            QCOMPARE(engine.nearbyPeers().size(), 2);
            QCOMPARE(engine.connectedPeerNames(), QStringList{QStringLiteral("Zulu")});
        }
        const double grown = residentMiB() - before;
        qInfo("%s flood of %d: resident memory grew by %.1f MiB", qPrintable(kind), count, grown);
        // Where the figure means nothing it is only printed.
        if (test::residentMemoryIsMeaningful)
            QVERIFY2(grown < 64, qPrintable(QStringLiteral("grew by %1 MiB").arg(grown)));
        QVERIFY(polite.closeReasons.isEmpty());
    }

    void offersBeyondTheBudgetAreDeclined()
    {
        Target target;
        QVERIFY(target.start());
        ScriptedPeer flooder(QStringLiteral("Mallory-6666"), QStringLiteral("Mallory"));
        TCPPeerConnection *link = target.connect(flooder);
        QVERIFY(link);
        // Set up before the flood, so that the count below covers every change of the error.
        QSignalSpy errors(target.machine.manager.get(), &TransferManager::lastErrorChanged);
        const int fits = offersWithinBudget();
        // Far more than the old count cap: a drop of thousands of files waits whole.
        QVERIFY(fits >= 10000);

        flooder.sendBytes(link, floodOf(QStringLiteral("offers"), fits + 44));
        QTRY_COMPARE_WITH_TIMEOUT(answeredIds(flooder.received, MessageType::fileReject).size(), 44, 20000);
        QStringList extra;
        for (int i = fits; i < fits + 44; ++i)
            extra.append(floodOfferId(i));
        // Compares ids and order, not just the number: the offers that came first keep their place
        // and exactly the last 44 are declined.
        QCOMPARE(answeredIds(flooder.received, MessageType::fileReject), extra);
        QCOMPARE(target.machine->incomingFileOffers().size(), fits);
        // The first and the last offer that fit, one at each end of the budget.
        QVERIFY(target.offer(floodOfferId(0)) && target.offer(floodOfferId(fits - 1)));
        // The user is told once, not once per declined offer.
        QCOMPARE(target.machine->lastError(),
                 localizedFormat(QStringLiteral("too_many_file_offers_format"), QStringLiteral("Mallory")));
        QCOMPARE(errors.count(), 1);
        QVERIFY(flooder.closeReasons.isEmpty());

        // An answered offer makes room for the next one.
        target.machine->rejectOffer(*target.offer(floodOfferId(0)));
        flooder.send(link, floodOffer(fits + 100));
        QTRY_VERIFY(target.offer(floodOfferId(fits + 100)));
        QCOMPARE(target.machine->incomingFileOffers().size(), fits);
        // Offers the engine accepts at once never wait, so the budget does
        // not hold them back.
        target.machine->setOfferAcceptPolicy([](const IncomingFileOffer &, const OfferSender &) { return true; });
        // The budget is full again at this point, so an accept can only come from the policy.
        flooder.send(link, floodOffer(fits + 101));
        QTRY_COMPARE(answeredIds(flooder.received, MessageType::fileAccept), QStringList{floodOfferId(fits + 101)});
    }

    void receivedTextsKeepTheNewest_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("graphemes");
        QTest::addColumn<int>("marks"); // combining marks per grapheme
        QTest::addColumn<int>("kept");
        QTest::newRow("by count") << 250 << 1 << 0 << 200;
        // 1,000 graphemes of 400 UTF-16 units: 800,000 bytes a text.
        QTest::newRow("by bytes") << 30 << 1000 << 399 << 10;
    }

    // Sends equal texts with rising numbers and checks that the oldest make way. In the row by
    // bytes, 30 texts of 800,000 bytes come to 24,000,000, and the 10 that stay hold 8,000,000.
    // The row by count has 250 texts of a single letter, so there only the number of texts
    // matters.
    void receivedTextsKeepTheNewest()
    {
        QFETCH(int, count);
        QFETCH(int, graphemes);
        QFETCH(int, marks);
        QFETCH(int, kept);
        Target target;
        QVERIFY(target.start());
        ScriptedPeer peer(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        TCPPeerConnection *link = target.connect(peer);
        QVERIFY(link);
        QSignalSpy added(target.machine.manager.get(), &TransferManager::textAdded);
        QSignalSpy removed(target.machine.manager.get(), &TransferManager::textRemoved);
        // The accents combine with the letter into a single grapheme, so a text can be large in
        // bytes and still short in graphemes. With 0 marks this is a plain letter.
        const QString grapheme = QStringLiteral("a") + QString(marks, QChar(0x0301));
        const QString text = grapheme.repeated(graphemes);
        for (int i = 0; i < count; ++i)
            peer.send(link, textMessage(floodId(i), text));

        QTRY_COMPARE(lastTextId(*target.machine.manager), floodId(count - 1));
        const QList<IncomingTextMessage> texts = target.machine->incomingTextMessages();
        QCOMPARE(texts.size(), kept);
        // With 250 sent and 200 kept the first one left is FLOOD-000050; with 30 and 10 it is
        // FLOOD-000020.
        QCOMPARE(texts.first().id, floodId(count - kept));
        qsizetype bytes = 0;
        for (const IncomingTextMessage &message : texts)
            bytes += message.text.size() * qsizetype(sizeof(QChar));
        QVERIFY(bytes <= TransferManager::incomingTextByteLimit);
        // Observers follow item by item: every text added, every dropped one removed.
        QCOMPARE(added.count(), count);
        QCOMPARE(removed.count(), count - kept);
        // The signal's first argument is the id, and the first text to go must be the oldest.
        QCOMPARE(removed.first().first().toString(), floodId(0));
        QVERIFY(peer.closeReasons.isEmpty());
    }

    void transferIdLiveOnAnotherConnectionIsRejected_data()
    {
        QTest::addColumn<QString>("stage"); // how far the first peer's file is
        QTest::newRow("offered") << QStringLiteral("offered");
        QTest::newRow("accepted") << QStringLiteral("accepted");
        QTest::newRow("arriving") << QStringLiteral("arriving");
    }

    // Takes the first peer's file to the stage of the row, lets the second peer offer the same id,
    // and then finishes the first file. Each stage includes the ones before it.
    void transferIdLiveOnAnotherConnectionIsRejected()
    {
        QFETCH(QString, stage);
        const QString id = QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
        Target target;
        QVERIFY(target.start());
        ScriptedPeer first(QStringLiteral("Zulu-9999"), QStringLiteral("Zulu"));
        ScriptedPeer second(QStringLiteral("Mallory-6666"), QStringLiteral("Mallory"));
        TCPPeerConnection *firstLink = target.connect(first);
        TCPPeerConnection *secondLink = target.connect(second);
        QVERIFY(firstLink && secondLink);

        first.send(firstLink, fileStep(MessageType::fileOffer, id));
        // Two connections have no order between them, so the first offer must be in the engine
        // before the second peer sends its own.
        QTRY_VERIFY(target.offer(id));
        if (stage != QLatin1String("offered")) {
            target.machine->acceptOffer(*target.offer(id));
            QTRY_COMPARE(answeredIds(first.received, MessageType::fileAccept), QStringList{id});
        }
        if (stage == QLatin1String("arriving")) {
            first.send(firstLink, fileStep(MessageType::fileStart, id));
            first.sendBytes(firstLink, makeFileDataFrame(id, "abc"));
            // Waits until the engine has a transfer going. Otherwise the second offer could
            // overtake the start and the row would test the accepted stage again.
            QTRY_COMPARE(target.machine->transfers().size(), 1);
        }

        // Id, name and size are the same as in the first offer, so only the connection tells the
        // two apart.
        second.send(secondLink, fileStep(MessageType::fileOffer, id));
        QTRY_COMPARE(answeredIds(second.received, MessageType::fileReject), QStringList{id});
        QVERIFY(second.closeReasons.isEmpty());

        // The first peer's file is untouched by it.
        if (stage == QLatin1String("offered")) {
            // The waiting offer still names the first peer, so accepting it must send the answer
            // to Zulu.
            QCOMPARE(target.offer(id)->peerName, QStringLiteral("Zulu"));
            target.machine->acceptOffer(*target.offer(id));
            QTRY_COMPARE(answeredIds(first.received, MessageType::fileAccept), QStringList{id});
        } else {
            QVERIFY(target.machine->incomingFileOffers().isEmpty());
        }
        // The arriving stage has already sent its start and abc. After this block every stage has
        // sent the same, and def and the end follow for all.
        if (stage != QLatin1String("arriving")) {
            first.send(firstLink, fileStep(MessageType::fileStart, id));
            first.sendBytes(firstLink, makeFileDataFrame(id, "abc"));
        }
        first.sendBytes(firstLink, makeFileDataFrame(id, "def"));
        first.send(firstLink, fileStep(MessageType::fileEnd, id));
        // The check for an empty list comes first because first() must not be called on one, and
        // in the offered and accepted stages the list may still be empty here.
        QTRY_VERIFY(!target.machine->transfers().isEmpty()
                    && target.machine->transfers().first().state == TransferState::completed());
        QCOMPARE(target.machine->transfers().size(), 1);
        QCOMPARE(target.machine->transfers().first().peerName, QStringLiteral("Zulu"));
        QFile received(target.machine.home.receiveFolder() + QStringLiteral("/report.txt"));
        QVERIFY(received.open(QIODevice::ReadOnly));
        // The bytes on disk show that the pieces sent before and after the second offer ended up
        // in one file, in order.
        QCOMPARE(received.readAll(), QByteArray("abcdef"));
        QVERIFY(first.closeReasons.isEmpty());
    }
};

QTEST_GUILESS_MAIN(HostileFloodsTest)
#include "tst_hostilefloods.moc"
