#include "protocol/Frame.h"
#include "protocol/ReceiveBudget.h"
#include "strings/LocalizedStrings.h"
#include "protocol/SendError.h"
#include "protocol/TCPPeerConnection.h"

#include "LoopbackSockets.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>

using namespace quillora;

namespace {

constexpr int waitMs = 10000;

// What a connection reported to its owner, in order.
struct Events
{
    int readyCount = 0;
    QList<QByteArray> frames;
    QList<int> runLengths; // payloads per frame callback
    QStringList closedReasons;
    QStringList log;
};

void startRecording(TCPPeerConnection &connection, Events &events)
{
    connection.start(
        [&events] {
            ++events.readyCount;
            events.log.append(QStringLiteral("ready"));
        },
        [&events](std::span<const QByteArrayView> payloads) {
            events.runLengths.append(int(payloads.size()));
            for (const QByteArrayView payload : payloads) {
                events.frames.append(payload.toByteArray());
                events.log.append(QStringLiteral("frame"));
            }
        },
        [&events](const QString &reason) {
            events.closedReasons.append(reason);
            events.log.append(QStringLiteral("closed"));
        });
}

struct SendOutcome
{
    bool done = false;
    SendResult error;
};

QCoro::Task<> sendAndRecord(TCPPeerConnection *connection, QByteArray frame, std::shared_ptr<SendOutcome> result)
{
    QCoro::Task<SendResult> sending = connection->send(std::move(frame));
    result->error = co_await std::move(sending);
    result->done = true;
}

std::shared_ptr<SendOutcome> startSend(TCPPeerConnection &connection, const QByteArray &frame)
{
    auto result = std::make_shared<SendOutcome>();
    sendAndRecord(&connection, frame, result);
    return result;
}

QCoro::Task<> sendFileBytesAndRecord(TCPPeerConnection *connection, QByteArray frameStart, FileSpan fileBytes,
                                     std::shared_ptr<SendOutcome> result)
{
    QCoro::Task<SendResult> sending = connection->send(std::move(frameStart), std::move(fileBytes));
    result->error = co_await std::move(sending);
    result->done = true;
}

// Sends a frame whose payload is `head` followed by the file's bytes.
std::shared_ptr<SendOutcome> startSendWithFileBytes(TCPPeerConnection &connection, const QByteArray &head,
                                                   const FileSpan &fileBytes)
{
    QByteArray frameStart = makeFrame(head);
    qToBigEndian(quint32(head.size() + fileBytes.length), frameStart.data());
    auto result = std::make_shared<SendOutcome>();
    sendFileBytesAndRecord(&connection, frameStart, fileBytes, result);
    return result;
}

// A file of `size` bytes that differ from their neighbours, opened for reading.
using Spans = QList<QPair<qint64, qint64>>; // file offsets and lengths

std::shared_ptr<QFile> patternFile(QTemporaryDir &dir, qint64 size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    auto file = std::make_shared<QFile>(dir.filePath(QStringLiteral("pattern.bin")));
    if (!file->open(QIODevice::WriteOnly) || file->write(bytes) != size)
        return nullptr;
    file->close();
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return nullptr;
    return file;
}

QByteArray controlPayload(int index)
{
    return QByteArray("\x01{\"n\":") + QByteArray::number(index) + '}';
}

// A plain socket on one side and a TCPPeerConnection on the accepted side,
// so the test controls every byte the connection receives.
struct AcceptedConnection
{
    test::LoopbackSockets sockets;
    QTcpSocket &peer = sockets.peer;
    Events events;
    std::unique_ptr<TCPPeerConnection> connection;

    bool open()
    {
        QTcpSocket *accepted = sockets.connect(waitMs);
        if (!accepted)
            return false;
        connection = std::make_unique<TCPPeerConnection>(QStringLiteral("incoming-test"), accepted);
        startRecording(*connection, events);
        return QTest::qWaitFor([this] { return events.readyCount == 1; }, waitMs);
    }

