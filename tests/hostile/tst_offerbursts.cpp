// A drop of many files arrives as a burst of offers, one per file. Beside
// the floods: the same burst from a peer whose user dropped a camera folder
// must never be refused, whether the engine accepts offers itself or the
// user answers the whole drop at once.
#include "EventLoopDrain.h"
#include "HostilePeer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// Also the count the tests expect of answers, signals and files, so raising it lengthens the waits
// that are bounded at 20 and 30 seconds.
constexpr int burstSize = 1000;

// Six padded digits, so photoId(7) is PHOTO-000007. An index gives the same id in the offer, the
// start, the data and the end, which is what ties the frames of one file together.
QString photoId(int i)
{
    return QStringLiteral("PHOTO-%1").arg(i, 6, 10, QLatin1Char('0'));
}

// Each index must give a name of its own: the arrival test counts the files in the receive folder,
// and two equal names would blur that count. Index 999 gives IMG_0999.jpg.
QString photoName(int i)
{
    return QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
}

// Ids in the order offered. Comparing against this list checks the order of the answers as well as
// their number.
QStringList burstIds()
{
    QStringList ids;
    for (int i = 0; i < burstSize; ++i)
        ids.append(photoId(i));
    return ids;
}

// The burst in one write, as a peer sends it when its user drops a folder.
QByteArray burstOfOffers()
{
    QByteArray bytes;
    // The offered size of 3 is the length of "jpg", the content sent later for each file.
    for (int i = 0; i < burstSize; ++i)
        bytes.append(makeControlFrame(offerMessage(photoId(i), photoName(i), 3)));
    return bytes;
}

// Builds a start or an end from the same fields as the offer, so id, name and size agree with what
// was offered and only the type differs.
ControlMessage fileStep(const QString &type, int i)
{
    ControlMessage message = offerMessage(photoId(i), photoName(i), 3);
    message.type = type;
    return message;
}

// A machine with one identified scripted peer on a connection the peer opened.
struct Receiver
{
    // Must stay above the machine, whose initialiser takes it: members are built in the order
    // declared and destroyed in reverse.
    FakeDnssdNetwork network;
    Machine machine{network, QStringLiteral("Alpha"), QStringLiteral("1111")};
    ScriptedPeer peer{QStringLiteral("Camera-4242"), QStringLiteral("Camera")};
    // Null until start() has connected, so a test calls start() before it sends anything.
    TCPPeerConnection *link = nullptr;

    // Returns false when the machine gets no port or the peer does not become connected within the
    // default time of qWaitFor; tests wrap it in QVERIFY to stop there.
    bool start()
    {
        machine->start();
        if (!QTest::qWaitFor([&] { return listenPort(network, machine) != 0; }))
            return false;
        link = peer.connectTo(listenPort(network, machine));
        // Both ends have to be done: the machine lists the peer by its name, and the peer's own
        // end of the connection is ready to send.
        return QTest::qWaitFor([&] {
            return machine->connectedPeerNames().contains(peer.displayName) && link->didBecomeReady();
        });
    }
};

} // namespace

