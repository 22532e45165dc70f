/*
 * Sends files, live photos and texts through running engines and checks what lands on disk, in the
 * transfer list and on the wire. Tests with a Pair let two engines talk to each other; tests with
 * a ScriptedPair put the engine alpha opposite a peer whose messages the test writes itself, so
 * that odd orders, sizes and frames can be sent. A file goes through offer, accept, start, data
 * frames and end, and a start counts only once its offer was accepted. The engines advance while
 * the test's event loop turns, so results are awaited with QTRY checks or qWaitFor before the next
 * step relies on them.
 */
#include "EnginePairs.h"
#include "EventLoopDrain.h"
#include "OtherWriter.h"
#include "engine/FileNaming.h"
#include "engine/FileSystem.h"
#include "protocol/Frame.h"
#include "strings/LocalizedStrings.h"
#include "ScriptedPeer.h"
#include "engine/TransferManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace quillora;
using namespace quillora::test;

namespace {

// Random content makes a lost, repeated or misplaced chunk show in a comparison, which a constant
// fill would hide. A size of 0 gives an empty array.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Creates the folder if need be, replaces the content of an existing file and returns the full
// path. The file is closed on return, so an engine can read it at once. A failure ends the whole
// program, since no test could go on without its input.
QString writeFile(const QString &folder, const QString &name, const QByteArray &content)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write test file");
    return path;
}

// A file that is missing or unreadable reads as empty. Comparing with expected content then simply
// fails, but where no bytes are expected the file's existence has to be checked in another way.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns a copy as of now, or nothing for an unknown id. Callers that wait for a change have to
// call it again, since a copy taken earlier does not follow the engine.
std::optional<TransferRecord> record(const TransferManager &manager, const QUuid &id)
{
    for (const TransferRecord &r : manager.transfers()) {
        if (r.id == id)
            return r;
    }
    return std::nullopt;
}

// True for a failed transfer as much as for a completed one, so tests go on to compare the state
// itself. An id that is not listed counts as unfinished.
bool finished(const TransferManager &manager, const QUuid &id)
{
    const auto r = record(manager, id);
    return r && r->state.isFinal();
}

// Accepts every offer as it is listed.
void autoAccept(TransferManager &manager)
{
    manager.setOfferAcceptPolicy([](const IncomingFileOffer &, const OfferSender &) { return true; });
}

// Offer and start carry the same fields, so one helper builds both and the type tells them apart.
// The default size of 0 is what the engine treats as no size given.
ControlMessage fileMessage(const QString &type, const QString &transferId, const QString &name, qint64 size = 0)
{
    ControlMessage message;
    message.type = type;
    message.transferId = transferId;
    message.name = name;
    message.size = size;
    message.mimeType = QStringLiteral("application/octet-stream");
    message.isLivePhoto = false;
    return message;
}

// Builds an offer or start for one part of a live photo. The parts belong together through the
// fixed group id, and the count says how many make the group whole. The default size of 10 matches
// the ten digits the tests send as a part's content. A part name other than "photo" gets the video
// type.
ControlMessage livePart(const QString &type, const QString &transferId, const QString &name, const QString &part,
                        std::optional<qint64> count = 2, qint64 size = 10)
{
    ControlMessage message = fileMessage(type, transferId, name, size);
    message.mimeType = part == QLatin1String("photo") ? QStringLiteral("image/heic") : QStringLiteral("video/quicktime");
    message.isLivePhoto = true;
    message.groupId = QStringLiteral("GROUP-1");
    message.groupPart = part;
    message.groupPartCount = count;
    return message;
}

// The end names only its transfer. It carries no size, so the engine has to judge from the bytes
// it counted whether the file is whole.
ControlMessage endMessage(const QString &transferId)
{
    ControlMessage message;
    message.type = MessageType::fileEnd;
    message.transferId = transferId;
    return message;
}

// Sends a text after everything sent so far and waits until the engine
// lists it: what came before it has been handled by then.
bool handledUpToHere(ScriptedPair &pair)
{
    // Static, so that each call has its own id (MARKER-1, MARKER-2 and so on) and a marker left in
    // the list by an earlier call does not end the wait too soon.
    static int count = 0;
    const QString id = QStringLiteral("MARKER-%1").arg(++count);
    ControlMessage marker;
    marker.type = MessageType::textMessage;
    marker.messageId = id;
    marker.text = QStringLiteral("marker");
    pair.send(marker);
    return QTest::qWaitFor([&] {
        const QList<IncomingTextMessage> &texts = pair.alpha->incomingTextMessages();
        return std::any_of(texts.cbegin(), texts.cend(), [&](const IncomingTextMessage &text) { return text.id == id; });
    });
}

// Gives the transfer ids of the messages of one type, in the order they came and with repeats
// kept, so a test can check both which transfers were answered and in what order. A message
// without an id adds an empty string.
QStringList typesOf(const QList<ControlMessage> &messages, const QString &type)
{
    QStringList ids;
    for (const ControlMessage &message : messages) {
        if (message.type == type)
            ids.append(message.transferId.value_or(QString()));
    }
    return ids;
}

// Hidden entries are included so that a leftover partial file shows, and system entries so that a
// dangling link does. The list is sorted by name, and a folder that does not exist gives an empty
// one.
QStringList folderContents(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// A file that arrives unnamed and one that arrives under a partial name,
// as the rows of a table with a "size" column.
void addSmallAndBigFileRows()
{
    QTest::addColumn<qint64>("size");
    // Received files of up to 1 MiB have no name until they are whole. 6 bytes fall under that
    // limit and 2 MiB above it, so the two rows take both ways through the engine.
    QTest::newRow("small file, unnamed") << qint64(6);
    QTest::newRow("big file, partial name") << qint64(2 * 1024 * 1024);
}

// File data in frames of at most 64 KiB, as peers send it.
void sendInChunks(ScriptedPair &pair, const QString &transferId, const QByteArray &bytes)
{
    // The last frame takes what is left: 2 MiB make 32 full frames, 65537 bytes one full frame and
    // one of a single byte. Empty content sends no frame.
    for (qsizetype at = 0; at < bytes.size(); at += 65536)
        pair.sendData(transferId, bytes.sliced(at, qMin<qsizetype>(65536, bytes.size() - at)));
}

// The peer offers one file, the user accepts it, and the peer has the answer.
bool offerAccepted(ScriptedPair &pair, const ControlMessage &offer)
{
    pair.send(offer);
    // Waits for exactly one listed offer, so earlier offers must have been answered, and so have
    // left the list, before this is called again.
    if (!QTest::qWaitFor([&] { return pair.alpha->incomingFileOffers().size() == 1; }))
        return false;
    pair.alpha->acceptOffer(pair.alpha->incomingFileOffers().first());
    // Looks for this offer's own id, because answers to earlier offers stay among the received
    // messages.
    return QTest::qWaitFor([&] { return typesOf(pair.peer.received, MessageType::fileAccept).contains(*offer.transferId); });
}

// lstat measures a link itself and not the file it points to. A missing file gives nullopt instead
// of 0, so a polling comparison can tell a file not yet there from an empty one.
std::optional<qint64> sizeOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.st_size);
}

// Runs the event loop until the record starts streaming, and returns right
// after that change, before any later event is handled.
bool waitUntilStreaming(TransferManager &manager, const QUuid &id)
{
    const auto isStreaming = [&] {
        const TransferRecord *found = manager.findTransferRecord(id);
        return found && found->state.kind == TransferStateKind::transferring;
    };
    // The change may already have been signalled. Without this check the loop below would then
    // wait its whole 20 seconds for a signal that does not come again.
    if (isStreaming())
        return true;
    QEventLoop loop;
    bool streaming = false;
    // The loop serves as the connection's context, so the connection ends with it and the lambda,
    // which refers to local variables, cannot run after the return.
    QObject::connect(&manager, &TransferManager::transferChanged, &loop, [&](const TransferRecord &changed) {
        if (changed.id == id && changed.state.kind == TransferStateKind::transferring) {
            streaming = true;
            loop.quit();
        }
    });
    // Ends the wait if streaming does not begin within 20 seconds; streaming is then still false
    // and the caller's check fails instead of hanging.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return streaming;
}

} // namespace

class FileTransfersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each data row as well as after each plain test, so what one row
    // left posted is dealt with before the next sets up its engines.
    void cleanup() { quillora::test::drainPostedEvents(); }

    // --- both sides ---

    void filesArriveByteExact_data()
    {
        QTest::addColumn<qsizetype>("size");
        // The sizes sit on the edges: no data at all, a single byte, exactly one 64 KiB frame, one
        // byte more than that, and 3 MiB, which is past the 1 MiB up to which an arriving file has
        // no name.
        for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(65536), qsizetype(65537), qsizetype(3 << 20)})
            QTest::addRow("%lld bytes", qlonglong(size)) << size;
    }

    void filesArriveByteExact()
    {
        QFETCH(qsizetype, size);
        Pair pair;
        QVERIFY(pair.connect());
        autoAccept(*pair.beta.manager);
        const QByteArray content = randomBytes(size);
        const QString source = writeFile(pair.outbox(), QStringLiteral("data.bin"), content);

        const QList<QUuid> ids = pair.alpha->sendFiles({QUrl::fromLocalFile(source)});
        QCOMPARE(ids.size(), 1);
        // No event has been handled since sendFiles returned, so the record must already be listed
        // and still be waiting.
        QCOMPARE(record(*pair.alpha.manager, ids.first())->state, TransferState::waiting());
        QTRY_VERIFY(finished(*pair.alpha.manager, ids.first()));
        QCOMPARE(record(*pair.alpha.manager, ids.first())->state, TransferState::completed());
        QCOMPARE(record(*pair.alpha.manager, ids.first())->progress, 1.0);
        // The two engines finish independently. A completed record at the sender does not mean the
        // receiver has listed the file yet, so this side gets its own wait.
        QTRY_COMPARE(pair.beta->receivedFiles().size(), 1);

        const QString received = pair.beta.home.receiveFolder() + QStringLiteral("/data.bin");
        QCOMPARE(pair.beta->receivedFiles().first().url, QUrl::fromLocalFile(received));
        QCOMPARE(readFile(received), content);
        const TransferRecord incoming = pair.beta->transfers().first();
        QCOMPARE(incoming.direction, TransferDirection::receiving);
        QCOMPARE(incoming.state, TransferState::completed());
        QCOMPARE(incoming.progress, 1.0);
        QCOMPARE(incoming.locationURL, QUrl::fromLocalFile(received));
        QCOMPARE(incoming.peerName, QStringLiteral("Alpha"));
        // The private copy is gone; the user's file is untouched.
        QTRY_VERIFY(folderContents(pair.alpha.home.home.filePath(QStringLiteral("cache/outgoing"))).size() <= 1);
        // Sending works from a private copy, and cleaning that copy up must not reach the user's
        // own file.
        QCOMPARE(readFile(source), content);
        QVERIFY(pair.alpha->lastError().isEmpty());
        QVERIFY(pair.beta->lastError().isEmpty());
    }

    void sameNameTwiceIsNumbered()
    {
        Pair pair;
        QVERIFY(pair.connect());
        autoAccept(*pair.beta.manager);
        // The two files lie in different folders, since one folder cannot hold the same name
        // twice. Only at the receiver do the names collide.
        const QString first = writeFile(pair.outbox() + QStringLiteral("/a"), QStringLiteral("notes.txt"), "one");
        const QString second = writeFile(pair.outbox() + QStringLiteral("/b"), QStringLiteral("notes.txt"), "two");
        const QList<QUuid> ids = pair.alpha->sendFiles({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
        QTRY_VERIFY(finished(*pair.alpha.manager, ids.at(0)) && finished(*pair.alpha.manager, ids.at(1)));
        QTRY_COMPARE(pair.beta->receivedFiles().size(), 2);
        QCOMPARE(folderContents(pair.beta.home.receiveFolder()), (QStringList{"notes-1.txt", "notes.txt"}));
        // Compared as a set, because the test does not fix which of the two files starts first and
        // so gets the plain name. What counts is that both contents survive and neither overwrites
        // the other.
        QSet<QByteArray> contents{readFile(pair.beta.home.receiveFolder() + QStringLiteral("/notes.txt")),
                                  readFile(pair.beta.home.receiveFolder() + QStringLiteral("/notes-1.txt"))};
        QCOMPARE(contents, (QSet<QByteArray>{"one", "two"}));
    }

    void rejectedOfferFailsTheSender()
    {
        Pair pair;
        QVERIFY(pair.connect());
        const QString source = writeFile(pair.outbox(), QStringLiteral("no.txt"), "nope");
        const QUuid id = pair.alpha->sendFiles({QUrl::fromLocalFile(source)}).first();
        QTRY_COMPARE(pair.beta->incomingFileOffers().size(), 1);
        // Kept as a copy, because rejecting the offer takes the original out of the list that
        // first() refers to.
        const IncomingFileOffer offer = pair.beta->incomingFileOffers().first();
        QCOMPARE(offer.name, QStringLiteral("no.txt"));
        QCOMPARE(offer.size, qint64(4));
        QCOMPARE(offer.mimeType, QStringLiteral("text/plain"));
        QCOMPARE(offer.peerName, QStringLiteral("Alpha"));
        pair.beta->rejectOffer(offer);
        QVERIFY(pair.beta->incomingFileOffers().isEmpty()); // leaves the list at once
        QTRY_VERIFY(finished(*pair.alpha.manager, id));
        // The refusal is recorded as the reason of this one transfer. It is no fault of the
        // engine, so lastError stays empty.
        QCOMPARE(record(*pair.alpha.manager, id)->state, TransferState::failed(localized(QStringLiteral("peer_rejected_file"))));
        QVERIFY(pair.alpha->lastError().isEmpty());
        QVERIFY(pair.beta->transfers().isEmpty()); // nothing kept of a rejected offer
        QCOMPARE(readFile(source), QByteArray("nope"));
    }

    void nothingIsSentWithoutAnIdentifiedPeer()
    {
        FakeDnssdNetwork network;
        Machine alone(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        // With no device connected, an empty selection gives the same error as one with a file.
        QVERIFY(alone->sendFiles({}).isEmpty());
        QCOMPARE(alone->lastError(), localized(QStringLiteral("no_connected_devices")));
        // Cleared so that the next check proves the second call sets the error itself and does not
        // just find the one from before.
        alone->clearLastError();
        QVERIFY(alone->sendFiles({QUrl::fromLocalFile(QStringLiteral("/etc/hostname"))}).isEmpty());
        QCOMPARE(alone->lastError(), localized(QStringLiteral("no_connected_devices")));
        QVERIFY(alone->transfers().isEmpty());
    }

    void unreadableSourceFailsItsRecord()
    {
        Pair pair;
        QVERIFY(pair.connect());
        // The missing file still gets an id and a record, because the source is read only after
        // sendFiles has returned. The failure therefore shows up in the record and not as an empty
        // list of ids.
        const QUuid id = pair.alpha->sendFiles({QUrl::fromLocalFile(pair.outbox() + QStringLiteral("/missing.txt"))}).first();
        QTRY_VERIFY(finished(*pair.alpha.manager, id));
        QCOMPARE(record(*pair.alpha.manager, id)->state.kind, TransferStateKind::failed);
        // Filling the format with nothing and trimming it leaves its fixed opening words, so the
        // check holds whatever reason the system gives. It relies on the placeholder standing last
        // in the text.
        QVERIFY(pair.alpha->lastError().startsWith(
            localizedFormat(QStringLiteral("send_file_request_failed_format"), QString()).trimmed()));
        QVERIFY(pair.beta->incomingFileOffers().isEmpty());
    }

    void privateCopyKeepsOfferedBytes()
    {
        Pair pair;
        QVERIFY(pair.connect());
        const QString source = writeFile(pair.outbox(), QStringLiteral("doc.txt"), "offered");
        const QUuid id = pair.alpha->sendFiles({QUrl::fromLocalFile(source)}).first();
        // Once the offer has reached Beta the private copy has been taken. Replacing the source
        // any earlier would leave open which content was offered.
        QTRY_COMPARE(pair.beta->incomingFileOffers().size(), 1);
        // An editor saves by writing a new file and renaming it over the old one.
        const QString replacement = writeFile(pair.outbox(), QStringLiteral("doc.txt.new"), "edited later");
        // The system call replaces an existing target in one step, as editors do; QFile::rename
        // refuses when the new name is taken. Afterwards the path leads to a different file than
        // the one that was offered.
        QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(source).constData()) == 0);
        pair.beta->acceptOffer(pair.beta->incomingFileOffers().first());
        QTRY_VERIFY(finished(*pair.alpha.manager, id));
        QTRY_COMPARE(readFile(pair.beta.home.receiveFolder() + QStringLiteral("/doc.txt")), QByteArray("offered"));
        QCOMPARE(readFile(source), QByteArray("edited later"));
    }

    // A file sent to several devices at once is copied once; one device
    // turning it down leaves the others' transfer whole, and the copy goes
    // when the last of them is done.
    void oneCopyServesEveryDevice()
    {
        Pair pair;
        // Joins the pair's own network, so that each of the three engines finds the other two.
        Machine gamma{pair.network, QStringLiteral("Gamma"), QStringLiteral("3333")};
        for (TransferManager *engine : {pair.alpha.manager.get(), pair.beta.manager.get(), gamma.manager.get()})
            engine->start();
        // All three have to see two devices before the file is sent, because sendFiles makes one
        // record for each device connected at that moment.
        QTRY_COMPARE(pair.alpha->connectedPeerNames().size(), 2);
        QTRY_COMPARE(pair.beta->connectedPeerNames().size(), 2);
        QTRY_COMPARE(gamma->connectedPeerNames().size(), 2);
        const QByteArray content = randomBytes(300000);
        const QString source = writeFile(pair.outbox(), QStringLiteral("shared.bin"), content);
        const QList<QUuid> ids = pair.alpha->sendFiles({QUrl::fromLocalFile(source)});
        QCOMPARE(ids.size(), 2);
        QTRY_COMPARE(pair.beta->incomingFileOffers().size(), 1);
        QTRY_COMPARE(gamma->incomingFileOffers().size(), 1);

        const QString outgoing = pair.alpha.home.home.filePath(QStringLiteral("cache/outgoing"));
        // Searches the subfolders too and looks only at files, so an emptied folder that remains
        // does not count as a copy.
        const auto copies = [&] {
            QStringList files;
            QDirIterator entries(outgoing, QDir::Files, QDirIterator::Subdirectories);
            while (entries.hasNext())
                files.append(entries.next());
            return files;
        };
        QCOMPARE(copies().size(), 1);

        gamma->rejectOffer(gamma->incomingFileOffers().first());
        // The ids do not tell which record belongs to which device, so either one may be the
        // rejected transfer.
        QTRY_VERIFY(finished(*pair.alpha.manager, ids.at(0)) || finished(*pair.alpha.manager, ids.at(1)));
        QCOMPARE(copies().size(), 1); // still offered to Beta
        pair.beta->acceptOffer(pair.beta->incomingFileOffers().first());
        QTRY_VERIFY(finished(*pair.alpha.manager, ids.at(0)) && finished(*pair.alpha.manager, ids.at(1)));
        QTRY_COMPARE(readFile(pair.beta.home.receiveFolder() + QStringLiteral("/shared.bin")), content);
        // Waited for, since the copy may go a little after the last record is finished.
        QTRY_COMPARE(copies(), QStringList());
    }

    // The private copy is a snapshot taken when the file is offered: a
    // program that changes the file in place before the offer is accepted
    // does not change what the peer receives.
    void fileChangedInPlaceBeforeSending_data()
    {
        QTest::addColumn<qint64>("newSize");
        // The content offered is 13 bytes long. Growing it to 100000 would add bytes past the
        // offered size and cutting it to 3 would leave too few, so a sender still reading the
        // source would go wrong in either row.
        QTest::newRow("grew") << qint64(100000);
        QTest::newRow("shrank") << qint64(3);
    }

    void fileChangedInPlaceBeforeSending()
    {
        QFETCH(qint64, newSize);
        Pair pair;
        QVERIFY(pair.connect());
        const QByteArray offered = "offered bytes";
        const QString source = writeFile(pair.outbox(), QStringLiteral("log.txt"), offered);
        const QUuid id = pair.alpha->sendFiles({QUrl::fromLocalFile(source)}).first();
        QTRY_COMPARE(pair.beta->incomingFileOffers().size(), 1);
        // Resizing changes the very file that was offered, unlike the rename in
        // privateCopyKeepsOfferedBytes. A private copy that was just a second link to the same
        // file would change along with it.
        QVERIFY(QFile::resize(source, newSize));
        pair.beta->acceptOffer(pair.beta->incomingFileOffers().first());
        QTRY_VERIFY(finished(*pair.alpha.manager, id));
        QCOMPARE(record(*pair.alpha.manager, id)->state.kind, TransferStateKind::completed);
        QTRY_VERIFY(!pair.beta->transfers().isEmpty()
                    && pair.beta->transfers().first().state.kind == TransferStateKind::completed);
        QCOMPARE(readFile(pair.beta.home.receiveFolder() + QStringLiteral("/log.txt")), offered);
    }

    // A big file is the same snapshot: another program that changes it
    // while it is offered, or while it streams, changes nothing the peer
    // receives, and waits for no longer than the file takes to copy.
    void bigFileChangedWhileSending_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("writer");
        // The script gets the file's path as $0. It writes 4 MiB of zeros from 28 MiB on, which is
        // the tail of the 32 MiB file and so the part that streams last; conv=notrunc keeps
        // everything before it.
        const QString inPlace =
            QStringLiteral("dd if=/dev/zero of=\"$0\" bs=1048576 seek=28 count=4 conv=notrunc status=none");
        QTest::newRow("changed in place while offered") << QStringLiteral("offered") << inPlace;
        QTest::newRow("emptied while offered") << QStringLiteral("offered") << QStringLiteral(": > \"$0\"");
        QTest::newRow("changed in place while streaming") << QStringLiteral("streaming") << inPlace;
    }

    void bigFileChangedWhileSending()
    {
        QFETCH(QString, moment);
        QFETCH(QString, writer);
        Pair pair;
        QVERIFY(pair.connect());
        const QByteArray offered = randomBytes(32 << 20);
        const QString source = writeFile(pair.outbox(), QStringLiteral("movie.bin"), offered);
        const QUuid id = pair.alpha->sendFiles({QUrl::fromLocalFile(source)}).first();
        QTRY_COMPARE(pair.beta->incomingFileOffers().size(), 1);
        OtherWriter other(writer, source);
        if (moment == QLatin1String("streaming")) {
            pair.beta->acceptOffer(pair.beta->incomingFileOffers().first());
            // Returns before further events are handled, so the other program is started while
            // most of the file is still unsent.
            QVERIFY(waitUntilStreaming(*pair.alpha.manager, id));
            // Held back before this loop turns again: at most the frames
            // already queued have gone.
            QVERIFY(other.startAndWaitUntilHeld());
            // If the transfer had already ended, the change would come too late and the row would
            // test nothing.
            QVERIFY(!finished(*pair.alpha.manager, id));
            QVERIFY(other.finish(std::chrono::seconds(20)));
        } else {
            QVERIFY(other.run(std::chrono::seconds(20)));
        }
        // Confirms that the other program did change the source. Without this, an unchanged file
        // would let the final comparison pass for the wrong reason.
        QVERIFY(readFile(source) != offered);
        // The streaming row accepted its offer further up, because there the change has to come
        // after the acceptance.
        if (moment == QLatin1String("offered"))
            pair.beta->acceptOffer(pair.beta->incomingFileOffers().first());
        // 32 MiB may take longer than the five seconds a plain QTRY check allows.
        QTRY_VERIFY_WITH_TIMEOUT(finished(*pair.alpha.manager, id), 20000);
        QCOMPARE(record(*pair.alpha.manager, id)->state.kind, TransferStateKind::completed);
        QTRY_COMPARE(readFile(pair.beta.home.receiveFolder() + QStringLiteral("/movie.bin")), offered);
    }

    // An engine destroyed while its coroutines wait (for the private copy,
    // the offer, data frames or the peer's frames) must leave nothing that
    // touches it later; the other side fails the transfer cleanly.
    void engineDestroyedMidTransfer_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("sender copying") << QStringLiteral("sender copying");
        QTest::newRow("sender streaming") << QStringLiteral("sender streaming");
        QTest::newRow("receiver receiving") << QStringLiteral("receiver receiving");
    }

    void engineDestroyedMidTransfer()
    {
        QFETCH(QString, moment);
        Pair pair;
        QVERIFY(pair.connect());
        autoAccept(*pair.beta.manager);
        // 48 MiB are meant to keep the copy and the stream busy long enough for an engine to be
        // destroyed in the middle of them.
        const QString source = writeFile(pair.outbox(), QStringLiteral("big.bin"), randomBytes(48 << 20));
        const QUuid id = pair.alpha->sendFiles({QUrl::fromLocalFile(source)}).first();
        // Points to the machine whose engine is left. That is Beta when the sender is destroyed,
        // as in two of the three rows, and it is switched to Alpha when the receiver goes.
        Machine *survivor = &pair.beta;
        if (moment == QLatin1String("sender copying")) {
            QCoreApplication::processEvents(); // the copy has started
            // Destroys the engine on the spot, while its machine and that machine's folders stay
            // for the checks.
            pair.alpha.manager.reset();
        } else {
            // Caught at the change itself: a fast machine streams the file
            // between two polls of the list.
            QVERIFY(waitUntilStreaming(*pair.alpha.manager, id));
            if (moment == QLatin1String("sender streaming")) {
                pair.alpha.manager.reset();
            } else {
                pair.beta.manager.reset();
                survivor = &pair.alpha;
            }
        }
        // Handles what the destroyed engine left posted, so that anything still reaching for it
        // comes to light here and not in a later test.
        drainPostedEvents();
        // The survivor sees the connection end and fails what was under way.
        QTRY_VERIFY((*survivor)->connectedPeerNames().isEmpty());
        // Each record is looked up again by its id while waiting, since the entry from the loop
        // may be older than the failure.
        for (const TransferRecord &r : (*survivor)->transfers())
            QTRY_VERIFY(record(*survivor->manager, r.id)->state.kind != TransferStateKind::transferring);
        // Only the receiver may have begun a file in its receive folder, so only a surviving Beta
        // has a partial file to clear away.
        if (survivor == &pair.beta)
            QTRY_VERIFY(folderContents(pair.beta.home.receiveFolder()).isEmpty());
    }

    void leftoverCopiesAreRemovedAtStart()
    {
        EngineFixture home;
        const QString stale = home.home.filePath(QStringLiteral("cache/outgoing/999999999/ABC"));
        writeFile(stale, QStringLiteral("old.bin"), "x");
        // The engine is only constructed and not started: the clean-up belongs to the constructor.
        // The folder itself has to be gone, not just the file in it.
        TransferManager manager(home.config());
        QVERIFY(!QFile::exists(stale));
    }

    void peerLeavingMidTransferLeavesNoPartialFile()
    {
        ScriptedPair pair;
        QVERIFY(pair.connect());
        pair.send(fileMessage(MessageType::fileOffer, QStringLiteral("T1"), QStringLiteral("big.bin"), 1000));
        QTRY_COMPARE(pair.alpha->incomingFileOffers().size(), 1);
        pair.alpha->acceptOffer(pair.alpha->incomingFileOffers().first());
        // The start may go out only after the acceptance has come back, because the engine ignores
        // a start for an offer nobody accepted.
        QTRY_COMPARE(typesOf(pair.peer.received, MessageType::fileAccept), QStringList{QStringLiteral("T1")});
        pair.send(fileMessage(MessageType::fileStart, QStringLiteral("T1"), QStringLiteral("big.bin"), 1000));
        pair.sendData(QStringLiteral("T1"), QByteArray(500, 'x'));
        QTRY_COMPARE(pair.alpha->transfers().size(), 1);
        // 500 of the 1000 bytes offered. Waiting for this makes sure the data has been handled
        // before the connection is closed, so the transfer really breaks off in the middle.
        QTRY_COMPARE(pair.alpha->transfers().first().progress, 0.5);
        pair.peer.closeAll();
        QTRY_COMPARE(pair.alpha->transfers().first().state.kind, TransferStateKind::failed);
        // A failed receive falls back to 0, so the row does not go on showing half a file that no
        // longer exists.
        QCOMPARE(pair.alpha->transfers().first().progress, 0.0);
        QCOMPARE(folderContents(pair.receiveFolder()), QStringList{});
    }

    // What the user accepted is what lands: the offer's name, and not a
    // byte more or less than its size. A peer that says no size is taken
    // at its word, as always.
    void acceptedOfferBindsTheFile_data()
    {
        QTest::addColumn<qint64>("offeredSize");
        QTest::addColumn<QString>("startName");
        QTest::addColumn<qint64>("startSize");
        QTest::addColumn<qint64>("sentBytes");
        QTest::addColumn<QString>("failure"); // empty: completed
        QTest::addColumn<bool>("closed");
        const QString tooLong = localized(QStringLiteral("received_file_too_long"));
        const QString incomplete = localized(QStringLiteral("received_file_incomplete"));
        // The offer is for holiday.jpg throughout; the rows vary what the start says and what is
        // sent. Content and name follow the offer, so a start that says invoice.pdf.exe changes
        // nothing.
        QTest::newRow("exactly the offer") << qint64(1000) << "holiday.jpg" << qint64(1000) << qint64(1000) << "" << false;
        QTest::newRow("start renames the file") << qint64(3) << "invoice.pdf.exe" << qint64(3) << qint64(3) << "" << false;
        // Byte 1001 goes past what was accepted, which fails the file and closes the connection.
        // In the next row the start announces 4 MiB, but the 1000 bytes offered still set the
        // limit.
        QTest::newRow("one byte past the offer") << qint64(1000) << "holiday.jpg" << qint64(1000) << qint64(1001) << tooLong << true;
        QTest::newRow("start announces more") << qint64(1000) << "holiday.jpg" << qint64(4 << 20) << qint64(4 << 20) << tooLong << true;
        // Too few bytes fail only this file. The peer may have had trouble reading it, so the
        // connection stays open for whatever comes next.
        QTest::newRow("ends short") << qint64(100000) << "holiday.jpg" << qint64(100000) << qint64(1000) << incomplete << false;
        QTest::newRow("ends with nothing") << qint64(10) << "holiday.jpg" << qint64(10) << qint64(0) << incomplete << false;
        // An offered size of 0 means that no size was given, so 5000 bytes are taken as they come.
        // In the next row the start does name a size, 10, and that does not become a limit either.
        QTest::newRow("no size offered") << qint64(0) << "holiday.jpg" << qint64(0) << qint64(5000) << "" << false;
        QTest::newRow("no size offered, some started") << qint64(0) << "holiday.jpg" << qint64(10) << qint64(5000) << "" << false;
    }

    void acceptedOfferBindsTheFile()
    {
        QFETCH(qint64, offeredSize);
        QFETCH(QString, startName);
        QFETCH(qint64, startSize);
        QFETCH(qint64, sentBytes);
        QFETCH(QString, failure);
        QFETCH(bool, closed);
        ScriptedPair pair;
        QVERIFY(pair.connect());
        QVERIFY(offerAccepted(pair, fileMessage(MessageType::fileOffer, QStringLiteral("T1"), QStringLiteral("holiday.jpg"), offeredSize)));
        pair.send(fileMessage(MessageType::fileStart, QStringLiteral("T1"), startName, startSize));
        const QByteArray content = randomBytes(sentBytes);
        // In frames of at most 600 KiB, so that one frame crosses the size.
        for (qsizetype at = 0; at < content.size(); at += 600 * 1024)
            pair.sendData(QStringLiteral("T1"), content.mid(at, 600 * 1024));
        pair.send(endMessage(QStringLiteral("T1")));
        // A text after the file: once it is listed, the file's end was handled.
        ControlMessage marker;
        // Sent by hand and not through handledUpToHere, because that helper waits for the text to
        // be listed, while the rows that end in a closed connection do not expect it.
        marker.type = MessageType::textMessage;
        marker.messageId = QStringLiteral("M1");
        marker.text = QStringLiteral("after");
        pair.send(marker);
        QTRY_VERIFY(!pair.alpha->transfers().isEmpty() && pair.alpha->transfers().first().state.isFinal());
        const TransferRecord row = pair.alpha->transfers().first();
        if (failure.isEmpty()) {
            QCOMPARE(row.state, TransferState::completed());
            // The row carries the name the user saw in the offer, even where the start gave
            // another.
            QCOMPARE(row.name, QStringLiteral("holiday.jpg"));
            QCOMPARE(folderContents(pair.receiveFolder()), QStringList{QStringLiteral("holiday.jpg")});
            QCOMPARE(readFile(pair.receiveFolder() + QStringLiteral("/holiday.jpg")), content);
        } else {
            QCOMPARE(row.state, TransferState::failed(failure));
            QVERIFY(pair.alpha->receivedFiles().isEmpty());
            // Waited for, since the partial file may be removed a little after the record fails.
            QTRY_COMPARE(folderContents(pair.receiveFolder()), QStringList{});
        }
        // Sending more than was accepted ends the connection and becomes the engine's last error.
        // In the other rows the text sent after the file arrives, which shows that the connection
        // still works.
        if (closed) {
            QTRY_COMPARE(pair.peer.closeReasons.size(), 1);
            QCOMPARE(pair.alpha->lastError(), failure);
        } else {
            QTRY_COMPARE(pair.alpha->incomingTextMessages().size(), 1);
            QVERIFY(pair.peer.closeReasons.isEmpty());
        }
    }

    // A file is under its final name only once whole. Before its last byte a
    // big one is a hidden partial file named after it and its transfer; a
    // small one (up to 1 MiB, most files of a drop) has no name at all.
    void fileTakesItsNameOnlyWhenWhole_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("partialShows");
        QTest::newRow("small file, unnamed until whole") << qint64(1000) << false;
        // 1 MiB and 1000 bytes is only just over the limit for unnamed files, so the row takes the
        // other way by a small margin.
        QTest::newRow("big file, under a partial name") << qint64(1024 * 1024 + 1000) << true;
    }

    void fileTakesItsNameOnlyWhenWhole()
    {
        QFETCH(qint64, size);
        QFETCH(bool, partialShows);
        ScriptedPair pair;
        QVERIFY(pair.connect());
        QVERIFY(offerAccepted(pair, fileMessage(MessageType::fileOffer, QStringLiteral("T1"), QStringLiteral("movie.mp4"), size)));
        pair.send(fileMessage(MessageType::fileStart, QStringLiteral("T1"), QStringLiteral("movie.mp4"), size));
        const QByteArray content = randomBytes(size);
        // Holds back the last byte, so the file is as nearly complete as it can be and still must
        // not appear under its name.
        sendInChunks(pair, QStringLiteral("T1"), content.first(size - 1));
        const QString partial = partialFileName(QStringLiteral("movie.mp4"), QStringLiteral("T1"));
        QVERIFY(partial.startsWith(QLatin1Char('.')));
        // What the folder may show before the end: the hidden partial file for the big one,
        // nothing for the small one.
        const QStringList whileArriving = partialShows ? QStringList{partial} : QStringList{};
        if (partialShows)
            QTRY_COMPARE(sizeOf(pair.receiveFolder() + QLatin1Char('/') + partial), std::optional<qint64>(size - 1));
        else
            QTRY_VERIFY(!pair.alpha->transfers().isEmpty() && pair.alpha->transfers().first().progress > 0.99);
        // folderContents lists hidden entries, so an unnamed file that did leave a trace would be
        // found here.
        QCOMPARE(folderContents(pair.receiveFolder()), whileArriving);
        QVERIFY(pair.alpha->receivedFiles().isEmpty());

        pair.sendData(QStringLiteral("T1"), content.last(1));
        if (partialShows)
            QTRY_COMPARE(sizeOf(pair.receiveFolder() + QLatin1Char('/') + partial), std::optional<qint64>(size));
        else
            QTRY_COMPARE(pair.alpha->transfers().first().progress, 1.0);
        QCOMPARE(folderContents(pair.receiveFolder()), whileArriving); // whole, but not yet ended
        // The end is what publishes the file, not the arrival of its last byte.
        pair.send(endMessage(QStringLiteral("T1")));
        // Once the file is listed as received it already has its final name, so the checks that
        // follow need no waiting of their own.
        QTRY_COMPARE(pair.alpha->receivedFiles().size(), 1);
        const QString published = pair.receiveFolder() + QStringLiteral("/movie.mp4");
        QCOMPARE(folderContents(pair.receiveFolder()), QStringList{QStringLiteral("movie.mp4")});
        QCOMPARE(readFile(published), content);
        QCOMPARE(pair.alpha->receivedFiles().first().url, QUrl::fromLocalFile(published));
        QCOMPARE(pair.alpha->transfers().first().locationURL, QUrl::fromLocalFile(published));
    }

    // Names are chosen when files start, in that order; a name taken while a
    // file arrives (a link planted to a file elsewhere) is never replaced or
    // followed: the file gets the next free name.
    void publishingNeverReplacesANameTakenMeanwhile()
    {
        ScriptedPair pair;
        QVERIFY(pair.connect());
        // Each offer is accepted before the next is sent, because offerAccepted expects to find
        // exactly one in the list.
        for (const QString &id : {QStringLiteral("T1"), QStringLiteral("T2")})
            QVERIFY(offerAccepted(pair, fileMessage(MessageType::fileOffer, id, QStringLiteral("n.txt"), 3)));
        pair.send(fileMessage(MessageType::fileStart, QStringLiteral("T1"), QStringLiteral("n.txt"), 3));
        pair.send(fileMessage(MessageType::fileStart, QStringLiteral("T2"), QStringLiteral("n.txt"), 3));
        QTRY_COMPARE(pair.alpha->transfers().size(), 2);
        // The newest record comes first, so T1 is at index 1. It started first and got n.txt; T2
        // found that name taken and was given n-1.txt, although neither file is on disk under its
        // name yet.
        QCOMPARE(pair.alpha->transfers().at(1).name, QStringLiteral("n.txt"));
        QCOMPARE(pair.alpha->transfers().at(0).name, QStringLiteral("n-1.txt"));

        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        writeFile(elsewhere.path(), QStringLiteral("victim"), "keep");
        // Takes the very name that was set aside for T2. Writing through the link would overwrite
        // the victim, and replacing the link would destroy something the engine did not make.
        QVERIFY(QFile::link(victim, pair.receiveFolder() + QStringLiteral("/n-1.txt")));
        // T2 ends before T1 although it started later. T1 still gets n.txt at the end, which shows
        // that the names go by the order of the starts.
        pair.sendData(QStringLiteral("T2"), "two");
        pair.send(endMessage(QStringLiteral("T2")));
        QTRY_COMPARE(pair.alpha->receivedFiles().size(), 1);
        pair.sendData(QStringLiteral("T1"), "one");
        pair.send(endMessage(QStringLiteral("T1")));
        QTRY_COMPARE(pair.alpha->receivedFiles().size(), 2);

        QCOMPARE(folderContents(pair.receiveFolder()), (QStringList{"n-1.txt", "n-2.txt", "n.txt"}));
        QCOMPARE(readFile(victim), QByteArray("keep"));
        QVERIFY(QFileInfo(pair.receiveFolder() + QStringLiteral("/n-1.txt")).isSymLink());
        QCOMPARE(readFile(pair.receiveFolder() + QStringLiteral("/n-2.txt")), QByteArray("two"));
        QCOMPARE(readFile(pair.receiveFolder() + QStringLiteral("/n.txt")), QByteArray("one"));
        // T2 was received first and the newest file is listed first, so it is at index 1 here.
        // File list and record both have to carry the name the file really got, n-2.txt, and not
        // the n-1.txt chosen at its start.
        QCOMPARE(pair.alpha->receivedFiles().at(1).name, QStringLiteral("n-2.txt"));
        QCOMPARE(pair.alpha->transfers().at(0).locationURL,
                 QUrl::fromLocalFile(pair.receiveFolder() + QStringLiteral("/n-2.txt")));
        QCOMPARE(pair.alpha->transfers().at(0).name, QStringLiteral("n-2.txt"));
    }

    // What a crash left is removed at the next start: only partial files,
    // only regular ones, and none another process is still writing.
    void abandonedPartialFilesAreRemovedAtStart()
    {
        EngineFixture home;
        const QString folder = home.receiveFolder();
        const QString abandoned = partialFileName(QStringLiteral("movie.mp4"), QStringLiteral("T1"));
        const QString inUse = partialFileName(QStringLiteral("movie.mp4"), QStringLiteral("T2"));
        const QString linked = partialFileName(QStringLiteral("link"), QStringLiteral("T3"));
        const QString folderNamed = partialFileName(QStringLiteral("dir"), QStringLiteral("T4"));
        writeFile(folder, abandoned, "half");
        // These three have to survive: a finished file, a hidden file of another kind, and one
        // whose name only resembles a partial file's, lacking the leading dot that partialFileName
        // puts there.
        writeFile(folder, QStringLiteral("movie.mp4"), "whole");
        writeFile(folder, QStringLiteral(".env"), "hidden");
        writeFile(folder, QStringLiteral("notes.quillora-partial"), "not ours");
        QTemporaryDir elsewhere;
        writeFile(elsewhere.path(), QStringLiteral("target"), "keep");
        // Has a partial file's name but is a link. The clean-up must leave the link alone and,
        // above all, not touch the file it points to.
        QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("target")), QDir(folder).filePath(linked)));
        QVERIFY(QDir(folder).mkdir(folderNamed));
        // Another engine still receiving into this one.
        QString error;
        // The file is created through FileSystem and kept open until the end of the test, which is
        // what sets it apart from the abandoned one. Closing it before the manager is constructed
        // would make it look abandoned as well.
        const auto writing = FileSystem::createFileExclusively(QDir(folder).filePath(inUse), &error);
        QVERIFY2(writing, qPrintable(error));

        TransferManager manager(home.config());
        const QStringList kept = folderContents(folder);
        // Of the partial names only the abandoned file is missing. The lists are compared as sets,
        // since the order is of no interest here.
        QCOMPARE(QSet<QString>(kept.cbegin(), kept.cend()),
                 (QSet<QString>{inUse, linked, folderNamed, ".env", "movie.mp4", "notes.quillora-partial"}));
        QCOMPARE(readFile(elsewhere.filePath(QStringLiteral("target"))), QByteArray("keep"));
        // These are movie.mp4 and notes.quillora-partial.
        QCOMPARE(manager.receivedFiles().size(), 2); // the hidden ones are not listed
    }

    // --- offers ---

    void offersAreListedAndGrouped()
    {
        ScriptedPair pair;
        QVERIFY(pair.connect());
        // Offers with gaps are still listed: a missing type is shown as plain binary data and the
        // impossible size of -5 as 0.
        ControlMessage bare = fileMessage(MessageType::fileOffer, QStringLiteral("T0"), QStringLiteral("x.dat"), -5);
        bare.mimeType.reset();
        pair.send(bare);
        QTRY_COMPARE(pair.alpha->incomingFileOffers().size(), 1);
        QCOMPARE(pair.alpha->incomingFileOffers().first().mimeType, QStringLiteral("application/octet-stream"));
        QCOMPARE(pair.alpha->incomingFileOffers().first().size, qint64(0));

        // A live photo is listed once both parts were offered.
        pair.send(livePart(MessageType::fileOffer, QStringLiteral("V"), QStringLiteral("4F2A-pairedVideo-IMG_1.mov"),
                           QStringLiteral("pairedVideo")));
        // Makes sure the video's offer has been handled. Without it the next check could pass
        // merely because the offer had not arrived yet.
        QVERIFY(handledUpToHere(pair));
        QCOMPARE(pair.alpha->incomingFileOffers().size(), 1);
        pair.send(livePart(MessageType::fileOffer, QStringLiteral("P"), QStringLiteral("4F2A-photo-IMG_1.heic"),
                           QStringLiteral("photo")));
        pair.send(livePart(MessageType::fileOffer, QStringLiteral("P"), QStringLiteral("4F2A-photo-IMG_1.heic"),
                           QStringLiteral("photo"))); // repeated: counted once
        QTRY_COMPARE(pair.alpha->incomingFileOffers().size(), 2);
        // Finds the group by its id, so that the test does not depend on where the list puts it.
        const IncomingFileOffer group = pair.alpha->incomingFileOffers().at(0).id == QLatin1String("GROUP-1")
                                            ? pair.alpha->incomingFileOffers().at(0)
                                            : pair.alpha->incomingFileOffers().at(1);
        // The parts stay in the order they were first offered, video before photo. The repeated
        // photo adds neither an id nor its size, so the total is 10 + 10 = 20.
        QCOMPARE(group.transferIds, (QStringList{"V", "P"}));
        QCOMPARE(group.size, qint64(20));
        QCOMPARE(group.mimeType, QStringLiteral("image/live-photo"));
        QCOMPARE(group.name, QStringLiteral("IMG_1 ") + localized(QStringLiteral("live_photo")));
        QVERIFY(group.isLivePhoto);

        // Accepting answers every part, in order.
        pair.alpha->acceptOffer(group);
        QTRY_COMPARE(typesOf(pair.peer.received, MessageType::fileAccept), (QStringList{"V", "P"}));
    }

    // The live flag alone does not make a group. With no group id there is nothing to wait for, so
    // the offer is listed at once under its own transfer id and keeps its own type.
    void liveFlagWithoutGroupIsAnOrdinaryOffer()
    {
        ScriptedPair pair;
        QVERIFY(pair.connect());
        ControlMessage offer = livePart(MessageType::fileOffer, QStringLiteral("T1"), QStringLiteral("a.heic"),
                                        QStringLiteral("photo"), 1);
        offer.groupId = QString();
        pair.send(offer);
        QTRY_COMPARE(pair.alpha->incomingFileOffers().size(), 1);
        QCOMPARE(pair.alpha->incomingFileOffers().first().id, QStringLiteral("T1"));
        QCOMPARE(pair.alpha->incomingFileOffers().first().mimeType, QStringLiteral("image/heic"));
        QVERIFY(!pair.alpha->incomingFileOffers().first().isLivePhoto);
    }

    void fileStartIsHonouredOnlyWhenAccepted()
    {
        ScriptedPair pair;
        QVERIFY(pair.connect());
        pair.send(fileMessage(MessageType::fileOffer, QStringLiteral("T1"), QStringLiteral("a.txt")));
        // The start arrives while the user has not yet answered, so it is passed over and the
        // offer simply stays in the list. A start that was never offered is treated the same way.
        pair.send(fileMessage(MessageType::fileStart, QStringLiteral("T1"), QStringLiteral("a.txt")));
        pair.send(fileMessage(MessageType::fileStart, QStringLiteral("NEVER-OFFERED"), QStringLiteral("b.txt")));
        pair.send(endMessage(QStringLiteral("T1")));
        QTRY_COMPARE(pair.alpha->incomingFileOffers().size(), 1);
        QVERIFY(handledUpToHere(pair));
        QVERIFY(pair.alpha->transfers().isEmpty());
        QCOMPARE(folderContents(pair.receiveFolder()), QStringList{});
        // An early start is ignored, not punished. File data for a transfer that is not being
        // received does close the connection, as badFileDataClosesTheConnection shows; with a size
        // of 0 no such data is sent here.
        QVERIFY(pair.peer.closeReasons.isEmpty());
    }

    void peerNamesCannotEscapeTheReceiveFolder_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("stored");
        QTest::newRow("parent path") << "../../../etc/evil.txt" << "evil.txt";
        QTest::newRow("absolute") << "/tmp/evil.txt" << "evil.txt";
        // The length of 9 is given so that the text does not stop at the NUL. The stored name
        // drops that character and keeps what follows it.
        QTest::newRow("NUL") << QString::fromUtf8("ev\0il.txt", 9) << "evil.txt";
        QTest::newRow("dot dot") << ".." << localized(QStringLiteral("received_file_name"));
        // 296 + 4 = 300 bytes are cut to 251 + 4 = 255, the longest name common file systems take.
        // The cut comes out of the base name, so the extension survives.
        QTest::newRow("300 bytes") << QString(296, QLatin1Char('n')) + ".txt" << QString(251, QLatin1Char('n')) + ".txt";
    }

    void peerNamesCannotEscapeTheReceiveFolder()
    {
        QFETCH(QString, offered);
        QFETCH(QString, stored);
        ScriptedPair pair;
        QVERIFY(pair.connect());
        pair.send(fileMessage(MessageType::fileOffer, QStringLiteral("T1"), offered, 3));
        QTRY_COMPARE(pair.alpha->incomingFileOffers().size(), 1);
        pair.alpha->acceptOffer(pair.alpha->incomingFileOffers().first());
        QTRY_COMPARE(typesOf(pair.peer.received, MessageType::fileAccept).size(), 1);
        // The start repeats the hostile name, so neither message gives the engine a clean one to
        // fall back on.
        pair.send(fileMessage(MessageType::fileStart, QStringLiteral("T1"), offered, 3));
        pair.sendData(QStringLiteral("T1"), "abc");
        pair.send(endMessage(QStringLiteral("T1")));
        QTRY_COMPARE(pair.alpha->receivedFiles().size(), 1);
        // Exactly one entry, under the cleaned name, so no subfolders were made from the path
        // either.
        QCOMPARE(folderContents(pair.receiveFolder()), QStringList{stored});
        QCOMPARE(readFile(pair.receiveFolder() + QLatin1Char('/') + stored), QByteArray("abc"));
    }

    // A receive folder deleted while a file arrives takes the file with it:
    // the record fails, it is not reported as received.
    void fileDeletedWhileArrivingFailsItsRecord_data() { addSmallAndBigFileRows(); }

    void fileDeletedWhileArrivingFailsItsRecord()
    {
        QFETCH(qint64, size);
        ScriptedPair pair;
        QVERIFY(pair.connect());
        QVERIFY(offerAccepted(pair, fileMessage(MessageType::fileOffer, QStringLiteral("T1"), QStringLiteral("a.txt"), size)));
        pair.send(fileMessage(MessageType::fileStart, QStringLiteral("T1"), QStringLiteral("a.txt"), size));
        const QByteArray content = randomBytes(size);
        // Three bytes are enough for the file to be under way: half of the small one, a first
        // sliver of the big one. The wait after it makes sure the folder is deleted during the
        // transfer and not before it.
        pair.sendData(QStringLiteral("T1"), content.first(3));
        QTRY_VERIFY(!pair.alpha->transfers().isEmpty() && pair.alpha->transfers().first().progress > 0);
        QVERIFY(QDir(pair.receiveFolder()).removeRecursively());
        // The peer knows nothing of the deletion and sends the rest and the end as usual.
        sendInChunks(pair, QStringLiteral("T1"), content.sliced(3));
        pair.send(endMessage(QStringLiteral("T1")));
        QTRY_VERIFY(pair.alpha->transfers().first().state.isFinal());
        QCOMPARE(pair.alpha->transfers().first().state,
                 TransferState::failed(localized(QStringLiteral("received_file_removed"))));
        QVERIFY(pair.alpha->receivedFiles().isEmpty());
    }

    // The folder is made again for the next file once the user deleted it.
    void receiveFolderDeletedBetweenFilesIsMadeAgain_data() { addSmallAndBigFileRows(); }

    void receiveFolderDeletedBetweenFilesIsMadeAgain()
    {
        QFETCH(qint64, size);
        ScriptedPair pair;
        QVERIFY(pair.connect());
        QVERIFY(QDir(pair.receiveFolder()).removeRecursively());
        QVERIFY(offerAccepted(pair, fileMessage(MessageType::fileOffer, QStringLiteral("T1"), QStringLiteral("a.txt"), size)));
        pair.send(fileMessage(MessageType::fileStart, QStringLiteral("T1"), QStringLiteral("a.txt"), size));
        // The folder is back once the start is handled, before any data has been sent.
        QTRY_VERIFY(QFileInfo(pair.receiveFolder()).isDir());
        const QByteArray content = randomBytes(size);
        sendInChunks(pair, QStringLiteral("T1"), content);
        pair.send(endMessage(QStringLiteral("T1")));
        QTRY_COMPARE(pair.alpha->receivedFiles().size(), 1);
        QCOMPARE(readFile(pair.receiveFolder() + QStringLiteral("/a.txt")), content);
    }

    void badFileDataClosesTheConnection_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("error");
        // The two bytes after the leading 02 give the length of the transfer id: 00 28 promises 40
        // bytes where only 30 follow, and 00 02 is followed by ff fe, which cannot occur in UTF-8.
        // The explicit sizes keep the zero bytes, at which a plain string literal would end.
        QTest::newRow("two bytes") << makeFrame(QByteArray("\x02\x00", 2))
                                   << localized(QStringLiteral("invalid_file_data_frame"));
        QTest::newRow("id shorter than said") << makeFrame(QByteArray("\x02\x00\x28", 3) + QByteArray(30, 'a'))
                                              << localized(QStringLiteral("invalid_file_transfer_id"));
        QTest::newRow("unknown transfer") << makeFileDataFrame(QStringLiteral("NOT-RECEIVING"), "data")
                                          << localized(QStringLiteral("incoming_transfer_not_found"));
        QTest::newRow("id not UTF-8") << makeFrame(QByteArray("\x02\x00\x02\xff\xfe", 5))
                                      << localized(QStringLiteral("incoming_transfer_not_found"));
    }

    void badFileDataClosesTheConnection()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, error);
        ScriptedPair pair;
        QVERIFY(pair.connect());
        // Goes out as raw bytes, because sendData would only build well-formed frames.
        pair.peer.sendBytes(pair.link, frame);
        QTRY_COMPARE(pair.peer.closeReasons.size(), 1);
        QCOMPARE(pair.alpha->lastError(), error);
    }

    // --- live photos ---

    // A live photo is one picture to the user: its parts share one row,
    // which completes once, showing the photo.
    void livePhotoIsOneRowThatCompletesWhenBothPartsArrived_data()
    {
        QTest::addColumn<bool>("photoFirst");
        QTest::newRow("photo first") << true;
        QTest::newRow("video first") << false;
    }

    void livePhotoIsOneRowThatCompletesWhenBothPartsArrived()
    {
        QFETCH(bool, photoFirst);
        ScriptedPair pair;
        QVERIFY(pair.connect());
        const QString photo = QStringLiteral("4F2A-photo-IMG_0042.heic");
        const QString video = QStringLiteral("4F2A-pairedVideo-IMG_0042.mov");
        pair.send(livePart(MessageType::fileOffer, QStringLiteral("P"), photo, QStringLiteral("photo")));
        pair.send(livePart(MessageType::fileOffer, QStringLiteral("V"), video, QStringLiteral("pairedVideo")));
        QTRY_COMPARE(pair.alpha->incomingFileOffers().size(), 1);
        pair.alpha->acceptOffer(pair.alpha->incomingFileOffers().first());
        QTRY_COMPARE(typesOf(pair.peer.received, MessageType::fileAccept).size(), 2);

        // Collects the state at each change, so the test can tell that the row completed once and
        // did not fail in between. The final state alone would not show that.
        QList<TransferStateKind> states;
        QObject::connect(pair.alpha.manager.get(), &TransferManager::transferChanged,
                         [&](const TransferRecord &record) { states.append(record.state.kind); });
        const auto sendPart = [&](const QString &id, const QString &name, const QString &part) {
            pair.send(livePart(MessageType::fileStart, id, name, part));
            pair.sendData(id, "0123456789");
            pair.send(endMessage(id));
        };
        if (photoFirst)
            sendPart(QStringLiteral("P"), photo, QStringLiteral("photo"));
        else
            sendPart(QStringLiteral("V"), video, QStringLiteral("pairedVideo"));
        // One of two parts arrived: half of the row, still transferring.
        QTRY_COMPARE(pair.alpha->transfers().size(), 1);
        // One of two equal parts is complete. The row must not complete with it, and its file is
        // not listed as received until the other part is there as well.
        QTRY_COMPARE(pair.alpha->transfers().first().progress, 0.5);
        QCOMPARE(pair.alpha->transfers().first().state, TransferState::transferring());
        QCOMPARE(pair.alpha->transfers().first().name, QStringLiteral("IMG_0042 ") + localized(QStringLiteral("live_photo")));
        QVERIFY(pair.alpha->receivedFiles().isEmpty());

        if (photoFirst)
            sendPart(QStringLiteral("V"), video, QStringLiteral("pairedVideo"));
        else
            sendPart(QStringLiteral("P"), photo, QStringLiteral("photo"));
        QTRY_COMPARE(pair.alpha->receivedFiles().size(), 2);
        // The newest file comes first, so this is the part that was sent last.
        QCOMPARE(pair.alpha->receivedFiles().at(0).name, photoFirst ? video : photo);
        QCOMPARE(pair.alpha->transfers().size(), 1);
        const TransferRecord row = pair.alpha->transfers().first();
        QCOMPARE(row.state, TransferState::completed());
        QCOMPARE(row.progress, 1.0);
        QCOMPARE(row.groupId, QStringLiteral("GROUP-1"));
        // The row opens the photo whichever part came last, so its location does not depend on the
        // order of arrival.
        QCOMPARE(row.locationURL, QUrl::fromLocalFile(QDir(pair.receiveFolder()).filePath(photo)));
        QCOMPARE(row.locationMimeType, QStringLiteral("image/heic"));
        QCOMPARE(states.count(TransferStateKind::completed), 1);
        QVERIFY(!states.contains(TransferStateKind::failed));

        // The stored history holds the one row, and it loads again.
        pair.alpha->flushTransferHistory();
        TransferManager reloaded(pair.alpha.home.config(QStringLiteral("Alpha")),
                                 std::make_unique<FakeDnssdService>(pair.network));
        QCOMPARE(reloaded.transfers().size(), 1);
        QCOMPARE(reloaded.transfers().first().state, TransferState::completed());
        QCOMPARE(reloaded.transfers().first().locationURL, row.locationURL);
    }

    // Parts that stream at the same time move the one row forward together.
    void interleavedLivePartsShareOneRow()
    {
        ScriptedPair pair;
        QVERIFY(pair.connect());
        const QString photo = QStringLiteral("4F2A-photo-IMG_9.heic");
        const QString video = QStringLiteral("4F2A-pairedVideo-IMG_9.mov");
        pair.send(livePart(MessageType::fileOffer, QStringLiteral("P"), photo, QStringLiteral("photo")));
        pair.send(livePart(MessageType::fileOffer, QStringLiteral("V"), video, QStringLiteral("pairedVideo")));
        QTRY_COMPARE(pair.alpha->incomingFileOffers().size(), 1);
        pair.alpha->acceptOffer(pair.alpha->incomingFileOffers().first());
        QTRY_COMPARE(typesOf(pair.peer.received, MessageType::fileAccept).size(), 2);
        QList<double> progress;
        QObject::connect(pair.alpha.manager.get(), &TransferManager::transferChanged,
                         [&](const TransferRecord &record) { progress.append(record.progress); });
        pair.send(livePart(MessageType::fileStart, QStringLiteral("V"), video, QStringLiteral("pairedVideo")));
        pair.send(livePart(MessageType::fileStart, QStringLiteral("P"), photo, QStringLiteral("photo")));
        // Of 20 bytes in both parts 5 have come, then 15, then all 20. The photo ends while the
        // video is half done, so a part's end alone must not complete the row.
        pair.sendData(QStringLiteral("V"), "01234");
        pair.sendData(QStringLiteral("P"), "0123456789");
        pair.send(endMessage(QStringLiteral("P")));
        pair.sendData(QStringLiteral("V"), "56789");
        pair.send(endMessage(QStringLiteral("V")));
        QTRY_COMPARE(pair.alpha->receivedFiles().size(), 2);
        QCOMPARE(pair.alpha->transfers().size(), 1);
        QCOMPARE(pair.alpha->transfers().first().state, TransferState::completed());
        // The row's progress may not fall back at any point, for example by returning to the share
        // of one part when the other one starts or ends.
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
    }

    void waitingLivePartIsDiscardedWithItsConnection()
    {
        ScriptedPair pair;
        QVERIFY(pair.connect());
        const QString photo = QStringLiteral("4F2A-photo-IMG_7.heic");
        // The count of 3 keeps the group open: it is listed only after three offers, and one
        // finished part does not make it whole.
        pair.send(livePart(MessageType::fileOffer, QStringLiteral("P"), photo, QStringLiteral("photo"), 3));
        pair.send(livePart(MessageType::fileOffer, QStringLiteral("V"), QStringLiteral("v.mov"), QStringLiteral("pairedVideo"), 3));
        pair.send(livePart(MessageType::fileOffer, QStringLiteral("X"), QStringLiteral("x.mov"), QStringLiteral("pairedVideo"), 3));
        QTRY_COMPARE(pair.alpha->incomingFileOffers().size(), 1);
        pair.alpha->acceptOffer(pair.alpha->incomingFileOffers().first());
        QTRY_COMPARE(typesOf(pair.peer.received, MessageType::fileAccept).size(), 3);
        pair.send(livePart(MessageType::fileStart, QStringLiteral("P"), photo, QStringLiteral("photo"), 3));
        pair.sendData(QStringLiteral("P"), "0123456789");
        pair.send(endMessage(QStringLiteral("P")));
        QTRY_COMPARE(pair.alpha->transfers().size(), 1);
        // One part of three has arrived.
        QTRY_COMPARE(pair.alpha->transfers().first().progress, 1.0 / 3.0);
        // The finished part is already on disk, held back until the rest of its group arrives.
        QCOMPARE(folderContents(pair.receiveFolder()).size(), 1);
        pair.peer.closeAll();
        QTRY_COMPARE(pair.alpha->transfers().first().state.kind, TransferStateKind::failed);
        // The part was whole in itself, but without the others it is no live photo, so it goes
        // when the connection does.
        QCOMPARE(folderContents(pair.receiveFolder()), QStringList{});
    }

    void namesLivePhotoGroups_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("expected");
        const QString suffix = QLatin1Char(' ') + localized(QStringLiteral("live_photo"));
        // The name is what follows the part's marker, without the extension:
        // 4F2A-photo-IMG_0042.heic gives IMG_0042. Without a marker the whole base name is used,
        // and with nothing left after it the localized words stand alone.
        QTest::newRow("photo marker") << "" << "4F2A-photo-IMG_0042.heic" << "photo" << "IMG_0042" + suffix;
        QTest::newRow("video marker") << "" << "4F2A-pairedVideo-IMG_0042.mov" << "pairedVideo" << "IMG_0042" + suffix;
        QTest::newRow("no marker") << "" << "clip.mov" << "pairedVideo" << "clip" + suffix;
        QTest::newRow("empty base") << "" << "4F2A-photo-.heic" << "photo" << localized(QStringLiteral("live_photo"));
        // A video does not replace a name the group already has, but the photo does. So the
        // photo's name wins in whichever order the two parts come.
        QTest::newRow("video keeps a name") << "Old" << "4F2A-pairedVideo-New.mov" << "pairedVideo" << "Old";
        QTest::newRow("photo renames") << "Old" << "4F2A-photo-New.heic" << "photo" << "New" + suffix;
        QTest::newRow("missing part keeps a name") << "Old" << "x.heic" << "" << "Old";
    }

    void namesLivePhotoGroups()
    {
        QFETCH(QString, current);
        QFETCH(QString, fileName);
        QFETCH(QString, part);
        QFETCH(QString, expected);
        // A table cell cannot be absent, so an empty one stands for no value.
        const auto currentName = current.isEmpty() ? std::nullopt : std::optional<QString>(current);
        const auto partName = part.isEmpty() ? std::nullopt : std::optional<QString>(part);
        QCOMPARE(TransferManager::livePhotoDisplayName(currentName, fileName, partName), expected);
    }

    // --- texts ---

    void textsTravelWithinTheLimit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sent");
        QTest::newRow("with blanks kept") << QStringLiteral("  hello \n") << true;
        // The family emoji is one character to the user but eight UTF-16 units, so this text is
        // 80000 units long and still within the limit. The limit therefore counts visible
        // characters and not the string's size.
        QTest::newRow("10000 emoji") << QStringLiteral("👨‍👩‍👧").repeated(10000) << true;
        QTest::newRow("10001 characters") << QString(10001, QLatin1Char('a')) << false;
    }

    void textsTravelWithinTheLimit()
    {
        QFETCH(QString, text);
        QFETCH(bool, sent);
        Pair pair;
        QVERIFY(pair.connect());
        QSignalSpy done(pair.alpha.manager.get(), &TransferManager::textSent);
        // sendText gives an id only if the text will go out. A text over the limit is turned down
        // here, with the reason in lastError, and nothing reaches the other side.
        const auto id = pair.alpha->sendText(text, QStringLiteral("Beta-2222"));
        QCOMPARE(id.has_value(), sent);
        if (!sent) {
            QCOMPARE(pair.alpha->lastError(), localizedFormat(QStringLiteral("text_length_limit_format"), qint64(10000)));
            return;
        }
        QTRY_COMPARE(pair.beta->incomingTextMessages().size(), 1);
        QCOMPARE(pair.beta->incomingTextMessages().first().text, text);
        // Both sides know the text under the same id, the one sendText returned.
        QCOMPARE(pair.beta->incomingTextMessages().first().id, *id);
        QCOMPARE(pair.beta->incomingTextMessages().first().peerName, QStringLiteral("Alpha"));
        QTRY_COMPARE(done.count(), 1);
        // The signal's second argument is empty for a text that went through.
        QCOMPARE(done.first().at(1).toString(), QString());
    }

    void blankOrUnaddressedTextsAreNotSent()
    {
        Pair pair;
        QVERIFY(pair.connect());
        // The no-break space and the line separator count as blank too, not just the ASCII ones. A
        // blank text is passed over without an error, while an unknown device, checked next, does
        // give one.
        QVERIFY(!pair.alpha->sendText(QStringLiteral(" \n\t\u00a0\u2028"), QStringLiteral("Beta-2222")));
        QVERIFY(pair.alpha->lastError().isEmpty());
        QVERIFY(!pair.alpha->sendText(QStringLiteral("hi"), QStringLiteral("Nobody-0000")));
        QCOMPARE(pair.alpha->lastError(), localized(QStringLiteral("no_connected_devices")));
    }

    void badReceivedTextsCloseTheConnection_data()
    {
        QTest::addColumn<QString>("text");
        // The sending side quietly drops a blank text, so one that arrives did not come from a
        // peer that keeps the rules.
        QTest::newRow("a newline") << QStringLiteral("\n");
        QTest::newRow("too long") << QString(10001, QLatin1Char('x'));
    }

    void badReceivedTextsCloseTheConnection()
    {
        QFETCH(QString, text);
        ScriptedPair pair;
        QVERIFY(pair.connect());
        ControlMessage message;
        message.type = MessageType::textMessage;
        message.messageId = QStringLiteral("M1");
        message.text = text;
        pair.send(message);
        QTRY_COMPARE(pair.peer.closeReasons.size(), 1);
        // Blank and overlong texts end in the same error, and neither is listed, not even
        // shortened.
        QCOMPARE(pair.alpha->lastError(), localized(QStringLiteral("text_message_incomplete")));
        QVERIFY(pair.alpha->incomingTextMessages().isEmpty());
    }

    void repeatedTextIdsAreAllListed()
    {
        ScriptedPair pair;
        QVERIFY(pair.connect());
        ControlMessage message;
        message.type = MessageType::textMessage;
        message.messageId = QStringLiteral("M1");
        message.text = QStringLiteral("same");
        // The peer picks the message ids and may repeat one. Both messages are kept, so an id does
        // not identify a single entry in the list.
        pair.send(message);
        pair.send(message);
        QTRY_COMPARE(pair.alpha->incomingTextMessages().size(), 2);
    }
};

QTEST_GUILESS_MAIN(FileTransfersTest)
#include "tst_filetransfers.moc"