    void write(const QByteArray &bytes) { sockets.write(bytes); }
};

// Two TCPPeerConnections on loopback, one outgoing and one accepted.
struct ConnectedPair
{
    QTcpServer server;
    Events outgoingEvents;
    Events incomingEvents;
    std::unique_ptr<TCPPeerConnection> outgoing;
    std::unique_ptr<TCPPeerConnection> incoming;

    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        PeerEndpoint endpoint;
        endpoint.addresses = {QHostAddress(QHostAddress::LocalHost)};
        endpoint.port = server.serverPort();
        outgoing = std::make_unique<TCPPeerConnection>(QStringLiteral("peer"), endpoint);
        startRecording(*outgoing, outgoingEvents);
        if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, waitMs))
            return false;
        incoming = std::make_unique<TCPPeerConnection>(QStringLiteral("incoming-1"), server.nextPendingConnection());
        startRecording(*incoming, incomingEvents);
        return QTest::qWaitFor(
            [this] { return outgoingEvents.readyCount == 1 && incomingEvents.readyCount == 1; }, waitMs);
    }
};

// A listening socket that never accepts nor reads, with a tiny receive
// buffer: whatever is sent to it piles up on the sender's side.
struct SilentListener
{
    int fd = -1;
    quint16 port = 0;

    bool open(const char *address, quint16 wantedPort = 0, int backlog = 1)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(wantedPort);
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0)
            return false;
        socklen_t length = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
        port = ntohs(addr.sin_port);
        return true;
    }

    ~SilentListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

quint16 closedLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort(); // closed again when server goes
}

} // namespace

class TCPPeerConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void receiveBudgetLetsTheLargestFinish();
    void incomingBytes_data();
    void incomingBytes();
    void largestFrameIsAcceptedAndWaits();
    void frameSplitIntoSingleByteReads();
    void fileDataOfOneTransferArrivesAsOneRun_data();
    void fileDataOfOneTransferArrivesAsOneRun();

    void readyIsReportedFromTheEventLoop_data();
    void readyIsReportedFromTheEventLoop();
    void cancelReportsEmptyReasonOnce_data();
    void cancelReportsEmptyReasonOnce();
    void ownerMayDestroyConnectionInCallback_data();
    void ownerMayDestroyConnectionInCallback();

    void sendsArriveInOrderAndComplete();
    void oversizedFrameIsNotSent();
    void fileBytesArriveByteExact_data();
    void fileBytesArriveByteExact();
    void fileShorterThanItsSpanClosesTheConnection();
    void sendAfterPeerClosedThrows();
    void pendingSendThrowsWhenConnectionIsDestroyed();
    void peerThatStopsReadingStallsTheSend();

    void connectingToClosedPortFails();
    void connectTriesAddressesInOrder_data();
    void connectTriesAddressesInOrder();
    void endpointWithoutAddressFails();
};

void TCPPeerConnectionTest::incomingBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<QList<QByteArray>>("expectedFrames");
    QTest::addColumn<QString>("expectedClose"); // empty: stays open

    const QByteArray first = makeFrame(controlPayload(1));
    const QByteArray second = makeFrame(controlPayload(2));
    const QByteArray third = makeFrame(controlPayload(3));
    const QString invalid = localized(QStringLiteral("invalid_network_frame"));
    const QString disconnected = localized(QStringLiteral("connection_disconnected"));

    QTest::newRow("kind byte alone") << QByteArray("\x00\x00\x00\x01\x01", 5) << false
                                     << QList<QByteArray>{QByteArray("\x01", 1)} << QString();
    QTest::newRow("length zero") << QByteArray("\x00\x00\x00\x00", 4) << false << QList<QByteArray>{} << invalid;
    QTest::newRow("length 8,388,609") << QByteArray("\x00\x80\x00\x01\x01", 5) << false << QList<QByteArray>{}
                                      << invalid;
    QTest::newRow("two frames and three bytes of a third")
        << first + second + third.first(3) << false << QList<QByteArray>{first.sliced(4), second.sliced(4)}
        << QString();
    QTest::newRow("nothing after an invalid length")
        << first + QByteArray(4, '\0') + second << false << QList<QByteArray>{first.sliced(4)} << invalid;
    QTest::newRow("peer closes right after a frame")
        << first << true << QList<QByteArray>{first.sliced(4)} << disconnected;
    QTest::newRow("peer closes in the middle of a frame")
        << first + second.first(6) << true << QList<QByteArray>{first.sliced(4)} << disconnected;

    // More than Qt reads ahead: the rest, and the end of the stream, are
    // met reading straight from the socket.
    QByteArray bigPayload(300 * 1024, '\x02');
    for (qsizetype i = 0; i < bigPayload.size(); i += 997)
        bigPayload[i] = char(i & 0x7f);
    const QByteArray big = makeFrame(bigPayload);
    QTest::newRow("frames beyond Qt's read-ahead")
        << big + first + big << false << QList<QByteArray>{bigPayload, first.sliced(4), bigPayload} << QString();
    QTest::newRow("peer closes after frames beyond Qt's read-ahead")
        << big + big + first << true << QList<QByteArray>{bigPayload, bigPayload, first.sliced(4)} << disconnected;
    QTest::newRow("peer closes in the middle of a large frame")
        << big + big.first(200000) << true << QList<QByteArray>{bigPayload} << disconnected;
}

