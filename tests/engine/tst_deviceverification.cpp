// Verifying a device with a code between two engines: the user's actions on
// each side, what each side is shown, and what a peer cannot make us do.
#include "EnginePairs.h"
#include "session/VerificationCode.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// The latest state of each check, as the signal reported it.
struct Steps
{
    // Records only what the manager emits after this point, so create it before the check starts.
    // The manager is also the context object, so the slot runs in the manager's thread.
    explicit Steps(TransferManager *manager)
    {
        QObject::connect(manager, &TransferManager::verificationChanged, manager,
                         [this](const VerificationState &state) {
                             latest = state;
                             all.append(state);
                         });
    }
    // Looks at the latest state alone: a step that was reached and then left no longer counts, and
    // before the first signal the answer is false.
    bool reached(VerificationStep step) const { return latest && latest->step == step; }
    std::optional<VerificationState> latest;
    // Every state in order, so a test can check that something never appeared on the way, or that
    // no further state was reported.
    QList<VerificationState> all;
};

// Two engines whose link is encrypted.
#define CONNECT_ENCRYPTED(pair)                                                                                        \
    QVERIFY((pair).connect());                                                                                         \
    if ((pair).alpha->peerSecurity((pair).alpha->nearbyPeers().first().id) != PeerSecurity::encrypted)                \
        QSKIP("the link between two engines is not encrypted");

} // namespace

