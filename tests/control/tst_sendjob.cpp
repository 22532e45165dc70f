/*
 * Runs SendJob against TransferManager engines in one process and judges it by its SendOutcome and
 * by what the receiving engine ends up with. A test builds a FakeDnssdNetwork, puts one or two
 * Machines on it, starts their managers and then the job, whose progress arrives as signals
 * through the event loop. The tests differ in who answers the offers: OfferAutoAccept, a handler
 * in the test, or explicit calls between waits. Handlers and spies are connected before the job
 * starts so that no early signal is missed, and the job is declared after the engine it refers to
 * so that it is destroyed first.
 */
#include "EngineMachine.h"
#include "EventLoopDrain.h"
#include "control/OfferAutoAccept.h"
#include "control/SendJob.h"
#include "engine/TransferManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

// Runs the job to its end in a nested event loop. wait() counts signals from the moment it is
// called, so `finished` has to come from the event loop, not from within start(). A timeout gives
// exit code -1 with a message, which makes the caller's check fail with a readable reason.
SendOutcome run(SendJob &job)
{
    QSignalSpy finished(&job, &SendJob::finished);
    job.start();
    if (!finished.wait(20000))
        return {-1, {QStringLiteral("job did not finish")}};
    return finished.first().first().value<SendOutcome>();
}

// Files of these names in the folder, each holding the bytes; their paths.
QStringList writeFiles(const QTemporaryDir &folder, const QStringList &names, const QByteArray &bytes)
{
    QStringList paths;
    for (const QString &name : names) {
        QFile file(folder.filePath(name));
        // On failure the list comes back empty, so callers compare its size with the number of
        // names before using it. The file is closed, and its buffer written out, when it leaves
        // scope at the end of each round.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        paths.append(file.fileName());
    }
    return paths;
}

} // namespace

