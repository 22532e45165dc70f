/*
 * Runs an outgoing frame queue on one end of a socketpair while the test reads, ignores or closes
 * the other end. A send is a coroutine: startSend() sets it going and returns a shared outcome
 * that is filled in when the send finishes. Tests open the pair, start the queue on its
 * descriptor, and then wait with qWait() or the QTRY macros, which keep the event loop running. A
 * failure is seen from two sides, once through the handler given to start() and once as the error
 * of the pending send.
 */
#include "protocol/Frame.h"
#include "protocol/OutgoingFrameQueue.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>

using namespace quillora;

namespace {

// An upper bound for waits that normally end much sooner; the QTRY macros return as soon as their
// condition holds.
constexpr int waitMs = 10000;

struct SendOutcome
{
    bool done = false;
    // Empty after a successful send. Read it once `done` is true, since before that it is empty as
    // well.
    SendResult error;
};

// Both parameters are taken by value, so they live in the coroutine's frame and stay valid after
// startSend() has returned. Sharing the outcome also lets a send that finishes late write to live
// memory.
QCoro::Task<> record(QCoro::Task<SendResult> sending, std::shared_ptr<SendOutcome> outcome)
{
    outcome->error = co_await std::move(sending);
    // Set last, so that whoever sees `done` also sees the final error.
    outcome->done = true;
}

std::shared_ptr<SendOutcome> startSend(OutgoingFrameQueue &queue, const QByteArray &frame)
{
    auto outcome = std::make_shared<SendOutcome>();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    record(queue.send(frame), outcome);
    return outcome;
}

std::shared_ptr<SendOutcome> startSend(OutgoingFrameQueue &queue, const QByteArray &frameStart, const FileSpan &span)
{
    auto outcome = std::make_shared<SendOutcome>();
    record(queue.send(frameStart, span), outcome);
    return outcome;
}

// Bytes that differ from their neighbours, so a lost or doubled piece shows.
QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Fills the whole array, which starts out uninitialized. Adding i / 251 keeps the pattern from
    // repeating every 256 bytes: with seed 0, byte 0 is 0 and byte 256 is (1792 + 1) & 0xff = 1.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251 + seed) & 0xff);
    return bytes;
}

// A queue writing into one end of a socketpair with a small send buffer, so
// that large frames go out in many partial writes; the test reads the other.
struct SocketPair
{
    // -1 marks an end that is not open, and the destructor skips it. A test that closes an end
    // itself must put -1 back, or the number would be closed twice.
    int ends[2] = {-1, -1};
    // Held by pointer so that it can be destroyed on its own, ahead of the sockets.
    std::unique_ptr<OutgoingFrameQueue> queue = std::make_unique<OutgoingFrameQueue>();
    QList<OutgoingFrameQueue::Failure> failures;

    bool open()
    {
        // SOCK_NONBLOCK applies to both ends: a full socket cannot block the single test thread,
        // and read() below can poll.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends) != 0)
            return false;
        const int small = 16 * 1024;
        ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        return true;
    }
    void start()
    {
        // The handler keeps `this`, so a SocketPair must stay where it is once started.
        queue->start(ends[0], [this](const OutgoingFrameQueue::Failure &failure) { failures.append(failure); });
    }
    ~SocketPair()
    {
        queue.reset(); // before its descriptor closes
        for (const int end : ends) {
            if (end >= 0)
                ::close(end);
        }
    }

    // Reads from the far end, a little at a time, until `count` bytes came
    // or the time is up.
    QByteArray read(qsizetype count)
    {
        QByteArray bytes;
        QDeadlineTimer deadline(waitMs);
        while (bytes.size() < count && !deadline.hasExpired()) {
            char chunk[8192];
            // Takes whatever is there, up to 8192 bytes, so the result can be longer than `count`;
            // comparing sizes then reveals surplus bytes. After a timeout the result is shorter.
            const ssize_t got = ::read(ends[1], chunk, sizeof chunk);
            // An empty socket gives -1 and a closed one 0. Both end up in qWait(), which runs the
            // event loop and so gives the queue a chance to write more.
            if (got > 0)
                bytes.append(chunk, got);
            else
                QTest::qWait(1);
        }
        return bytes;
    }
};

} // namespace

class OutgoingFrameQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void framesArriveWholeInOrderThroughPartialWrites();
    void framesWaitForStart();
    void peerThatStopsReadingStallsTheQueue();
    void closedPeerFailsWithoutSigpipe_data();
    void closedPeerFailsWithoutSigpipe();
    void fileShorterThanItsSpanFails();
    void sendsFailWithTheCloseError();
    void pendingSendsAreReleasedWhenTheQueueIsDestroyed();
};