void TCPPeerConnectionTest::incomingBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, peerCloses);
    QFETCH(QList<QByteArray>, expectedFrames);
    QFETCH(QString, expectedClose);

    AcceptedConnection fixture;
    QVERIFY(fixture.open());
    fixture.write(bytes);
    if (peerCloses)
        fixture.peer.disconnectFromHost();

    Events &events = fixture.events;
    if (expectedClose.isEmpty()) {
        // Nothing closes; the last frame marks that all bytes were handled.
        QTRY_COMPARE_WITH_TIMEOUT(events.frames.size(), expectedFrames.size(), waitMs);
        QTest::qWait(50);
        QCOMPARE(events.frames, expectedFrames);
        QVERIFY(events.closedReasons.isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(events.closedReasons.size(), 1, waitMs);
    QCOMPARE(events.closedReasons.first(), expectedClose);
    QCOMPARE(events.frames, expectedFrames);
    QCOMPARE(events.log.last(), QStringLiteral("closed")); // frames first
    QVERIFY(fixture.connection->didClose());

    // Whatever follows, nothing more is delivered or reported.
    if (!peerCloses)
        fixture.write(makeFrame(controlPayload(9)));
    QTest::qWait(50);
    QCOMPARE(events.frames, expectedFrames);
    QCOMPARE(events.closedReasons.size(), 1);
}

void TCPPeerConnectionTest::largestFrameIsAcceptedAndWaits()
{
    AcceptedConnection fixture;
    QVERIFY(fixture.open());
    QByteArray payload(int(maxFramePayloadLength), 'p');
    payload[0] = '\x02';
    payload[payload.size() - 1] = 'z';
    const QByteArray frame = makeFrame(payload);
    QCOMPARE(frame.first(4), QByteArray("\x00\x80\x00\x00", 4));

    fixture.write(frame.first(1000));
    QTest::qWait(50);
    QVERIFY(fixture.events.frames.isEmpty());
    QVERIFY(fixture.events.closedReasons.isEmpty());

    fixture.write(frame.sliced(1000));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.events.frames.size(), 1, waitMs);
    QVERIFY(fixture.events.frames.first() == payload);
    QVERIFY(fixture.events.closedReasons.isEmpty());
}

void TCPPeerConnectionTest::frameSplitIntoSingleByteReads()
{
    AcceptedConnection fixture;
    QVERIFY(fixture.open());
    const QByteArray frame = makeFrame(controlPayload(12345));
    for (const char byte : frame) {
        fixture.write(QByteArray(1, byte));
        QTest::qWait(2); // lets the connection read each byte on its own
    }
    QTRY_COMPARE_WITH_TIMEOUT(fixture.events.frames.size(), 1, waitMs);
    QTest::qWait(20);
    QCOMPARE(fixture.events.frames, QList<QByteArray>{frame.sliced(4)});
}

void TCPPeerConnectionTest::fileDataOfOneTransferArrivesAsOneRun_data()
{
    QTest::addColumn<QList<QByteArray>>("payloads"); // sent together in one write
    QTest::addColumn<QList<int>>("runLengths");

    const auto data = [](const char *id, int index) {
        return makeFileDataFrame(QString::fromLatin1(id), QByteArray::number(index)).sliced(frameHeaderLength);
    };
    const QByteArray tooShort("\x02\x00", 2);
    QList<QByteArray> many;
    for (int i = 0; i < TCPPeerConnection::maxFramesPerRun + 6; ++i)
        many.append(data("a", i));

    QTest::newRow("one transfer") << QList<QByteArray>{data("a", 1), data("a", 2), data("a", 3)} << QList<int>{3};
    QTest::newRow("two transfers in turn")
        << QList<QByteArray>{data("a", 1), data("a", 2), data("b", 3), data("b", 4), data("a", 5)}
        << QList<int>{2, 2, 1};
    QTest::newRow("a control frame ends a run")
        << QList<QByteArray>{data("a", 1), controlPayload(2), data("a", 3)} << QList<int>{1, 1, 1};
    QTest::newRow("a broken data frame comes alone")
        << QList<QByteArray>{data("a", 1), tooShort, data("a", 3), data("a", 4)} << QList<int>{1, 1, 2};
    QTest::newRow("a long run is cut") << many << QList<int>{TCPPeerConnection::maxFramesPerRun, 6};
}

