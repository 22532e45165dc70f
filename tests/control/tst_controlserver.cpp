/*
 * Runs control servers and their clients in one process over real local sockets in temporary
 * folders, and checks what a client is told when its request ends. The tests about sends, the
 * panel and bad requests use an engine that is not started, so a send to a device ends without a
 * peer after its short wait. The tests about offers and the port use an engine on a fake network,
 * with a scripted peer as the other device where one is needed. Small helpers open one connection,
 * send one request and wait for its end with a time limit. Client and server share the event loop,
 * so a test has to keep that loop running while it waits for an answer.
 */
#include "control/ControlClient.h"
#include "control/ControlProtocol.h"
#include "control/ControlServer.h"
#include "EngineFixture.h"
#include "EngineMachine.h"
#include "PeerOnMachine.h"
#include "ScriptedPeer.h"
#include "EventLoopDrain.h"
#include "FakeDnssd.h"
#include "engine/TransferManager.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quillora;
using namespace quillora::test;

namespace {

// An engine that is never started: no device will ever be found.
struct IdleEngine
{
    EngineFixture home;
    FakeDnssdNetwork network;
    // Members are built in the order they are declared and destroyed in reverse. The manager is
    // built from home and network, so it stays last: both exist before it and outlive it.
    TransferManager manager{home.config(), std::make_unique<FakeDnssdService>(network)};
};

// A control server for an idle engine, on a socket in a folder of its own.
struct IdleInstance
{
    QTemporaryDir dir;
    // filePath() only joins the names and creates nothing, so the path is free until listen(). It
    // reads dir, which therefore has to be declared first.
    const QString path = dir.filePath(QStringLiteral("quillora-control"));
    IdleEngine engine;
    // Declared after engine, so the server is destroyed while its manager still exists.
    ControlServer server{engine.manager};

    // The reason for a failure goes to the test log here, because a caller's QVERIFY shows no more
    // than that the call returned false.
    bool listen()
    {
        QString error;
        const bool listening = server.listen(&error, path);
        if (!listening)
            qWarning("listen failed: %s", qPrintable(error));
        return listening;
    }
};

// What a client of the instance at `path` is told when its request ends.
template<typename Request>
std::optional<SendOutcome> sendThrough(const QString &path, const Request &request)
{
    // An empty result means that no connection was made or no end came within five seconds. A
    // request that the instance refused still gives an outcome, with its exit code and errors.
    ControlClient client;
    QSignalSpy finished(&client, &ControlClient::finished);
    if (!client.connectToInstance(path))
        return std::nullopt;
    client.send(request);
    // QSignalSpy::wait() returns true only for a signal that comes while it runs. This relies on
    // the result arriving through the event loop and not from inside send().
    if (!finished.wait(5000))
        return std::nullopt;
    // The first argument of the first emission, unpacked from the QVariant the spy keeps it in.
    return finished.first().first().value<SendOutcome>();
}

// What the instance at `path` lists as waiting offers, and its result.
std::pair<QList<ControlProtocol::OfferListing>, SendOutcome> listOffers(const QString &path)
{
    ControlClient client;
    QList<ControlProtocol::OfferListing> offers;
    // Offers come one signal at a time and are kept in order of arrival, which the callers
    // compare. The connection is made before the request goes out, so no listing is missed.
    QObject::connect(&client, &ControlClient::offerListed, &client,
                     [&](const ControlProtocol::OfferListing &offer) { offers.append(offer); });
    QSignalSpy finished(&client, &ControlClient::finished);
    if (!client.connectToInstance(path))
        return {};
    client.send(ControlProtocol::OffersRequest{});
    if (!finished.wait(5000))
        return {};
    return {offers, finished.first().first().value<SendOutcome>()};
}

// What a raw client gets back for one line.
QByteArray exchange(const QString &path, const QByteArray &request)
{
    // A plain socket instead of ControlClient, so that lines a proper client would not build can
    // be sent too.
    QLocalSocket socket;
    socket.connectToServer(path);
    // This succeeds although the server runs on the same thread and cannot accept yet: the system
    // queues connections to a listening socket.
    if (!socket.waitForConnected(2000))
        return {};
    // Any bytes not written at once stay in the socket's buffer and go out while the wait below
    // runs the event loop.
    socket.write(request);
    QByteArray answer;
    (void)QTest::qWaitFor([&] {
        // Read before the state is looked at, so what the server wrote just before closing is
        // kept. The wait ends at a newline, at a disconnect or after ten seconds.
        answer += socket.readAll();
        return answer.endsWith('\n') || socket.state() != QLocalSocket::ConnectedState;
    }, 10000);
    return answer + socket.readAll();
}

} // namespace