// Every test makes its own Receiver, so offers, batches and received files do not carry over from
// one test or data row to the next.
class OfferBurstsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs this after each test and each data row, when the test's local Receiver is already
    // gone, so events still posted do not run into the next one.
    void cleanup() { drainPostedEvents(); }

    void everyFileOfADropIsAcceptedAtOnceAndArrives()
    {
        Receiver receiver;
        QVERIFY(receiver.start());
        QList<OfferSender> senders;
        // Answering true takes the offer without asking the user. The sender is recorded at each
        // call, which later shows how often the policy was asked and about whom.
        receiver.machine->setOfferAcceptPolicy([&](const IncomingFileOffer &, const OfferSender &sender) {
            senders.append(sender);
            return true;
        });
        // Watching the signal before the burst goes out also catches an offer that is listed and
        // quickly removed again, which a look at the list afterwards would miss.
        QSignalSpy listed(receiver.machine.manager.get(), &TransferManager::offerAdded);

        receiver.peer.sendBytes(receiver.link, burstOfOffers());
        QTRY_COMPARE_WITH_TIMEOUT(answeredIds(receiver.peer.received, MessageType::fileAccept).size(), burstSize,
                                  20000);
        QCOMPARE(answeredIds(receiver.peer.received, MessageType::fileAccept), burstIds());
        QVERIFY(answeredIds(receiver.peer.received, MessageType::fileReject).isEmpty());
        // Accepted by the engine itself: none was ever listed for the user.
        QCOMPARE(listed.count(), 0);
        QCOMPARE(senders.size(), burstSize);
        QCOMPARE(senders.first().peerId, QStringLiteral("Camera-4242"));
        QCOMPARE(senders.first().name, QStringLiteral("Camera"));

        // Start, data and end of all files go into one buffer, 3000 frames for 1000 files, each
        // file finished before the next begins.
        QByteArray files;
        for (int i = 0; i < burstSize; ++i) {
            files.append(makeControlFrame(fileStep(MessageType::fileStart, i)));
            files.append(makeFileDataFrame(photoId(i), "jpg"));
            files.append(makeControlFrame(fileStep(MessageType::fileEnd, i)));
        }
        receiver.peer.sendBytes(receiver.link, files);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.machine->receivedFiles().size(), burstSize, 30000);
        QDir folder(receiver.machine.home.receiveFolder());
        // Counted on disk as well as in the engine's list: a file that replaced another would
        // leave fewer than 1000 here.
        QCOMPARE(folder.entryList(QDir::Files).size(), burstSize);
        QFile last(folder.filePath(photoName(burstSize - 1)));
        QVERIFY(last.open(QIODevice::ReadOnly));
        QCOMPARE(last.readAll(), QByteArray("jpg"));
        QVERIFY(receiver.peer.closeReasons.isEmpty());
    }

    void aDropIsOneBatchAnsweredAtOnce_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("receive all") << true;
        QTest::newRow("decline all") << false;
    }

    void aDropIsOneBatchAnsweredAtOnce()
    {
        QFETCH(bool, accept);
        Receiver receiver;
        QVERIFY(receiver.start());
        receiver.peer.sendBytes(receiver.link, burstOfOffers());
        // No accept policy is set in this test, so the offers stay listed until the batch is
        // answered.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.machine->incomingFileOffers().size(), burstSize, 20000);

        const QList<IncomingFileOffer> offers = receiver.machine->incomingFileOffers();
        const QString batchId = offers.first().batchId;
        QVERIFY(!batchId.isEmpty());
        QVERIFY(std::all_of(offers.cbegin(), offers.cend(),
                            [&](const IncomingFileOffer &offer) { return offer.batchId == batchId; }));
        QCOMPARE(receiver.machine->offerBatch(batchId), burstIds());
        QVERIFY(receiver.peer.received.isEmpty() || answeredIds(receiver.peer.received, MessageType::fileReject).isEmpty());

        // Created only once the whole burst is listed, so it counts just the removals that the
        // answer causes.
        QSignalSpy removed(receiver.machine.manager.get(), &TransferManager::offerRemoved);
        if (accept)
            receiver.machine->acceptOfferBatch(batchId);
        else
            receiver.machine->rejectOfferBatch(batchId);
        // Unlisted at once, one change per offer; answered on the wire file
        // by file, in the order offered.
        QVERIFY(receiver.machine->incomingFileOffers().isEmpty());
        // No event loop has run since the batch was answered, so all 1000 signals must come from
        // inside that call. The answers to the peer are waited for below instead.
        QCOMPARE(removed.count(), burstSize);
        QVERIFY(receiver.machine->offerBatch(batchId).isEmpty());
        const QString answer = accept ? MessageType::fileAccept : MessageType::fileReject;
        QTRY_COMPARE_WITH_TIMEOUT(answeredIds(receiver.peer.received, answer).size(), burstSize, 20000);
        QCOMPARE(answeredIds(receiver.peer.received, answer), burstIds());
        QVERIFY(answeredIds(receiver.peer.received,
                            accept ? MessageType::fileReject : MessageType::fileAccept).isEmpty());

        if (accept) {
            // Only file 7 is sent, out of the middle of the batch: an accepted file can arrive
            // without those offered before it.
            receiver.peer.send(receiver.link, fileStep(MessageType::fileStart, 7));
            receiver.peer.sendBytes(receiver.link, makeFileDataFrame(photoId(7), "jpg"));
            receiver.peer.send(receiver.link, fileStep(MessageType::fileEnd, 7));
            QTRY_COMPARE(receiver.machine->receivedFiles().size(), 1);
        }
        QVERIFY(receiver.peer.closeReasons.isEmpty());
    }

    // Four offers make three batches: 0 and 1 together, 2 after a text message, 3 after a pause.
    void batchesEndWithAnotherMessageOrAPause()
    {
        Receiver receiver;
        QVERIFY(receiver.start());
        ScriptedPeer &peer = receiver.peer;
        peer.send(receiver.link, offerMessage(photoId(0), photoName(0)));
        peer.send(receiver.link, offerMessage(photoId(1), photoName(1)));
        // Something else from the peer ends the drop.
        peer.send(receiver.link, textMessage(QStringLiteral("T-1"), QStringLiteral("and these")));
        peer.send(receiver.link, offerMessage(photoId(2), photoName(2)));
        QTRY_COMPARE(receiver.machine->incomingFileOffers().size(), 3);
        const QList<IncomingFileOffer> offers = receiver.machine->incomingFileOffers();
        QCOMPARE(offers.at(0).batchId, offers.at(1).batchId);
        QVERIFY(offers.at(2).batchId != offers.at(1).batchId);
        QCOMPARE(receiver.machine->offerBatch(offers.at(0).batchId), (QStringList{photoId(0), photoId(1)}));

        // A pause longer than the gap starts a new drop, too.
        QTest::qWait(int(IncomingTransfers::offerBatchGapMs) + 200);
        // Nothing but time separates this offer from the one before; the extra 200 ms keep the
        // wait clear of the gap's edge.
        peer.send(receiver.link, offerMessage(photoId(3), photoName(3)));
        QTRY_COMPARE(receiver.machine->incomingFileOffers().size(), 4);
        QVERIFY(receiver.machine->incomingFileOffers().at(3).batchId != offers.at(2).batchId);

        // Answering one file of a batch leaves the rest of it waiting.
        receiver.machine->rejectOffer(offers.at(0));
        QCOMPARE(receiver.machine->offerBatch(offers.at(0).batchId), QStringList{photoId(1)});
        QTRY_COMPARE(answeredIds(peer.received, MessageType::fileReject), QStringList{photoId(0)});
    }

    void livePhotoKeepsItsPartsInsideABatch()
    {
        Receiver receiver;
        QVERIFY(receiver.start());
        ControlMessage photo = offerMessage(QStringLiteral("LP-photo"), QStringLiteral("IMG_1-photo-a.heic"), 5);
        photo.groupId = QStringLiteral("LIVE-1");
        photo.groupPart = QStringLiteral("photo");
        photo.groupPartCount = 2;
        photo.isLivePhoto = true;
        // Copying keeps the group id, part count and live photo flag equal in both parts; only
        // what tells the parts apart is changed.
        ControlMessage video = photo;
        video.transferId = QStringLiteral("LP-video");
        video.name = QStringLiteral("IMG_1-pairedVideo-a.mov");
        video.groupPart = QStringLiteral("pairedVideo");
        receiver.peer.send(receiver.link, offerMessage(photoId(0), photoName(0)));
        receiver.peer.send(receiver.link, photo);
        receiver.peer.send(receiver.link, video);
        receiver.peer.send(receiver.link, offerMessage(photoId(1), photoName(1)));
        // Four offers were sent but three entries appear, since the photo and its video are listed
        // as one.
        QTRY_COMPARE(receiver.machine->incomingFileOffers().size(), 3);
        const QString batchId = receiver.machine->incomingFileOffers().first().batchId;
        // Here the pair stands under its group id, at the place where it was offered.
        QCOMPARE(receiver.machine->offerBatch(batchId),
                 (QStringList{photoId(0), QStringLiteral("LIVE-1"), photoId(1)}));

        receiver.machine->acceptOfferBatch(batchId);
        // On the wire each file gets its own answer, so the three entries give four: LIVE-1
        // becomes LP-photo and then LP-video.
        QTRY_COMPARE(answeredIds(receiver.peer.received, MessageType::fileAccept).size(), 4);
        QCOMPARE(answeredIds(receiver.peer.received, MessageType::fileAccept),
                 (QStringList{photoId(0), QStringLiteral("LP-photo"), QStringLiteral("LP-video"), photoId(1)}));
    }
};

QTEST_GUILESS_MAIN(OfferBurstsTest)
#include "tst_offerbursts.moc"