// A send job on one engine of a fake network on loopback, the other engine
// accepting everything.
class SendJobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds this slot by its name and calls it after each test function and each data row,
    // when the locals of that run are already gone.
    void cleanup() { quillora::test::drainPostedEvents(); }

    void noDeviceWithinTheWaitGivesNoPeer_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("error");
        QTest::newRow("anyone") << QString() << "no connected device found within 0.3 s";
        QTest::newRow("named") << "Ghost" << "no connected device \"Ghost\" found within 0.3 s";
    }

    void noDeviceWithinTheWaitGivesNoPeer()
    {
        QFETCH(QString, to);
        FakeDnssdNetwork network;
        Machine alone(network, QStringLiteral("Alone"), QStringLiteral("0001"));
        alone.manager->start();
        ControlProtocol::SendRequest request;
        request.text = QStringLiteral("hello");
        // `to` stays unset for the "anyone" row: no name and an empty name are different requests.
        if (!to.isEmpty())
            request.to = to;
        // The same 0.3 appears in the expected messages, so the two must change together.
        request.waitSeconds = 0.3;
        SendJob job(*alone.manager, request, {});
        const SendOutcome outcome = run(job);
        QCOMPARE(outcome.exitCode, SendOutcome::noPeer);
        // value(0) gives an empty string if there are no errors, so the comparison fails normally
        // instead of reading past the end.
        QTEST(outcome.errors.value(0), "error");
    }

    void filesArriveAndTextGoesOut()
    {
        FakeDnssdNetwork network;
        Machine sender(network, QStringLiteral("Sender"), QStringLiteral("0001"));
        Machine receiver(network, QStringLiteral("Receiver"), QStringLiteral("0002"));
        OfferAutoAccept accept(*receiver.manager, OfferAutoAccept::From::anyDevice);
        sender.manager->start();
        receiver.manager->start();

        QTemporaryDir source;
        QStringList files;
        // An empty file, a single byte, and one byte more than 64 KiB (65537 = 65536 + 1). Each
        // file closes at the end of its round, so its bytes are on disk before the job reads them.
        for (const auto &[name, size] : {std::pair{"empty", 0}, std::pair{"one", 1}, std::pair{"frame", 65537}}) {
            QFile file(source.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(size, 'q'));
            files.append(file.fileName());
        }
        ControlProtocol::SendRequest request;
        request.files = files;
        request.text = QStringLiteral("hi there");
        request.to = QStringLiteral("Receiver");
        request.waitSeconds = 10;
        SendJob::Options options;
        options.window = 2; // more files than the window
        SendJob job(*sender.manager, request, options);
        QList<TransferUpdate> finals;
        connect(&job, &SendJob::transferChanged, this, [&](const TransferUpdate &update) {
            // The signal also reports progress, so just final states are collected. Expecting
            // exactly three of them means an end reported twice would fail as well.
            if (update.state.isFinal())
                finals.append(update);
        });
        const SendOutcome outcome = run(job);
        QVERIFY2(outcome.exitCode == SendOutcome::succeeded, qPrintable(outcome.errors.join(QLatin1Char('\n'))));
        QCOMPARE(finals.size(), 3);
        for (const TransferUpdate &update : std::as_const(finals))
            QCOMPARE(update.state.kind, TransferStateKind::completed);
        // The job's end is the sender's view; the receiver may still be busy, so its folder and
        // messages are polled.
        QTRY_COMPARE(QDir(receiver.home.receiveFolder()).entryList(QDir::Files).size(), 3);
        QTRY_COMPARE(receiver.manager->incomingTextMessages().size(), 1);
        QCOMPARE(receiver.manager->incomingTextMessages().first().text, QStringLiteral("hi there"));
    }

    // The engine lists only its newest records: one file whose offer waits
    // while many newer ones come and go leaves the list, and its end must
    // still reach the job.
    void aTransferPushedOffTheListStillReportsItsEnd()
    {
        FakeDnssdNetwork network;
        Machine sender(network, QStringLiteral("Sender"), QStringLiteral("0001"));
        Machine receiver(network, QStringLiteral("Receiver"), QStringLiteral("0002"));
        const QString held = QStringLiteral("held.txt");
        std::optional<IncomingFileOffer> heldOffer;
        // Answers are queued so that the manager isn't called back in the middle of its own
        // signal. The offer is captured by value, since the reference needn't be valid once the
        // queued call runs.
        connect(receiver.manager.get(), &TransferManager::offerAdded, this, [&](const IncomingFileOffer &offer) {
            if (offer.name == held)
                heldOffer = offer;
            else
                QMetaObject::invokeMethod(this, [&, offer] { receiver.manager->acceptOffer(offer); }, Qt::QueuedConnection);
        });
        sender.manager->start();
        receiver.manager->start();

        QTemporaryDir source;
        // Five more files than the engine keeps records for. The held file goes first in the list,
        // so its record is among the oldest and is pushed out by the later ones.
        const int others = TransferManager::transferHistoryLimit + 5;
        QStringList names{held};
        for (int index = 0; index < others; ++index)
            names.append(QStringLiteral("f%1.txt").arg(index));
        ControlProtocol::SendRequest request;
        request.files = writeFiles(source, names, "x");
        QCOMPARE(request.files.size(), others + 1);
        request.to = QStringLiteral("Receiver");
        request.waitSeconds = 10;
        SendJob::Options options;
        options.window = 4;
        SendJob job(*sender.manager, request, options);
        int completed = 0;
        connect(&job, &SendJob::transferChanged, this, [&](const TransferUpdate &update) {
            if (update.state.kind != TransferStateKind::completed)
                return;
            // Everything else is through: the held file's record is long gone.
            if (++completed == others && heldOffer) {
                const QList<TransferRecord> &listed = sender.manager->transfers();
                // A failing QVERIFY returns from this lambda, not from the test. The held offer
                // then stays unanswered and run() ends by its timeout.
                QVERIFY(std::none_of(listed.cbegin(), listed.cend(),
                                     [&](const TransferRecord &record) { return record.name == held; }));
                QMetaObject::invokeMethod(this, [&] { receiver.manager->acceptOffer(*heldOffer); }, Qt::QueuedConnection);
            }
        });
        const SendOutcome outcome = run(job);
        QVERIFY2(outcome.exitCode == SendOutcome::succeeded, qPrintable(outcome.errors.join(QLatin1Char('\n'))));
        // The extra one is the held file: its end reached the job although the engine no longer
        // listed it.
        QCOMPARE(completed, others + 1);
        QVERIFY(QFile::exists(QDir(receiver.home.receiveFolder()).filePath(held)));
    }

    // A device whose user answers sees the drop whole, as one question, and
    // the rest of a drop larger than that once the first part is through;
    // it is never asked per window or per file.
    void aDeviceThatAsksSeesTheDropAsOneQuestion()
    {
        FakeDnssdNetwork network;
        Machine sender(network, QStringLiteral("Sender"), QStringLiteral("0001"));
        Machine receiver(network, QStringLiteral("Receiver"), QStringLiteral("0002"));
        sender.manager->start();
        receiver.manager->start();

        QTemporaryDir source;
        QStringList names;
        for (int index = 0; index < 40; ++index)
            names.append(QStringLiteral("f%1.jpg").arg(index));
        ControlProtocol::SendRequest request;
        request.files = writeFiles(source, names, "photo");
        QCOMPARE(request.files.size(), 40);
        request.to = QStringLiteral("Receiver");
        request.waitSeconds = 10;
        SendJob::Options options;
        options.window = 4;
        // With 40 files the first question covers 30 and the second the remaining 10. A job that
        // offered by the window of 4 would show up below as a smaller list or as more batch ids.
        options.askingWindow = 30;
        options.answerPause = 100ms;
        SendJob job(*sender.manager, request, options);
        // run() doesn't fit here, as it blocks until the end and the test has to answer twice in
        // between.
        QSignalSpy finished(&job, &SendJob::finished);
        job.start();

        // Collects the distinct batch ids among the open offers; a size of 1 means the user sees a
        // single question.
        const auto batches = [&] {
            QSet<QString> ids;
            for (const IncomingFileOffer &offer : receiver.manager->incomingFileOffers())
                ids.insert(offer.batchId);
            return ids;
        };
        QTRY_COMPARE(receiver.manager->incomingFileOffers().size(), 30);
        QCOMPARE(batches().size(), 1);
        receiver.manager->acceptOfferBatch(*batches().cbegin());
        QTRY_COMPARE(QDir(receiver.home.receiveFolder()).entryList(QDir::Files).size(), 30);
        // The remaining ten must arrive without another call on the job, as a consequence of the
        // first batch being done. They may share a new batch id, which is why it is read again
        // before accepting.
        QTRY_COMPARE(receiver.manager->incomingFileOffers().size(), 10);
        QCOMPARE(batches().size(), 1);
        receiver.manager->acceptOfferBatch(*batches().cbegin());
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().first().value<SendOutcome>().exitCode, SendOutcome::succeeded);
        QCOMPARE(QDir(receiver.home.receiveFolder()).entryList(QDir::Files).size(), 40);
    }

    void rejectionAndTooLongTextFail()
    {
        FakeDnssdNetwork network;
        Machine sender(network, QStringLiteral("Sender"), QStringLiteral("0001"));
        Machine receiver(network, QStringLiteral("Receiver"), QStringLiteral("0002"));
        // The signal doesn't say which offer is new, so the whole list is walked. Rejections are
        // queued and work on a copy, because rejecting changes the list being iterated.
        connect(receiver.manager.get(), &TransferManager::incomingFileOffersChanged, this, [&] {
            for (const IncomingFileOffer &offer : receiver.manager->incomingFileOffers())
                QMetaObject::invokeMethod(this, [&, offer] { receiver.manager->rejectOffer(offer); }, Qt::QueuedConnection);
        });
        sender.manager->start();
        receiver.manager->start();

        QTemporaryDir source;
        QFile file(source.filePath(QStringLiteral("declined.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("no thanks");
        // The file object stays in scope during the job, so it is closed by hand to get its
        // buffered bytes to disk.
        file.close();
        ControlProtocol::SendRequest request;
        request.files = {file.fileName()};
        // One character over the limit, so the text is refused for its length while the file is
        // still offered.
        request.text = QString(TransferManager::textLengthLimit + 1, QLatin1Char('x'));
        request.waitSeconds = 10;
        SendJob job(*sender.manager, request, {});
        const SendOutcome outcome = run(job);
        QCOMPARE(outcome.exitCode, SendOutcome::failed);
        // One error per failed item: neither failure hides the other. The filters then tell them
        // apart, by the limit named in the text's error and by the file and device named in the
        // other. No device was requested, so "Receiver" is the one the job found.
        QCOMPARE(outcome.errors.size(), 2);
        QVERIFY2(outcome.errors.filter(QStringLiteral("10000")).size() == 1, qPrintable(outcome.errors.join('\n')));
        QVERIFY2(outcome.errors.filter(QStringLiteral("declined.txt to Receiver")).size() == 1,
                 qPrintable(outcome.errors.join('\n')));
    }
};

QTEST_GUILESS_MAIN(SendJobTest)
#include "tst_sendjob.moc"
