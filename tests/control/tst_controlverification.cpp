// Verifying a device through the control socket: a client runs the check on
// one engine while the other engine's user does their part directly.
#include "control/ControlClient.h"
#include "control/ControlProtocol.h"
#include "control/ControlServer.h"
#include "control/ControlVerification.h"
#include "EnginePairs.h"
#include "EventLoopDrain.h"
#include "session/VerificationCode.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace quillora;
using namespace quillora::test;

namespace {

using Update = ControlProtocol::VerificationUpdate;

// The latest step of each engine's checks.
struct Steps
{
    // Only the newest state is kept, so a step that is soon followed by another can be missed. The
    // tests therefore wait for steps at which a check stays until someone acts. The lambda holds
    // this, so the object must not be moved.
    explicit Steps(TransferManager *manager)
    {
        QObject::connect(manager, &TransferManager::verificationChanged, manager,
                         [this](const VerificationState &state) { latest = state; });
    }
    // False until the first change is reported, as latest is empty before that.
    bool reached(VerificationStep step) const { return latest && latest->step == step; }
    std::optional<VerificationState> latest;
};

// A control client running one check, and what it was told.
struct VerifyClient
{
    // Held by a pointer so that a test can drop the connection in the middle of a check by
    // resetting it.
    std::unique_ptr<ControlClient> client = std::make_unique<ControlClient>();
    QList<Update> updates;
    std::optional<SendOutcome> outcome;

    // The signals are connected before the request is sent, so no update is lost. False means
    // there was no connection and nothing was sent.
    bool start(const QString &path, const ControlProtocol::VerifyRequest &request)
    {
        QObject::connect(client.get(), &ControlClient::verificationChanged, client.get(),
                         [this](const Update &update) { updates.append(update); });
        QObject::connect(client.get(), &ControlClient::finished, client.get(),
                         [this](const SendOutcome &result) { outcome = result; });
        if (!client->connectToInstance(path))
            return false;
        client->send(request);
        return true;
    }
    // Looks at the last update only: once a later step has arrived, an earlier one no longer
    // counts as reached.
    bool reached(const QString &step) const { return !updates.isEmpty() && updates.last().step == step; }
    // The condition is checked before waiting, so a step that has already arrived passes at once.
    // A wait on a signal spy would miss it.
    bool waitFor(const QString &step) { return QTest::qWaitFor([&] { return reached(step); }, 10000); }
    bool waitForOutcome() { return QTest::qWaitFor([&] { return outcome.has_value(); }, 10000); }
};

// Two encrypted engines; Alpha takes control clients.
struct Instance
{
    // Declared first and so destroyed last: both servers refer to the managers inside it.
    Pair pair;
    QTemporaryDir dir;
    ControlServer alphaServer{*pair.alpha.manager};
    ControlServer betaServer{*pair.beta.manager};
    QString alphaPath = dir.filePath(QStringLiteral("alpha-control"));
    QString betaPath = dir.filePath(QStringLiteral("beta-control"));

    bool start()
    {
        QString error;
        // The engines are connected before either socket listens, so a client finds a peer from
        // the start. Evaluation stops at the first failure.
        return pair.connect() && alphaServer.listen(&error, alphaPath) && betaServer.listen(&error, betaPath);
    }
    bool encrypted() const
    {
        // first() needs a peer in the list, so this and the two id helpers may be called only
        // after start() has succeeded.
        return pair.alpha->peerSecurity(pair.alpha->nearbyPeers().first().id) == PeerSecurity::encrypted;
    }
    QString betaId() const { return pair.alpha->nearbyPeers().first().id; }
    QString alphaId() const { return pair.beta->nearbyPeers().first().id; }
};

// A macro because QVERIFY and QSKIP leave the function they stand in. Inside a helper function
// they would end only the helper, and the test would run on.
#define START_ENCRYPTED(instance)                                                                                      \
    QVERIFY((instance).start());                                                                                       \
    if (!(instance).encrypted())                                                                                       \
        QSKIP("the link between two engines is not encrypted");

// Adding half the range modulo 1000000 always gives a different code: 123456 becomes 623456 and
// 700000 becomes 200000. The padding keeps six digits, so 500042 gives 000042 and not 42, which
// might be refused for its length instead of its value.
QString wrongCode(const QString &shown)
{
    const QString digits = VerificationCode::normalizedTyped(shown);
    return QStringLiteral("%1").arg((digits.toInt() + 500000) % 1000000, 6, 10, QLatin1Char('0'));
}

} // namespace