void OutgoingFrameQueueTest::framesArriveWholeInOrderThroughPartialWrites()
{
    SocketPair pair;
    QVERIFY(pair.open());
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("pattern.bin")));
    const QByteArray fileBytes = pattern(3 * 1024 * 1024 + 17, 3);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(fileBytes) == fileBytes.size());
    // Closing flushes the buffered bytes, so the second QFile opened on this path finds the whole
    // file.
    file.close();
    auto readable = std::make_shared<QFile>(file.fileName());
    QVERIFY(readable->open(QIODevice::ReadOnly | QIODevice::Unbuffered));

    // Small and large frames, two of them ending in file bytes.
    const QByteArray first = makeFrame(pattern(100, 1));
    const QByteArray second = makeFrame(pattern(2 * 1024 * 1024, 2));
    // The start already announces 1 MiB of file bytes, so the span sent with it has to supply
    // exactly that many.
    const QByteArray third = makeFileDataFrameStart(QStringLiteral("t"), 1024 * 1024);
    const QByteArray fourth = makeFrame(pattern(10, 4));
    // Covers the remainder, 2 MiB + 17 bytes, from the offset where the third frame's span ends.
    const QByteArray fifth = makeFileDataFrameStart(QStringLiteral("t"), fileBytes.size() - 1024 * 1024);
    pair.start();
    // A braced list is evaluated from left to right, so the sends are issued in this order, none
    // waiting for the one before.
    QList<std::shared_ptr<SendOutcome>> outcomes{
        startSend(*pair.queue, first), startSend(*pair.queue, second),
        startSend(*pair.queue, third, FileSpan{readable, 0, 1024 * 1024}), startSend(*pair.queue, fourth),
        startSend(*pair.queue, fifth, FileSpan{readable, 1024 * 1024, fileBytes.size() - 1024 * 1024})};
    const QByteArray expected = first + second + third + fileBytes.first(1024 * 1024) + fourth + fifth
                              + fileBytes.sliced(1024 * 1024);

    const QByteArray received = pair.read(expected.size());
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
    // The last bytes can be read before the sending coroutine has resumed, so completion is
    // awaited separately.
    for (const auto &outcome : outcomes) {
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, waitMs);
        QVERIFY(!outcome->error);
    }
    QCOMPARE(pair.queue->bytesPending(), 0);
    QVERIFY(pair.failures.isEmpty());
}

void OutgoingFrameQueueTest::framesWaitForStart()
{
    SocketPair pair;
    QVERIFY(pair.open());
    const QByteArray frame = makeFrame(pattern(50, 5));
    const auto outcome = startSend(*pair.queue, frame);
    // Gives the event loop time in which a queue that did not wait would write.
    QTest::qWait(50);
    QVERIFY(!outcome->done);
    char byte;
    QCOMPARE(::read(pair.ends[1], &byte, 1), -1); // nothing was written

    pair.start();
    QCOMPARE(pair.read(frame.size()), frame);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, waitMs);
    QVERIFY(!outcome->error);
}

void OutgoingFrameQueueTest::peerThatStopsReadingStallsTheQueue()
{
    SocketPair pair;
    QVERIFY(pair.open());
    // Far below waitMs, so the stall is reported well before the test gives up.
    pair.queue->setStallTimeout(std::chrono::milliseconds(300));
    pair.start();
    // Far more than both socket buffers hold.
    const auto outcome = startSend(*pair.queue, makeFrame(pattern(4 * 1024 * 1024, 6)));
    QTRY_COMPARE_WITH_TIMEOUT(pair.failures.size(), 1, waitMs);
    QCOMPARE(pair.failures.first().kind, OutgoingFrameQueue::Failure::Kind::Stalled);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, waitMs);
    QVERIFY(outcome->error);
    // The handler and the waiting send must give the same text.
    QCOMPARE(outcome->error->message, pair.failures.first().reason);
    QVERIFY(pair.queue->isClosed());
}

void OutgoingFrameQueueTest::closedPeerFailsWithoutSigpipe_data()
{
    QTest::addColumn<bool>("fileBytes"); // sendfile() has no MSG_NOSIGNAL
    QTest::newRow("bytes in memory") << false;
    QTest::newRow("bytes from a file") << true;
}