// Each slot is a test of its own, and a slot ending in _data supplies the rows for the slot with
// the same name. Servers and engines are local to each run, so no test depends on the order of the
// others.
class ControlServerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and after each data row, so events posted by one
    // run are not left for the next.
    void cleanup() { quillora::test::drainPostedEvents(); }

    void socketIsPrivateAndSingle()
    {
        IdleInstance instance;
        QVERIFY(instance.listen());
        struct stat info = {};
        // lstat() does not follow links, so the type and mode belong to the entry at the path
        // itself.
        QCOMPARE(::lstat(QFile::encodeName(instance.path).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        // The mask keeps the six bits for group and others: 0600 & 077 is 0 and passes, while 0660
        // & 077 is 060 and fails.
        QCOMPARE(info.st_mode & 077, 0u); // no access for group or others

        ControlServer second(instance.engine.manager);
        QString error;
        QVERIFY(!second.listen(&error, instance.path));
        QVERIFY2(error.contains(QStringLiteral("already listens")), qPrintable(error));
        // The refused attempt must not have disturbed the first server, which would happen if the
        // second replaced the socket before finding out that it is in use.
        QVERIFY(instance.server.isListening());
    }

    void staleSocketIsReplacedForeignFileIsNot()
    {
        QTemporaryDir dir;
        IdleEngine engine;
        // A socket file left behind by a process that died.
        const QString stale = dir.filePath(QStringLiteral("stale"));
        // bind() creates the socket file and close() does not remove it. What remains is a socket
        // file on which nobody listens, as after a crash.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // qstrncpy() cuts the name to the size of sun_path and always ends it with a zero byte.
        qstrncpy(address.sun_path, QFile::encodeName(stale).constData(), sizeof address.sun_path);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
        ControlServer server(engine.manager);
        QString error;
        QVERIFY2(server.listen(&error, stale), qPrintable(error));

        const QString plain = dir.filePath(QStringLiteral("plain"));
        // An ordinary file at the socket's path may be the user's data, so listen() has to fail
        // and leave it alone.
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();
        ControlServer other(engine.manager);
        QVERIFY(!other.listen(&error, plain));
        // Opening it again and reading the same bytes shows that the file was neither removed nor
        // emptied.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));

        ControlClient client;
        // For a file that is no socket and for a missing path alike, the client reports the
        // failure through its return value, with no signal to wait for.
        QVERIFY(!client.connectToInstance(plain));
        QVERIFY(!client.connectToInstance(dir.filePath(QStringLiteral("missing"))));
    }

    void badRequestsGetAReason_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("not json") << QByteArray("hello\n") << QByteArray("not a JSON object");
        // The line end is a separate ordinary literal, since \n inside a raw string would stay a
        // backslash and an n.
        QTest::newRow("relative path") << QByteArray(R"({"type":"send","version":1,"files":["x"]})" "\n")
                                       << QByteArray("file paths must be absolute");
        // One byte over the limit and without a newline: the server has to refuse on length alone,
        // as the end of this line never comes.
        QTest::newRow("overlong") << QByteArray(ControlProtocol::maxLineBytes + 1, 'x')
                                  << QByteArray("request too long");
    }

    void badRequestsGetAReason()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reason);
        IdleInstance instance;
        QVERIFY(instance.listen());
        const QByteArray answer = exchange(instance.path, request);
        // The bytes are compared, so key order and spacing count too. For the first row the answer
        // starts with {"errors":["not a JSON object"],"exitCode":2,"type":"result"}; startsWith()
        // leaves room for the newline that exchange() waits for.
        QVERIFY2(answer.startsWith(R"({"errors":[")" + reason + R"("],"exitCode":2,"type":"result"})"),
                 answer.constData());
    }

    // A request longer than the socket takes at once (thousands of files)
    // goes out in parts as the instance reads.
    void clientFollowsTheInstanceToItsResult_data()
    {
        QTest::addColumn<int>("fileCount");
        QTest::newRow("a text") << 0;
        // A path has 13 characters for "/nonexistent/", up to 4 digits, a slash and 240 times x,
        // so 258 at most. 8000 of them are about 2 million bytes before quotes and commas.
        QTest::newRow("a request of 2 MiB") << 8000;
    }

    void clientFollowsTheInstanceToItsResult()
    {
        QFETCH(int, fileCount);
        IdleInstance instance;
        QVERIFY(instance.listen());

        ControlProtocol::SendRequest request;
        request.text = QStringLiteral("hi");
        for (int i = 0; i < fileCount; ++i)
            request.files.append(QStringLiteral("/nonexistent/%1/").arg(i) + QString(240, QLatin1Char('x')));
        request.to = QStringLiteral("Nobody");
        // Long enough to be a real wait and short enough for the test. The value comes back in the
        // error text as "0.2 s".
        request.waitSeconds = 0.2;
        const auto outcome = sendThrough(instance.path, request);
        QVERIFY(outcome);
        // None of the files exist, yet the expected result is about the device: the search for the
        // peer decides how this request ends.
        QCOMPARE(outcome->exitCode, SendOutcome::noPeer);
        QCOMPARE(outcome->errors, QStringList{QStringLiteral("no connected device \"Nobody\" found within 0.2 s")});
    }

    // A later start of the desktop app asks the running one for its panel
    // over the same socket; a headless instance has none to show.
    void showPanelIsAskedOverTheControlSocket_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("hasPanel");
        QTest::newRow("desktop app") << true << true;
        QTest::newRow("headless") << true << false;
        // With no listener the question gets an empty answer instead of an outcome. A starting app
        // can so tell "nobody runs" from "one runs but has no panel".
        QTest::newRow("nobody") << false << false;
    }
    void showPanelIsAskedOverTheControlSocket()
    {
        QFETCH(bool, listening);
        QFETCH(bool, hasPanel);
        IdleInstance instance;
        int shown = 0;
        // The two actions are showing the panel and taking files; the second stays empty because
        // this test sends none. Without this call the server acts as a headless one.
        if (hasPanel)
            instance.server.setPanelActions({[&] { ++shown; }, {}});
        if (listening)
            QVERIFY(instance.listen());

        // The asking start blocks, bounded; the running one answers from
        // the same event loop meanwhile.
        const auto answer = ControlClient::askToShowPanel(instance.path, std::chrono::seconds(5));
        QCOMPARE(answer.has_value(), listening);
        if (!listening)
            return;
        QCOMPARE(answer->exitCode, hasPanel ? SendOutcome::succeeded : SendOutcome::failed);
        // Counts the calls, so showing the panel twice for one question would fail as well.
        QCOMPARE(shown, hasPanel ? 1 : 0);
        if (!hasPanel)
            QCOMPARE(answer->errors, QStringList{QStringLiteral("this Quillora runs without a panel")});
    }

    // "Send with Quillora": the desktop app takes the files and asks for the
    // device itself; a headless instance sends them as always.
    void chosenDeviceSendsGoToThePanel_data()
    {
        QTest::addColumn<bool>("hasPanel");
        QTest::addColumn<bool>("withText");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("desktop app") << true << false << SendOutcome::succeeded;
        // A request that also carries a text is not handed to the panel even though there is one.
        // It takes the usual way and ends without a peer.
        QTest::newRow("desktop app, with a text") << true << true << SendOutcome::noPeer;
        QTest::newRow("headless") << false << false << SendOutcome::noPeer;
    }
    void chosenDeviceSendsGoToThePanel()
    {
        QFETCH(bool, hasPanel);
        QFETCH(bool, withText);
        QFETCH(int, exitCode);
        IdleInstance instance;
        QList<QStringList> handedOver;
        if (hasPanel)
            instance.server.setPanelActions({[] {}, [&](const QStringList &files) { handedOver.append(files); }});
        QVERIFY(instance.listen());

        ControlProtocol::SendRequest request;
        request.files = {instance.dir.filePath(QStringLiteral("a.txt")), instance.dir.filePath(QStringLiteral("b.txt"))};
        if (withText)
            request.text = QStringLiteral("hi");
        // No device is named in the request; this flag is what makes it one for the panel.
        request.chooseDevice = true;
        request.waitSeconds = 0.2;
        const auto outcome = sendThrough(instance.path, request);
        QVERIFY(outcome);
        QCOMPARE(outcome->exitCode, exitCode);
        // On success exactly one call with both files in their order is expected, otherwise none.
        // This catches files that are handed over and also sent.
        QCOMPARE(handedOver, exitCode == SendOutcome::succeeded ? QList<QStringList>{request.files} : QList<QStringList>{});
    }

    void offersAreListedAndAnsweredByBatchOrId()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("quillora-control"));
        FakeDnssdNetwork network;
        Machine machine(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        ControlServer server(*machine.manager);
        QString error;
        QVERIFY(server.listen(&error, path));
        ScriptedPeer peer(QStringLiteral("Camera-4242"), QStringLiteral("Camera"));
        TCPPeerConnection *link = startAndConnect(machine, network, peer);
        QVERIFY(link);

        // A drop of many files (more than the session writes at once), then
        // a text, then one more file.
        constexpr int dropSize = 3000;
        QStringList dropIds;
        QByteArray drop;
        for (int i = 0; i < dropSize; ++i) {
            dropIds.append(QStringLiteral("T%1").arg(i));
            drop.append(makeControlFrame(photoOffer(dropIds.last())));
        }
        // All 3000 frames go out in one write, so the engine receives them back to back as one
        // drop.
        peer.sendBytes(link, drop);
        ControlMessage text;
        text.type = MessageType::textMessage;
        text.messageId = QStringLiteral("M1");
        text.text = QStringLiteral("and one more");
        peer.send(link, text);
        peer.send(link, photoOffer(QStringLiteral("LAST")));
        // 3001 and not 3002, because the text between the files is not a file offer.
        QTRY_COMPARE(machine->incomingFileOffers().size(), dropSize + 1);

        const auto [offers, listed] = listOffers(path);
        QCOMPARE(listed.exitCode, SendOutcome::succeeded);
        QCOMPARE(offers.size(), dropSize + 1);
        QCOMPARE(offers.first().id, QStringLiteral("T0"));
        QCOMPARE(offers.first().name, QStringLiteral("T0.jpg"));
        QCOMPARE(offers.first().peerName, QStringLiteral("Camera"));
        // The range stops one before the end to leave out LAST, which the text in between
        // separates from the drop and which must have a batch of its own.
        QVERIFY(std::all_of(offers.cbegin(), offers.cend() - 1, [&](const ControlProtocol::OfferListing &offer) {
            return offer.batchId == offers.first().batchId;
        }));
        QCOMPARE(offers.last().id, QStringLiteral("LAST"));
        QVERIFY(offers.last().batchId != offers.first().batchId);

        // One command answers the whole drop, each file on its own, in order.
        const auto all = sendThrough(path, ControlProtocol::AnswerOffersRequest{{offers.first().batchId}, true});
        QVERIFY(all);
        QCOMPARE(all->exitCode, SendOutcome::succeeded);
        // Answers travel over the link after the client has its result, hence the retry. The list
        // must equal T0 to T2999 in order, so a missing, doubled or swapped answer fails.
        QTRY_COMPARE(answeredIds(peer.received, MessageType::fileAccept), dropIds);

        // An offer by its id; an id that names nothing is reported.
        const auto one =
            sendThrough(path, ControlProtocol::AnswerOffersRequest{{QStringLiteral("LAST"), QStringLiteral("NOPE")}, false});
        QVERIFY(one);
        // One unknown id makes the whole command fail, but the known id beside it is still carried
        // out: LAST is rejected below.
        QCOMPARE(one->exitCode, SendOutcome::failed);
        QCOMPARE(one->errors, QStringList{QStringLiteral("no offer or batch \"NOPE\" is waiting")});
        QTRY_COMPARE(answeredIds(peer.received, MessageType::fileReject), QStringList{QStringLiteral("LAST")});
        QVERIFY(machine->incomingFileOffers().isEmpty());
        QVERIFY(listOffers(path).first.isEmpty());
    }

    // `quillora doctor` asks the running instance which port it listens
    // on: the one it took, whatever it is, and 0 before it listens.
    void statusTellsTheListeningPort()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("quillora-control"));
        FakeDnssdNetwork network;
        Machine machine(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        ControlServer server(*machine.manager);
        QString error;
        QVERIFY(server.listen(&error, path));
        // Gives an empty value when the question fails, which keeps a failure apart from port 0, a
        // valid answer before the engine listens.
        const auto askPort = [&] {
            ControlClient client;
            std::optional<quint16> port;
            QObject::connect(&client, &ControlClient::statusListed, &client, [&](quint16 listening) { port = listening; });
            QSignalSpy finished(&client, &ControlClient::finished);
            if (!client.connectToInstance(path))
                return port;
            client.send(ControlProtocol::StatusRequest{});
            // A port counts only if the request also ended well, even when the status arrived
            // before the end.
            if (!finished.wait(5000) || finished.first().first().value<SendOutcome>().exitCode != SendOutcome::succeeded)
                return std::optional<quint16>{};
            return port;
        };
        QCOMPARE(askPort(), std::optional<quint16>(0));
        machine->start();
        QTRY_VERIFY(machine->listeningPort() != 0);
        // Compared with the port known to the fake service, so the client is told the port that
        // other devices are given.
        QCOMPARE(askPort(), std::optional<quint16>(machine.dnssd->listenerPort()));
    }

    void clientReportsAnInstanceThatGoesAway()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("quillora-control"));
        // Held by pointers so that the server can be destroyed in the middle of a request while
        // the client lives on.
        auto engine = std::make_unique<IdleEngine>();
        auto server = std::make_unique<ControlServer>(engine->manager);
        QString error;
        QVERIFY(server->listen(&error, path));
        ControlClient client;
        QSignalSpy finished(&client, &ControlClient::finished);
        QVERIFY(client.connectToInstance(path));
        ControlProtocol::SendRequest request;
        request.text = QStringLiteral("hi");
        // Far longer than the test, so the request is still open when the server goes and its own
        // time limit cannot end it.
        request.waitSeconds = 60;
        client.send(request);
        // Runs the event loop for a moment so that the request reaches the server before it is
        // destroyed.
        QTest::qWait(100);
        server.reset();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().first().value<SendOutcome>().exitCode, SendOutcome::failed);
    }
};

QTEST_GUILESS_MAIN(ControlServerTest)
#include "tst_controlserver.moc"