// In these tests Alpha starts the check and types the code, while Beta shows it and has to
// confirm. The client sits on Alpha's socket to type a code and on Beta's to answer a check. The
// other side is driven through its engine directly, and each side keeps its own record of whether
// the device is verified.
class ControlVerificationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { drainPostedEvents(); }

    // The client types the code the other device shows, by name or id,
    // after wrong ones while tries are left.
    void clientTypesTheCode_data()
    {
        QTest::addColumn<bool>("byName");
        QTest::addColumn<int>("wrongFirst");
        QTest::newRow("by name, right at once") << true << 0;
        QTest::newRow("by id, a wrong code then the right one") << false << 1;
    }

    void clientTypesTheCode()
    {
        QFETCH(bool, byName);
        QFETCH(int, wrongFirst);
        Instance instance;
        START_ENCRYPTED(instance);
        Steps betaSteps(instance.pair.beta.manager.get());
        // Clears the mark on Alpha's side first, so that the check at the end can only pass
        // through this verification.
        instance.pair.alpha->setDeviceVerified(instance.betaId(), false);

        VerifyClient verify;
        ControlProtocol::VerifyRequest request;
        request.peer = byName ? QStringLiteral("Beta") : instance.betaId();
        QVERIFY(verify.start(instance.alphaPath, request));
        QVERIFY(verify.waitFor(QStringLiteral("typeCode")));
        // The two sides advance separately, so the client may be asked for the code before Beta's
        // state carries it. The code is read only after this wait.
        QVERIFY(QTest::qWaitFor([&] { return betaSteps.reached(VerificationStep::showCode); }));
        // The typing side is never told the code.
        for (const Update &update : std::as_const(verify.updates))
            QVERIFY(update.code.isEmpty());
        QCOMPARE(verify.updates.last().peerName, QStringLiteral("Beta"));
        QVERIFY(verify.updates.last().startedHere);
        const QString shown = betaSteps.latest->code;
        for (int i = 0; i < wrongFirst; ++i) {
            verify.client->send(ControlProtocol::VerifyReplyRequest{wrongCode(shown), {}, false});
            // The step stays at typeCode after a wrong code, so waiting for the step would return
            // at once. The growing count is what shows that the reply was handled.
            QVERIFY(QTest::qWaitFor([&] { return verify.updates.last().wrongCodes == i + 1; }));
            QCOMPARE(verify.updates.last().step, QStringLiteral("typeCode"));
            // After the first wrong code i is 0, so one try less than the maximum is left.
            QCOMPARE(verify.updates.last().triesLeft, VerificationExchange::maxWrongCodes - i - 1);
        }
        verify.client->send(ControlProtocol::VerifyReplyRequest{shown, {}, false});
        QVERIFY(verify.waitForOutcome());
        QCOMPARE(verify.outcome->exitCode, SendOutcome::succeeded);
        QVERIFY(verify.reached(QStringLiteral("verified")));
        // Read from Alpha's engine, so the result is stored there and not just told to the client.
        QVERIFY(instance.pair.alpha->deviceTrust(instance.betaId())->verified);
    }

    // The client answers a check the other device starts: it is shown the
    // code, and its user's confirmation alone verifies on this side.
    void clientAnswersACheck_data()
    {
        QTest::addColumn<bool>("checkFirst"); // the check waits before the client comes
        QTest::addColumn<bool>("confirm");
        QTest::newRow("client waits, confirms") << false << true;
        QTest::newRow("check waits, client confirms") << true << true;
        QTest::newRow("client declines") << false << false;
    }

    void clientAnswersACheck()
    {
        QFETCH(bool, checkFirst);
        QFETCH(bool, confirm);
        Instance instance;
        START_ENCRYPTED(instance);
        Steps alphaSteps(instance.pair.alpha.manager.get());
        Steps betaSteps(instance.pair.beta.manager.get());
        // The client acts for Beta here, so it is Beta's mark for Alpha that has to start out
        // cleared.
        instance.pair.beta->setDeviceVerified(instance.alphaId(), false);

        VerifyClient verify;
        ControlProtocol::VerifyRequest request;
        request.answer = true;
        // Only bounds the wait for a check to appear; it has to outlast the setup below when the
        // client comes first.
        request.waitSeconds = 20;
        VerificationStart start;
        if (checkFirst) {
            start = instance.pair.alpha->startVerification(instance.betaId());
            // Beta's engine must already hold the check when the client asks, or this row would
            // test the same order as the other one.
            QVERIFY(QTest::qWaitFor([&] { return betaSteps.reached(VerificationStep::showCode); }));
        }
        QVERIFY(verify.start(instance.betaPath, request));
        // The server's ControlVerification child object shows that the request has arrived.
        // Starting the check sooner could let it come before the client.
        if (!checkFirst) {
            // The client listens before the check begins.
            QVERIFY(QTest::qWaitFor(
                [&] { return !instance.betaServer.findChildren<ControlVerification *>().isEmpty(); }));
            start = instance.pair.alpha->startVerification(instance.betaId());
        }
        QVERIFY2(start.error.isEmpty(), qPrintable(start.error));
        QVERIFY(verify.waitFor(QStringLiteral("showCode")));
        // A copy, because the list grows while the test goes on and the code is needed again
        // below.
        const Update shown = verify.updates.last();
        QCOMPARE(shown.code.size(), 6);
        QCOMPARE(shown.peerName, QStringLiteral("Alpha"));
        QVERIFY(!shown.startedHere);

        // Alpha's user types the code straight into the engine, using the id that
        // startVerification() returned.
        QVERIFY(instance.pair.alpha->submitVerificationCode(start.id, shown.code));
        QVERIFY(verify.waitFor(QStringLiteral("confirm")));
        // A right code from Alpha is not enough for Beta: nothing is marked until its own user
        // confirms.
        QVERIFY(!instance.pair.beta->deviceTrust(instance.alphaId())->verified);
        // The code stays empty, as this side has none to type. The second value is the user's
        // answer, and false declines the check.
        verify.client->send(ControlProtocol::VerifyReplyRequest{{}, confirm, false});
        QVERIFY(verify.waitForOutcome());
        QCOMPARE(verify.outcome->exitCode, confirm ? SendOutcome::succeeded : SendOutcome::failed);
        QCOMPARE(instance.pair.beta->deviceTrust(instance.alphaId())->verified, confirm);
    }

    // A client that goes away cancels its check; the other device sees it end.
    void clientLeavingCancelsItsCheck()
    {
        Instance instance;
        START_ENCRYPTED(instance);
        Steps betaSteps(instance.pair.beta.manager.get());
        VerifyClient verify;
        ControlProtocol::VerifyRequest request;
        request.peer = instance.betaId();
        QVERIFY(verify.start(instance.alphaPath, request));
        QVERIFY(verify.waitFor(QStringLiteral("typeCode")));
        // Both sides must be inside the check before the client leaves, otherwise there would be
        // nothing for Beta to see end.
        QVERIFY(QTest::qWaitFor([&] { return betaSteps.reached(VerificationStep::showCode); }));
        // Destroying the client closes its connection without a reply being sent first, so the
        // server has to take the disconnect itself as the cancel.
        verify.client.reset();
        QVERIFY(QTest::qWaitFor([&] { return betaSteps.reached(VerificationStep::failed); }));
        // No wait is needed: Beta has already seen the check fail, so Alpha must have dropped it
        // by now.
        QVERIFY(instance.pair.alpha->verifications().isEmpty());
    }

    // Waiting for a check is bounded; a check's replies come only while it runs.
    void boundsAndOutOfPlaceReplies()
    {
        Instance instance;
        // START_ENCRYPTED is not used because the first three cases need no encrypted link. They
        // run in any case, and only the last one depends on it.
        QVERIFY(instance.start());

        VerifyClient nobody;
        ControlProtocol::VerifyRequest answer;
        answer.answer = true;
        // Nobody starts a check, so the client has to be released by this limit, well before
        // waitForOutcome() gives up after ten seconds.
        answer.waitSeconds = 0.2;
        QVERIFY(nobody.start(instance.alphaPath, answer));
        QVERIFY(nobody.waitForOutcome());
        QCOMPARE(nobody.outcome->exitCode, SendOutcome::failed);
        QVERIFY(!nobody.outcome->errors.isEmpty());

        VerifyClient unknown;
        ControlProtocol::VerifyRequest request;
        // A name that matches no device is bounded by the same kind of wait and ends as failed,
        // not as a bad request.
        request.peer = QStringLiteral("nobody here");
        request.waitSeconds = 0.2;
        QVERIFY(unknown.start(instance.alphaPath, request));
        QVERIFY(unknown.waitForOutcome());
        QCOMPARE(unknown.outcome->exitCode, SendOutcome::failed);

        // A reply with no check running, and a second request during one.
        ControlClient stray;
        QSignalSpy finished(&stray, &ControlClient::finished);
        QVERIFY(stray.connectToInstance(instance.alphaPath));
        // The first message on this connection is a reply, with no check it could belong to. That
        // is an error in the order of messages, hence badRequest and not failed.
        stray.send(ControlProtocol::VerifyReplyRequest{QStringLiteral("123456"), {}, false});
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().first().value<SendOutcome>().exitCode, SendOutcome::badRequest);

        // Returns instead of skipping, so the cases above still count as passed.
        if (!instance.encrypted())
            return;
        VerifyClient twice;
        request.peer = instance.betaId();
        QVERIFY(twice.start(instance.alphaPath, request));
        QVERIFY(twice.waitFor(QStringLiteral("typeCode")));
        // Sent on the same connection while its check waits for a code. One connection runs one
        // check, so the second request ends the session as a bad one.
        twice.client->send(request);
        QVERIFY(twice.waitForOutcome());
        QCOMPARE(twice.outcome->exitCode, SendOutcome::badRequest);
        // Ending that client's session ended its check.
        QVERIFY(QTest::qWaitFor([&] { return instance.pair.alpha->verifications().isEmpty(); }));
    }
};

QTEST_GUILESS_MAIN(ControlVerificationTest)
#include "tst_controlverification.moc"