void TCPPeerConnectionTest::fileDataOfOneTransferArrivesAsOneRun()
{
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(QList<int>, runLengths);

    AcceptedConnection fixture;
    QVERIFY(fixture.open());
    QByteArray bytes;
    for (const QByteArray &payload : payloads)
        bytes += makeFrame(payload);
    fixture.write(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.events.frames.size(), payloads.size(), waitMs);
    QCOMPARE(fixture.events.frames, payloads);
    QCOMPARE(fixture.events.runLengths, runLengths);
}

void TCPPeerConnectionTest::readyIsReportedFromTheEventLoop_data()
{
    QTest::addColumn<bool>("peerClosesBeforeStart");
    QTest::newRow("peer stays") << false;
    QTest::newRow("peer already left") << true;
}

void TCPPeerConnectionTest::readyIsReportedFromTheEventLoop()
{
    QFETCH(bool, peerClosesBeforeStart);

    test::LoopbackSockets sockets;
    QTcpSocket &peer = sockets.peer;
    QTcpSocket *accepted = sockets.connect(waitMs);
    QVERIFY(accepted);
    // The peer talks, and maybe leaves, before the connection is started.
    peer.write(makeFrame(controlPayload(1)));
    peer.flush();
    if (peerClosesBeforeStart) {
        peer.disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(accepted->state(), QAbstractSocket::UnconnectedState, waitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(accepted->bytesAvailable() > 0, waitMs);
    }

    Events events;
    TCPPeerConnection connection(QStringLiteral("incoming-x"), accepted);
    startRecording(connection, events);
    QCOMPARE(events.readyCount, 0);
    QTRY_COMPARE_WITH_TIMEOUT(events.frames.size(), 1, waitMs);
    QStringList expected{QStringLiteral("ready"), QStringLiteral("frame")};
    if (peerClosesBeforeStart) {
        expected.append(QStringLiteral("closed"));
        QTRY_COMPARE_WITH_TIMEOUT(events.closedReasons.size(), 1, waitMs);
        QCOMPARE(events.closedReasons.first(), localized(QStringLiteral("connection_disconnected")));
    }
    QTest::qWait(20);
    QCOMPARE(events.log, expected);
}

void TCPPeerConnectionTest::cancelReportsEmptyReasonOnce_data()
{
    QTest::addColumn<bool>("cancelInsideFrameCallback");
    QTest::addColumn<bool>("peerClosesToo");
    QTest::newRow("by the owner") << false << false;
    QTest::newRow("while the peer closes") << false << true;
    QTest::newRow("from the frame callback") << true << false;
}

void TCPPeerConnectionTest::cancelReportsEmptyReasonOnce()
{
    QFETCH(bool, cancelInsideFrameCallback);
    QFETCH(bool, peerClosesToo);

    test::LoopbackSockets sockets;
    QTcpSocket &peer = sockets.peer;
    QTcpSocket *accepted = sockets.connect(waitMs);
    QVERIFY(accepted);

    Events events;
    TCPPeerConnection connection(QStringLiteral("incoming-x"), accepted);
    connection.start([&events] { ++events.readyCount; },
                     [&](std::span<const QByteArrayView> payloads) {
                         events.frames.append(payloads.front().toByteArray());
                         if (cancelInsideFrameCallback) {
                             connection.cancel();
                             connection.cancel();
                         }
                     },
                     [&events](const QString &reason) { events.closedReasons.append(reason); });
    QTRY_COMPARE_WITH_TIMEOUT(events.readyCount, 1, waitMs);

    if (cancelInsideFrameCallback) {
        peer.write(makeFrame(controlPayload(1)) + makeFrame(controlPayload(2)));
        peer.flush();
        QTRY_COMPARE_WITH_TIMEOUT(events.frames.size(), 1, waitMs);
    } else {
        if (peerClosesToo)
            peer.abort();
        connection.cancel();
        QVERIFY(events.closedReasons.isEmpty()); // reported later, not inside cancel()
    }
    QTRY_COMPARE_WITH_TIMEOUT(events.closedReasons.size(), 1, waitMs);
    QCOMPARE(events.closedReasons.first(), QString());
    QTest::qWait(50);
    QCOMPARE(events.closedReasons.size(), 1);
    QCOMPARE(events.frames.size(), cancelInsideFrameCallback ? 1 : 0);
    // The peer sees the connection end.
    QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QAbstractSocket::UnconnectedState, waitMs);
}