// Each test builds its own two ends, so no check or trust carries over. Most use two real engines;
// the last two put a scripted peer at the other end, which can lack encryption or send messages
// that do not fit together.
class TestDeviceVerification : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedCodeVerifiesBothSides_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("the other side confirms") << true;
        QTest::newRow("the other side declines") << false;
    }

    void typedCodeVerifiesBothSides()
    {
        QFETCH(bool, confirm);
        Pair pair;
        CONNECT_ENCRYPTED(pair);
        Steps alphaSteps(pair.alpha.manager.get());
        Steps betaSteps(pair.beta.manager.get());
        const QString betaId = pair.alpha->nearbyPeers().first().id;
        const QString alphaId = pair.beta->nearbyPeers().first().id;
        // Both sides start unverified, so a verified device later on can only be the result of
        // this check.
        pair.alpha->setDeviceVerified(betaId, false);
        pair.beta->setDeviceVerified(alphaId, false);

        const VerificationStart start = pair.alpha->startVerification(betaId);
        QVERIFY2(start.error.isEmpty(), qPrintable(start.error));
        // The other side learns of the check over the link, so this wait must run the event loop.
        // The starting side's own step is then read without a further wait.
        QVERIFY(QTest::qWaitFor([&] { return betaSteps.reached(VerificationStep::showCode); }));
        QVERIFY(alphaSteps.reached(VerificationStep::typeCode));
        // Only the side that shows the code knows it; the typing side never shows it.
        const QString shown = betaSteps.latest->code;
        // This is the length as displayed. The code is submitted below just as shown, while the
        // wrong-code test first passes it through normalizedTyped() to get a number.
        QCOMPARE(shown.size(), 7);
        QVERIFY(!betaSteps.latest->startedHere);
        QCOMPARE(betaSteps.latest->peerName, QStringLiteral("Alpha"));
        for (const VerificationState &state : std::as_const(alphaSteps.all))
            QVERIFY(state.code.isEmpty());
        // Pressing Verify again shows the running check.
        QCOMPARE(pair.alpha->startVerification(betaId).id, start.id);

        // The typing side settles within this call: its step and its trust are read right after
        // it. The showing side hears of the match over the link and therefore needs a wait.
        QVERIFY(pair.alpha->submitVerificationCode(start.id, shown));
        QVERIFY(alphaSteps.reached(VerificationStep::verified));
        QVERIFY(pair.alpha->deviceTrust(betaId)->verified);
        QVERIFY(QTest::qWaitFor([&] { return betaSteps.reached(VerificationStep::confirm); }));
        // The other side's user decides for that side.
        QVERIFY(!pair.beta->deviceTrust(alphaId)->verified);
        pair.beta->answerVerification(betaSteps.latest->id, confirm);
        QVERIFY(betaSteps.reached(confirm ? VerificationStep::verified : VerificationStep::failed));
        // Trust is kept by each side for itself. A matching code alone leaves this side
        // unverified; its user's answer decides, and declining ends the check as failed.
        QCOMPARE(pair.beta->deviceTrust(alphaId)->verified, confirm);
        // Confirmed or declined, a finished check leaves the list of running ones on both sides.
        QVERIFY(pair.alpha->verifications().isEmpty());
        QVERIFY(pair.beta->verifications().isEmpty());
    }

    void wrongCodesFailBothSides()
    {
        Pair pair;
        CONNECT_ENCRYPTED(pair);
        Steps alphaSteps(pair.alpha.manager.get());
        Steps betaSteps(pair.beta.manager.get());
        const QString betaId = pair.alpha->nearbyPeers().first().id;
        pair.alpha->setDeviceVerified(betaId, false);
        const VerificationStart start = pair.alpha->startVerification(betaId);
        QVERIFY(QTest::qWaitFor([&] { return betaSteps.reached(VerificationStep::showCode); }));
        const QString shown = VerificationCode::normalizedTyped(betaSteps.latest->code);
        // Adding half the range modulo 1000000 can never give the shown code back: 123456 becomes
        // 623456. The padding keeps six digits where the sum wraps to a small number: 500042
        // becomes 000042.
        const QString wrong = QStringLiteral("%1").arg((shown.toInt() + 500000) % 1000000, 6, 10, QLatin1Char('0'));
        // Stops one short of the limit. If the limit were 3, attempts 1 and 2 would leave 2 and 1
        // tries and the check would stay open for typing.
        for (int attempt = 1; attempt < VerificationExchange::maxWrongCodes; ++attempt) {
            QVERIFY(!pair.alpha->submitVerificationCode(start.id, wrong));
            QCOMPARE(alphaSteps.latest->step, VerificationStep::typeCode);
            QCOMPARE(alphaSteps.latest->triesLeft, VerificationExchange::maxWrongCodes - attempt);
        }
        // The last allowed try returns false like the earlier ones; the change of step to failed
        // is what tells them apart.
        QVERIFY(!pair.alpha->submitVerificationCode(start.id, wrong));
        QVERIFY(alphaSteps.reached(VerificationStep::failed));
        QVERIFY(!alphaSteps.latest->failure.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return betaSteps.reached(VerificationStep::failed); }));
        // The failed state no longer carries the code, so the showing side has nothing left to
        // display.
        QVERIFY(betaSteps.latest->code.isEmpty());
        QVERIFY(!pair.alpha->deviceTrust(betaId)->verified);
    }

    void closingTheConnectionEndsTheCheck()
    {
        Pair pair;
        CONNECT_ENCRYPTED(pair);
        Steps alphaSteps(pair.alpha.manager.get());
        Steps betaSteps(pair.beta.manager.get());
        const QString betaId = pair.alpha->nearbyPeers().first().id;
        pair.alpha->startVerification(betaId);
        QVERIFY(QTest::qWaitFor([&] { return betaSteps.reached(VerificationStep::showCode); }));
        // Stops one engine while the other is showing its code. The other side gets no answer to
        // wait for and has to end the check because its connection closed.
        pair.alpha->stop();
        QVERIFY(QTest::qWaitFor([&] { return betaSteps.reached(VerificationStep::failed); }));
        QVERIFY(alphaSteps.reached(VerificationStep::failed));
        // Comparing the text pins the reason: a check that failed for wrong codes would also reach
        // the failed step.
        QCOMPARE(betaSteps.latest->failure, VerificationExchange::failureText(VerificationExchange::Failure::connectionClosed));
    }

    void notEncryptedCannotBeVerified()
    {
        // A peer that cannot encrypt.
        ScriptedPair pair;
        QVERIFY(pair.connect());
        // A refused start is reported in the return value: the id is empty and the error holds
        // text. An unknown peer id below is answered in the same way.
        const VerificationStart start = pair.alpha->startVerification(pair.alpha->nearbyPeers().first().id);
        QVERIFY(start.id.isEmpty());
        QVERIFY(!start.error.isEmpty());
        const VerificationStart unknown = pair.alpha->startVerification(QStringLiteral("nobody"));
        QVERIFY(unknown.id.isEmpty());
        QVERIFY(!unknown.error.isEmpty());
    }

    // A peer that keeps starting checks that fail is not shown to the user
    // again: its further checks are refused unseen.
    void repeatedFailedChecksAreRefused()
    {
        ScriptedPair pair;
        QVERIFY(pair.peer.encrypt());
        QVERIFY(pair.connect());
        QVERIFY(QTest::qWaitFor([&] { return pair.link->isEncrypted(); }));
        if (!pair.link->isEncrypted())
            QSKIP("the scripted peer's link is not encrypted");
        Steps steps(pair.alpha.manager.get());
        ControlMessage commit;
        commit.type = MessageType::verifyCommit;
        // Commits to 32 bytes of 'a', which is 0x61. The reveal below has the right length, 64 hex
        // digits for 32 bytes, but stands for 0xbb repeated, so it cannot match the commitment.
        commit.commitment = QString::fromLatin1(VerificationCode::commitment(QByteArray(32, 'a')).toHex());
        ControlMessage badReveal;
        badReveal.type = MessageType::verifyReveal;
        badReveal.nonce = QString(64, QLatin1Char('b'));
        // Counts over everything received since the connection was made, so the total grows by one
        // per refused check and round n expects exactly n.
        const auto refusals = [&] {
            return std::count_if(pair.peer.received.cbegin(), pair.peer.received.cend(), [](const ControlMessage &m) {
                return m.type == MessageType::verifyResult && m.match == false;
            });
        };
        for (int round = 1; round <= TransferManager::maxFailedVerificationsInARow; ++round) {
            pair.send(commit);
            pair.send(badReveal);
            // Waiting for the refusal before the next commit keeps the rounds apart, so each
            // counts as a failed check of its own.
            QVERIFY(QTest::qWaitFor([&] { return refusals() == round; }));
            QVERIFY(steps.reached(VerificationStep::failed));
        }
        const qsizetype shown = steps.all.size();
        // After the limit the commit alone draws a refusal, with no reveal sent. The unchanged
        // number of recorded states shows that the user was told nothing.
        pair.send(commit);
        QVERIFY(QTest::qWaitFor([&] { return refusals() == TransferManager::maxFailedVerificationsInARow + 1; }));
        QCOMPARE(steps.all.size(), shown);
    }
};

// Runs the tests under a QCoreApplication: the waits get their event loop and no display is
// needed.
QTEST_GUILESS_MAIN(TestDeviceVerification)
#include "tst_deviceverification.moc"