// SIGPIPE ends the process by default, so getting as far as the checks is already part of the
// result.
void OutgoingFrameQueueTest::closedPeerFailsWithoutSigpipe()
{
    QFETCH(bool, fileBytes);
    SocketPair pair;
    QVERIFY(pair.open());
    QTemporaryDir dir;
    auto file = std::make_shared<QFile>(dir.filePath(QStringLiteral("f.bin")));
    QVERIFY(file->open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    QVERIFY(file->write(pattern(1024 * 1024, 7)) == 1024 * 1024);

    // The queue starts on a connected pair and the far end goes away before the first send, so the
    // write itself meets the closed peer. std::exchange leaves -1 behind for the destructor.
    pair.start();
    ::close(std::exchange(pair.ends[1], -1));
    const auto outcome = fileBytes ? startSend(*pair.queue, makeFileDataFrameStart(QStringLiteral("t"), 1024 * 1024),
                                               FileSpan{file, 0, 1024 * 1024})
                                   : startSend(*pair.queue, makeFrame(pattern(1024 * 1024, 7)));
    QTRY_COMPARE_WITH_TIMEOUT(pair.failures.size(), 1, waitMs);
    QCOMPARE(pair.failures.first().kind, OutgoingFrameQueue::Failure::Kind::PeerClosed);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, waitMs);
    QVERIFY(outcome->error);
    // Later sends fail at once, and nothing is reported again.
    const auto later = startSend(*pair.queue, makeFrame("x"));
    QTRY_VERIFY_WITH_TIMEOUT(later->done, waitMs);
    QVERIFY(later->error);
    QCOMPARE(pair.failures.size(), 1);
}

void OutgoingFrameQueueTest::fileShorterThanItsSpanFails()
{
    SocketPair pair;
    QVERIFY(pair.open());
    QTemporaryDir dir;
    auto file = std::make_shared<QFile>(dir.filePath(QStringLiteral("short.bin")));
    QVERIFY(file->open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    QVERIFY(file->write(pattern(1000, 8)) == 1000);

    pair.start();
    // Announces 5000 file bytes although the file has 1000, as if it had been cut short after the
    // frame was planned.
    const QByteArray start = makeFileDataFrameStart(QStringLiteral("t"), 5000);
    const auto outcome = startSend(*pair.queue, start, FileSpan{file, 0, 5000});
    QTRY_COMPARE_WITH_TIMEOUT(pair.failures.size(), 1, waitMs);
    QCOMPARE(pair.failures.first().kind, OutgoingFrameQueue::Failure::Kind::FileEnded);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, waitMs);
    QVERIFY(outcome->error);
    // The bytes are still readable after the failure, because the pair and not the queue closes
    // the descriptor. The start is 4 + 3 + 1 = 8 bytes, so 1008 are expected.
    QCOMPARE(pair.read(start.size() + 1000).size(), start.size() + 1000); // what the file had went out
}

// The owner closes the queue from its failure handler with the error that
// its sends should report.
void OutgoingFrameQueueTest::sendsFailWithTheCloseError()
{
    SocketPair pair;
    QVERIFY(pair.open());
    const SendError closing{SendError::Kind::Network, QStringLiteral("peer left")};
    // Started directly instead of through pair.start(), because this handler also closes the
    // queue. close() thus runs while the queue is still reporting its failure, and has to cope
    // with that.
    pair.queue->start(pair.ends[0], [&pair, closing](const OutgoingFrameQueue::Failure &failure) {
        pair.failures.append(failure);
        pair.queue->close(closing);
    });
    ::close(std::exchange(pair.ends[1], -1));
    const auto outcome = startSend(*pair.queue, makeFrame(pattern(1024 * 1024, 9)));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, waitMs);
    QVERIFY(outcome->error);
    // The error given to close() reaches the send, not the reason that the queue itself reported.
    QCOMPARE(outcome->error->message, closing.message);
}

void OutgoingFrameQueueTest::pendingSendsAreReleasedWhenTheQueueIsDestroyed()
{
    SocketPair pair;
    QVERIFY(pair.open());
    pair.start();
    const auto outcome = startSend(*pair.queue, makeFrame(pattern(4 * 1024 * 1024, 10)));
    QTest::qWait(50); // part of it is out, the rest waits for the socket
    QVERIFY(!outcome->done);
    // The send is still suspended here. Its coroutine must be resumed with an error even though
    // the queue is gone, or whoever awaits it would hang.
    pair.queue.reset();
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, waitMs);
    QVERIFY(outcome->error);
    QCOMPARE(outcome->error->kind, SendError::Kind::Released);
    // Destruction is the owner's own act, so the handler is not called for it.
    QVERIFY(pair.failures.isEmpty());
}

// Creates a QCoreApplication, whose event loop the waits above depend on, without needing a
// display.
QTEST_GUILESS_MAIN(OutgoingFrameQueueTest)
#include "tst_outgoingframequeue.moc"