void TCPPeerConnectionTest::ownerMayDestroyConnectionInCallback_data()
{
    QTest::addColumn<bool>("inFrameCallback");
    QTest::newRow("in the frame callback") << true;
    QTest::newRow("in the closed callback") << false;
}

void TCPPeerConnectionTest::ownerMayDestroyConnectionInCallback()
{
    QFETCH(bool, inFrameCallback);

    test::LoopbackSockets sockets;
    QTcpSocket &peer = sockets.peer;
    QTcpSocket *accepted = sockets.connect(waitMs);
    QVERIFY(accepted);

    int frames = 0;
    int closes = 0;
    auto connection = std::make_unique<TCPPeerConnection>(QStringLiteral("incoming-x"), accepted);
    connection->start([] {},
                      [&](std::span<const QByteArrayView>) {
                          ++frames;
                          if (inFrameCallback)
                              connection.reset();
                      },
                      [&](const QString &) {
                          ++closes;
                          connection.reset();
                      });
    peer.write(makeFrame(controlPayload(1)) + makeFrame(controlPayload(2)));
    peer.disconnectFromHost();

    QTRY_VERIFY_WITH_TIMEOUT(!connection, waitMs);
    QTest::qWait(50);
    QCOMPARE(frames, inFrameCallback ? 1 : 2);
    QCOMPARE(closes, inFrameCallback ? 0 : 1);
}

void TCPPeerConnectionTest::sendsArriveInOrderAndComplete()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    PeerEndpoint endpoint;
    endpoint.addresses = {QHostAddress(QHostAddress::LocalHost)};
    endpoint.port = server.serverPort();
    Events outgoingEvents;
    Events incomingEvents;
    TCPPeerConnection outgoing(QStringLiteral("peer"), endpoint);
    startRecording(outgoing, outgoingEvents);

    // Frames sent before the connection is ready go out once it is.
    QList<QByteArray> payloads;
    QList<std::shared_ptr<SendOutcome>> results;
    for (int i = 0; i < 3; ++i) {
        payloads.append(controlPayload(i));
        results.append(startSend(outgoing, makeFrame(payloads.last())));
    }
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), waitMs);
    TCPPeerConnection incoming(QStringLiteral("incoming-1"), server.nextPendingConnection());
    startRecording(incoming, incomingEvents);
    QTRY_COMPARE_WITH_TIMEOUT(outgoingEvents.readyCount, 1, waitMs);

    // Then a mix of sizes up to the largest frame, all issued at once.
    const int sizes[] = {1, 65536 + 40, int(maxFramePayloadLength), 17};
    for (const int size : sizes) {
        QByteArray payload(size, char('a' + payloads.size()));
        payload[0] = '\x02';
        payloads.append(payload);
        results.append(startSend(outgoing, makeFrame(payload)));
    }
    QVERIFY(!results.last()->done); // completion comes from the event loop

    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(results.cbegin(), results.cend(), [](const auto &r) { return r->done; }),
                             waitMs);
    for (const auto &result : results)
        QVERIFY2(!result->error, result->error ? qPrintable(result->error->message) : "");
    QTRY_COMPARE_WITH_TIMEOUT(incomingEvents.frames.size(), payloads.size(), waitMs);
    QVERIFY(incomingEvents.frames == payloads);
    QVERIFY(outgoingEvents.closedReasons.isEmpty());
    QVERIFY(incomingEvents.closedReasons.isEmpty());
}

void TCPPeerConnectionTest::oversizedFrameIsNotSent()
{
    ConnectedPair pair;
    QVERIFY(pair.open());
    QByteArray payload(int(maxFramePayloadLength) + 1, '\x02');
    const auto oversized = startSend(*pair.outgoing, makeFrame(payload));
    payload.chop(1);
    const auto largest = startSend(*pair.outgoing, makeFrame(payload));

    QTRY_VERIFY_WITH_TIMEOUT(oversized->done && largest->done, waitMs);
    QVERIFY(oversized->error);
    QVERIFY(!largest->error);
    QTRY_COMPARE_WITH_TIMEOUT(pair.incomingEvents.frames.size(), 1, waitMs);
    QCOMPARE(pair.incomingEvents.frames.first().size(), payload.size());
    QVERIFY(pair.incomingEvents.closedReasons.isEmpty());
}

void TCPPeerConnectionTest::fileBytesArriveByteExact_data()
{
    // Spans as (offset, length) pairs, sent in turn with a small in-memory
    // frame after each.
    QTest::addColumn<Spans>("spans");
    QTest::newRow("one data frame") << Spans{{0, 65536}};
    QTest::newRow("empty span, frame start only") << Spans{{10, 0}};
    QTest::newRow("odd offsets and lengths") << Spans{{1, 1}, {3, 65537}, {70001, 12345}};
    // Far more than the kernel's buffers take at once: the rest of a frame
    // waits, read from the file, until the socket takes more.
    Spans many;
    for (qint64 i = 0; i < 48; ++i)
        many.append({(i * 1048573) % (16 * 1048576 - 2 * 1048576), 1048576 + i});
    QTest::newRow("48 MiB in 1 MiB frames") << many;
    QTest::newRow("largest frames") << Spans{
        {0, qint64(maxFramePayloadLength) - 5}, {5, qint64(maxFramePayloadLength) - 5}};
}

void TCPPeerConnectionTest::fileBytesArriveByteExact()
{
    QFETCH(Spans, spans);
    QTemporaryDir dir;
    const qint64 fileSize = 16 * 1048576;
    const std::shared_ptr<QFile> file = patternFile(dir, fileSize);
    QVERIFY(file);
    QFile reader(file->fileName());
    QVERIFY(reader.open(QIODevice::ReadOnly));
    const QByteArray content = reader.readAll();

    ConnectedPair pair;
    QVERIFY(pair.open());
    QList<QByteArray> expected;
    QList<std::shared_ptr<SendOutcome>> results;
    for (const auto &[offset, length] : spans) {
        const QByteArray head("span", 5);
        results.append(startSendWithFileBytes(*pair.outgoing, head, FileSpan{file, offset, length}));
        expected.append(head + content.mid(offset, length));
        expected.append(controlPayload(int(expected.size())));
        results.append(startSend(*pair.outgoing, makeFrame(expected.last())));
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(results.cbegin(), results.cend(), [](const auto &r) { return r->done; }),
                             waitMs);
    for (const auto &result : results)
        QVERIFY2(!result->error, result->error ? qPrintable(result->error->message) : "");
    QTRY_COMPARE_WITH_TIMEOUT(pair.incomingEvents.frames.size(), expected.size(), waitMs);
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(pair.incomingEvents.frames.at(i) == expected.at(i), qPrintable(QString::number(i)));
    QVERIFY(pair.outgoingEvents.closedReasons.isEmpty());
}

void TCPPeerConnectionTest::fileShorterThanItsSpanClosesTheConnection()
{
    QTemporaryDir dir;
    const std::shared_ptr<QFile> file = patternFile(dir, 1000);
    QVERIFY(file);
    ConnectedPair pair;
    QVERIFY(pair.open());
    const auto whole = startSendWithFileBytes(*pair.outgoing, QByteArray("", 1), FileSpan{file, 0, 1000});
    const auto beyondTheEnd = startSendWithFileBytes(*pair.outgoing, QByteArray("", 1), FileSpan{file, 500, 4000});
    const auto after = startSend(*pair.outgoing, makeFrame(controlPayload(1)));

    const QString changed = localized(QStringLiteral("file_changed_while_sending"));
    QTRY_COMPARE_WITH_TIMEOUT(pair.outgoingEvents.closedReasons, QStringList{changed}, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(whole->done && beyondTheEnd->done && after->done, waitMs);
    QVERIFY(!whole->error);
    QVERIFY(beyondTheEnd->error && after->error);
    QCOMPARE(beyondTheEnd->error->message, changed);
    // The peer got the whole frame before, and sees the stream end.
    QTRY_COMPARE_WITH_TIMEOUT(pair.incomingEvents.closedReasons.size(), 1, waitMs);
    QCOMPARE(pair.incomingEvents.frames.size(), 1);
    QCOMPARE(pair.incomingEvents.frames.first().size(), 1001);
}

void TCPPeerConnectionTest::sendAfterPeerClosedThrows()
{
    ConnectedPair pair;
    QVERIFY(pair.open());
    pair.incoming.reset(); // the peer goes away
    QTRY_COMPARE_WITH_TIMEOUT(pair.outgoingEvents.closedReasons.size(), 1, waitMs);
    const QString disconnected = localized(QStringLiteral("connection_disconnected"));
    QCOMPARE(pair.outgoingEvents.closedReasons.first(), disconnected);

    const auto result = startSend(*pair.outgoing, makeFrame(controlPayload(1)));
    QTRY_VERIFY_WITH_TIMEOUT(result->done, waitMs);
    QVERIFY(result->error);
    QCOMPARE(result->error->message, disconnected);
    QCOMPARE(result->error->kind, SendError::Kind::Network);
}

void TCPPeerConnectionTest::pendingSendThrowsWhenConnectionIsDestroyed()
{
    SilentListener listener;
    QVERIFY(listener.open("127.0.0.1"));
    PeerEndpoint endpoint;
    endpoint.addresses = {QHostAddress(QHostAddress::LocalHost)};
    endpoint.port = listener.port;
    Events events;
    auto connection = std::make_unique<TCPPeerConnection>(QStringLiteral("peer"), endpoint);
    startRecording(*connection, events);
    QTRY_COMPARE_WITH_TIMEOUT(events.readyCount, 1, waitMs);

    const auto result = startSend(*connection, makeFrame(QByteArray(int(maxFramePayloadLength), '\x02')));
    QTest::qWait(100);
    QVERIFY(!result->done);

    connection.reset();
    QVERIFY(!result->done); // never resumed from inside the destructor
    QTRY_VERIFY_WITH_TIMEOUT(result->done, waitMs);
    QVERIFY(result->error);
    QCOMPARE(result->error->kind, SendError::Kind::Released);
    QCOMPARE(result->error->message, localized(QStringLiteral("connection_released")));
    QVERIFY(events.closedReasons.isEmpty());
}

void TCPPeerConnectionTest::peerThatStopsReadingStallsTheSend()
{
    SilentListener listener;
    QVERIFY(listener.open("127.0.0.1"));
    PeerEndpoint endpoint;
    endpoint.addresses = {QHostAddress(QHostAddress::LocalHost)};
    endpoint.port = listener.port;
    Events events;
    TCPPeerConnection connection(QStringLiteral("peer"), endpoint);
    connection.setTimeouts(TCPPeerConnection::defaultConnectTimeout, std::chrono::milliseconds(500));
    startRecording(connection, events);
    QTRY_COMPARE_WITH_TIMEOUT(events.readyCount, 1, waitMs);

    // More than the kernel buffers of both ends take.
    const auto large = startSend(connection, makeFrame(QByteArray(int(maxFramePayloadLength), '\x02')));
    const auto small = startSend(connection, makeFrame(controlPayload(1)));
    QTest::qWait(100);
    QVERIFY(!large->done);
    QVERIFY(!small->done);

    const QString stalled = localized(QStringLiteral("connection_send_stalled"));
    QTRY_COMPARE_WITH_TIMEOUT(events.closedReasons, QStringList{stalled}, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(large->done && small->done, waitMs);
    QVERIFY(large->error && small->error);
    QCOMPARE(large->error->message, stalled);
    QCOMPARE(small->error->message, stalled);
}

void TCPPeerConnectionTest::connectingToClosedPortFails()
{
    PeerEndpoint endpoint;
    endpoint.addresses = {QHostAddress(QHostAddress::LocalHost)};
    endpoint.port = closedLoopbackPort();
    Events events;
    TCPPeerConnection connection(QStringLiteral("peer"), endpoint);
    const auto early = startSend(connection, makeFrame(controlPayload(1)));
    startRecording(connection, events);
    QVERIFY(events.closedReasons.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(events.closedReasons.size(), 1, waitMs);
    QCOMPARE(events.readyCount, 0);
    QVERIFY(!events.closedReasons.first().isEmpty());
    QVERIFY2(events.closedReasons.first().contains(QLatin1String("refused"), Qt::CaseInsensitive),
             qPrintable(events.closedReasons.first()));
    QTRY_VERIFY_WITH_TIMEOUT(early->done, waitMs);
    QVERIFY(early->error);
    QCOMPARE(early->error->message, events.closedReasons.first());
}

void TCPPeerConnectionTest::connectTriesAddressesInOrder_data()
{
    QTest::addColumn<bool>("firstHangs"); // else it refuses
    QTest::newRow("first refuses") << false;
    QTest::newRow("first does not answer") << true;
}

void TCPPeerConnectionTest::connectTriesAddressesInOrder()
{
    QFETCH(bool, firstHangs);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Another loopback address on the same port: nothing listens there, or a
    // listener whose full backlog drops the handshake.
    SilentListener hanging;
    QTcpSocket backlogFiller;
    if (firstHangs) {
        QVERIFY(hanging.open("127.0.0.3", server.serverPort(), 0));
        backlogFiller.connectToHost(QHostAddress(QStringLiteral("127.0.0.3")), server.serverPort());
        QVERIFY(backlogFiller.waitForConnected(waitMs));
    }

    PeerEndpoint endpoint;
    endpoint.addresses = {QHostAddress(QStringLiteral("127.0.0.3")), QHostAddress(QHostAddress::LocalHost)};
    endpoint.port = server.serverPort();
    Events events;
    TCPPeerConnection connection(QStringLiteral("peer"), endpoint);
    connection.setTimeouts(std::chrono::milliseconds(300), TCPPeerConnection::defaultStallTimeout);
    startRecording(connection, events);

    QTRY_COMPARE_WITH_TIMEOUT(events.readyCount, 1, waitMs);
    QVERIFY(events.closedReasons.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), waitMs);
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    const auto sent = startSend(connection, makeFrame(controlPayload(7)));
    QTRY_VERIFY_WITH_TIMEOUT(sent->done, waitMs);
    QVERIFY(!sent->error);
    QTRY_COMPARE_WITH_TIMEOUT(accepted->bytesAvailable(), makeFrame(controlPayload(7)).size(), waitMs);
}

void TCPPeerConnectionTest::endpointWithoutAddressFails()
{
    Events events;
    TCPPeerConnection connection(QStringLiteral("peer"), PeerEndpoint{});
    startRecording(connection, events);
    QTRY_COMPARE_WITH_TIMEOUT(events.closedReasons.size(), 1, waitMs);
    QCOMPARE(events.closedReasons.first(), localized(QStringLiteral("connection_no_address")));
    QCOMPARE(events.readyCount, 0);
}

// Once partial frames fill the budget, small holders and the largest one
// read on; the others wait until the largest finished its frame.
void TCPPeerConnectionTest::receiveBudgetLetsTheLargestFinish()
{
    constexpr qint64 mebibyte = 1024 * 1024;
    ReceiveBudget budget(4 * mebibyte);
    TCPPeerConnection largest(QStringLiteral("a"), PeerEndpoint{});
    TCPPeerConnection second(QStringLiteral("b"), PeerEndpoint{});
    TCPPeerConnection small(QStringLiteral("c"), PeerEndpoint{});
    budget.update(&largest, 3 * mebibyte);
    QVERIFY(budget.mayRead(&second));
    budget.update(&second, 2 * mebibyte);
    budget.update(&small, 100 * 1024);
    QVERIFY(budget.used() >= budget.limit());
    QVERIFY(budget.mayRead(&largest));
    QVERIFY(!budget.mayRead(&second));
    QVERIFY(budget.mayRead(&small));

    budget.update(&largest, 0); // its frame is complete
    QVERIFY(budget.mayRead(&second));
    budget.update(&second, 5 * mebibyte); // the largest now, alone above the limit
    QVERIFY(budget.mayRead(&second));
    budget.remove(&second);
    budget.remove(&small);
    QCOMPARE(budget.used(), 0);
}

QTEST_GUILESS_MAIN(TCPPeerConnectionTest)
#include "tst_tcppeerconnection.moc"
