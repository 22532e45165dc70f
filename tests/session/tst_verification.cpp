// The verification code and its exchange: the code both sides derive, the
// order of the messages, and why a relay between two devices shows.
#include "session/VerificationCode.h"
#include "session/VerificationExchange.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace quillora;
using Phase = VerificationExchange::Phase;
using Role = VerificationExchange::Role;
using Failure = VerificationExchange::Failure;

// Needed for the Failure column in messagesOutOfPlace_data(); the type must be declared before
// addColumn() uses it.
Q_DECLARE_METATYPE(Phase)
Q_DECLARE_METATYPE(Failure)

namespace {

// Repeatable test bytes: the same seed gives the same value. The count must be a multiple of 4,
// because whole 32-bit words are filled: 32 bytes are 8 words, while 30 would leave the last 2
// bytes uninitialized.
QByteArray bytes(quint32 seed, int count = 32)
{
    QRandomGenerator generator(seed);
    QByteArray value(count, Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32 *>(value.data()), count / 4);
    return value;
}

// Fields that are not passed stay absent, which lets tests build incomplete messages as well as
// valid ones.
ControlMessage message(const QString &type, std::optional<QString> nonce = std::nullopt,
                       std::optional<QString> commitment = std::nullopt, std::optional<bool> match = std::nullopt)
{
    ControlMessage m;
    m.type = type;
    m.nonce = std::move(nonce);
    m.commitment = std::move(commitment);
    m.match = match;
    return m;
}

// Gives lowercase digits, 64 for a 32-byte value. The exchange insists on lowercase: a nonce in
// capitals is refused in messagesOutOfPlace().
QString hex(const QByteArray &value)
{
    return QString::fromLatin1(value.toHex());
}

// A side tells its peer that the exchange is over with a verifyResult whose match is false. An
// absent match does not equal false, so such a message does not count, nor does a missing reply.
bool endsExchange(const std::optional<ControlMessage> &reply)
{
    return reply && reply->type == MessageType::verifyResult && reply->match == false;
}

// Two honest sides over one session, up to the code being shown.
struct Pair
{
    // Declared before the two exchanges because members are initialized in this order and both
    // copy or read it. One shared value stands for both ends of the same TLS session. The start
    // time 0 makes deadlineMs itself the moment of expiry.
    QByteArray exporter = bytes(7);
    VerificationExchange initiator{Role::initiator, exporter, 0};
    VerificationExchange responder{Role::responder, exporter, 0};

    // Passes the messages in their fixed order: commitment, responder's nonce, reveal. The
    // initiator is bound to its nonce before it sees the responder's, and the responder sends its
    // own before it sees the initiator's, so neither can pick a nonce to suit the other's.
    void runToCode()
    {
        const auto commit = initiator.begin();
        QVERIFY(commit);
        const auto nonce = responder.receive(*commit);
        QVERIFY(nonce && nonce->type == MessageType::verifyNonce);
        const auto reveal = initiator.receive(*nonce);
        QVERIFY(reveal && reveal->type == MessageType::verifyReveal);
        // The reveal needs no reply: both sides now hold both nonces and can derive the code.
        QVERIFY(!responder.receive(*reveal));
        QCOMPARE(initiator.phase(), Phase::enterCode);
        QCOMPARE(responder.phase(), Phase::showCode);
    }
};

} // namespace

class TestVerification : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void codeIsSixDigitsFromAllInputs()
    {
        const QByteArray exporter = bytes(1);
        const QByteArray a = bytes(2);
        const QByteArray b = bytes(3);
        const QString code = VerificationCode::code(exporter, a, b);
        QCOMPARE(code.size(), 6);
        QVERIFY(std::all_of(code.cbegin(), code.cend(), [](QChar c) { return c.isDigit(); }));
        // The same inputs must give the same code, since the two devices compute it separately.
        QCOMPARE(VerificationCode::code(exporter, a, b), code);
        // Every input counts, and the nonces' order too.
        int differing = 0;
        for (quint32 seed = 10; seed < 20; ++seed) {
            // Each comparison adds 1 when the code changed, so ten seeds with three replaced
            // inputs give 30. The seeds are fixed and differ from 1, 2 and 3, so no replacement
            // repeats the original input.
            differing += VerificationCode::code(bytes(seed), a, b) != code;
            differing += VerificationCode::code(exporter, bytes(seed), b) != code;
            differing += VerificationCode::code(exporter, a, bytes(seed)) != code;
        }
        QCOMPARE(differing, 30);
        QVERIFY(VerificationCode::code(exporter, b, a) != code);
        // Inputs of the wrong length give no code at all.
        QVERIFY(VerificationCode::code(exporter.first(31), a, b).isEmpty());
        QVERIFY(VerificationCode::code(exporter, a.first(16), b).isEmpty());
        // An empty exporter is what an unencrypted link has, so such a link can never produce a
        // code.
        QVERIFY(VerificationCode::code({}, a, b).isEmpty());
    }

    void codesAreSpreadOverAllDigits()
    {
        // Leading zeros are kept, and no digit is favoured.
        std::array<int, 10> firstDigit{};
        // The offsets keep the three inputs from sharing a seed: they use 0 to 1999, 100000 to
        // 101999 and 200000 to 201999.
        for (quint32 seed = 0; seed < 2000; ++seed) {
            const QString code = VerificationCode::code(bytes(seed), bytes(seed + 100000), bytes(seed + 200000));
            // A code that lost its leading zero, such as 42917 for 042917, would fail here.
            QCOMPARE(code.size(), 6);
            ++firstDigit[size_t(code.at(0).digitValue())];
        }
        // An even spread puts about 200 of the 2000 codes on each first digit, with a standard
        // deviation of about 13. The bounds allow 70 either way, more than five deviations, and
        // fixed seeds make the counts the same on every run.
        for (int count : firstDigit)
            QVERIFY2(count > 130 && count < 270, qPrintable(QString::number(count)));
    }

    // Spaces and dashes are dropped wherever they stand; what remains must be exactly the six
    // expected digits.
    void typedCodes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("matches");
        QTest::newRow("plain") << "042917" << true;
        QTest::newRow("as shown") << "042 917" << true;
        QTest::newRow("dashes and spaces") << " 04-29 17 " << true;
        QTest::newRow("one digit off") << "042918" << false;
        QTest::newRow("too short") << "04291" << false;
        QTest::newRow("too long") << "0429170" << false;
        QTest::newRow("letters") << "04291a" << false;
        // The Arabic-Indic spelling of 042917. Qt's isDigit() accepts these characters, so a
        // filter built on it alone would not tell them from ASCII digits.
        QTest::newRow("other digits") << QString::fromUtf8("٠٤٢٩١٧") << false;
        QTest::newRow("empty") << "" << false;
    }

    void typedCodes()
    {
        QFETCH(QString, typed);
        QFETCH(bool, matches);
        // The expected code starts with 0 because a comparison as numbers would lose that digit.
        QCOMPARE(VerificationCode::typedCodeMatches(QStringLiteral("042917"), typed), matches);
        QCOMPARE(VerificationCode::displayed(QStringLiteral("042917")), QStringLiteral("042 917"));
    }

    // A commitment fixes the nonce without showing it: it matches the nonce it was made from and
    // no altered or shortened one tried here.
    void commitmentBindsTheNonce()
    {
        const QByteArray nonce = VerificationCode::newNonce();
        QCOMPARE(nonce.size(), VerificationCode::nonceBytes);
        QVERIFY(VerificationCode::newNonce() != nonce);
        const QByteArray committed = VerificationCode::commitment(nonce);
        QCOMPARE(committed.size(), VerificationCode::commitmentBytes);
        QVERIFY(VerificationCode::commitmentMatches(committed, nonce));
        QByteArray other = nonce;
        // Flips the lowest bit of the last byte, the smallest change at the position an incomplete
        // comparison would miss.
        other[31] = char(other[31] ^ 1);
        QVERIFY(!VerificationCode::commitmentMatches(committed, other));
        QVERIFY(!VerificationCode::commitmentMatches(committed, nonce.first(31)));
        // A commitment that was never received must not match a nonce.
        QVERIFY(!VerificationCode::commitmentMatches({}, nonce));
    }

    void happyPath_data()
    {
        QTest::addColumn<bool>("responderConfirms");
        QTest::newRow("confirmed") << true;
        QTest::newRow("not confirmed") << false;
    }

    // Follows both users' parts after the code is shown. The two sides finish separately: the
    // initiator succeeds on the right code, while the responder still needs its own user's answer,
    // and a refusal ends it as declined.
    void happyPath()
    {
        QFETCH(bool, responderConfirms);
        Pair pair;
        pair.runToCode();
        // The initiator never shows the code: its user must type it.
        QVERIFY(pair.initiator.shownCode().isEmpty());
        const QString shown = pair.responder.shownCode();
        QCOMPARE(shown.size(), 6);
        // Typed in its displayed form, with the space after the third digit, as a user copying it
        // from the screen would.
        const auto report = pair.initiator.submitCode(VerificationCode::displayed(shown));
        QVERIFY(report && report->type == MessageType::verifyResult && report->match == true);
        QCOMPARE(pair.initiator.phase(), Phase::succeeded);
        QVERIFY(!pair.responder.receive(*report));
        QCOMPARE(pair.responder.phase(), Phase::confirm);
        // The code stays visible while the responder's user is asked to confirm.
        QCOMPARE(pair.responder.shownCode(), shown);
        pair.responder.answer(responderConfirms);
        QCOMPARE(pair.responder.phase(), responderConfirms ? Phase::succeeded : Phase::failed);
        QCOMPARE(pair.responder.failure(), responderConfirms ? Failure::none : Failure::declined);
    }

    void wrongCodes()
    {
        Pair pair;
        pair.runToCode();
        const QString shown = pair.responder.shownCode();
        // The next code, wrapped and padded to six digits: 042917 gives 042918 and 999999 gives
        // 000000. The padding keeps it well formed, so it is wrong only in value.
        const QString wrong = QStringLiteral("%1").arg((shown.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
        // A mistyped code may be typed again; the last allowed miss ends it.
        for (int attempt = 1; attempt < VerificationExchange::maxWrongCodes; ++attempt) {
            // No message comes back for an early miss, so the peer hears nothing until the last
            // one.
            QVERIFY(!pair.initiator.submitCode(wrong));
            QCOMPARE(pair.initiator.phase(), Phase::enterCode);
            QCOMPARE(pair.initiator.wrongCodes(), attempt);
        }
        // The miss numbered maxWrongCodes is the final one and produces the message that ends the
        // exchange on the other side.
        const auto report = pair.initiator.submitCode(wrong);
        QVERIFY(endsExchange(report));
        QCOMPARE(pair.initiator.failure(), Failure::wrongCode);
        // Even the right code no longer counts.
        QVERIFY(!pair.initiator.submitCode(shown));
        QCOMPARE(pair.initiator.phase(), Phase::failed);
        QVERIFY(!pair.responder.receive(*report));
        // Each side keeps its own reason: the initiator records wrongCode, while the responder
        // knows only that its peer ended the exchange.
        QCOMPARE(pair.responder.failure(), Failure::peerEnded);
        QVERIFY(pair.responder.shownCode().isEmpty());
        // No confirmation is asked for after a mismatch.
        pair.responder.answer(true);
        // A late yes from the responder's user cannot revive a failed exchange.
        QCOMPARE(pair.responder.phase(), Phase::failed);
    }

    void revealMustMatchCommitment()
    {
        Pair pair;
        const auto commit = pair.initiator.begin();
        QVERIFY(pair.responder.receive(*commit));
        // Someone reveals a nonce other than the one committed to.
        const auto reply = pair.responder.receive(message(MessageType::verifyReveal, hex(bytes(99))));
        QVERIFY(endsExchange(reply));
        QCOMPARE(pair.responder.failure(), Failure::commitmentMismatch);
        QVERIFY(pair.responder.shownCode().isEmpty());
        // The user has to be told the reason, so this failure needs a text.
        QVERIFY(!VerificationExchange::failureText(Failure::commitmentMismatch).isEmpty());
    }

    // The value column depends on the type: the commitment for verifyCommit, "true" or "false" for
    // verifyResult, and otherwise the nonce. An empty value leaves the field out. Roles travel as
    // int because Role is not declared as a metatype.
    void messagesOutOfPlace_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("stepsFirst"); // honest steps taken before the stray message
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");
        QTest::addColumn<Failure>("failure");
        // Well formed both as a nonce and as a commitment, so rows that use it unchanged fail
        // because of the type or the moment, not the contents.
        const QString good = hex(bytes(5));
        const int initiator = int(Role::initiator);
        const int responder = int(Role::responder);
        // Initiator: 0 = commitment sent, 1 = code being typed.
        QTest::newRow("initiator: commit") << initiator << 0 << MessageType::verifyCommit << good << Failure::unexpectedMessage;
        QTest::newRow("initiator: reveal") << initiator << 0 << MessageType::verifyReveal << good << Failure::unexpectedMessage;
        QTest::newRow("initiator: nonce twice") << initiator << 1 << MessageType::verifyNonce << good << Failure::unexpectedMessage;
        // Only the initiator's user types the code, so a match reported by the responder is
        // refused instead of being taken as success.
        QTest::newRow("initiator: a match claimed") << initiator << 1 << MessageType::verifyResult << "true" << Failure::unexpectedMessage;
        QTest::newRow("initiator: nonce not hex") << initiator << 0 << MessageType::verifyNonce << QString(64, QLatin1Char('g')) << Failure::unexpectedMessage;
        QTest::newRow("initiator: nonce in capitals") << initiator << 0 << MessageType::verifyNonce << good.toUpper() << Failure::unexpectedMessage;
        // 62 digits are 31 bytes, one short of a nonce.
        QTest::newRow("initiator: nonce short") << initiator << 0 << MessageType::verifyNonce << good.first(62) << Failure::unexpectedMessage;
        QTest::newRow("initiator: nonce missing") << initiator << 0 << MessageType::verifyNonce << QString() << Failure::unexpectedMessage;
        // A peer may cancel while the code is being typed; that is a regular ending and not an
        // unexpected message.
        QTest::newRow("initiator: peer cancels") << initiator << 1 << MessageType::verifyResult << "false" << Failure::peerEnded;
        // Responder: 0 = nothing yet, 1 = nonce sent, 2 = code shown.
        QTest::newRow("responder: reveal first") << responder << 0 << MessageType::verifyReveal << good << Failure::unexpectedMessage;
        QTest::newRow("responder: nonce") << responder << 1 << MessageType::verifyNonce << good << Failure::unexpectedMessage;
        QTest::newRow("responder: commit twice") << responder << 1 << MessageType::verifyCommit << good << Failure::unexpectedMessage;
        // Accepting this would bring the responder to its confirmation before it had a code to
        // compare.
        QTest::newRow("responder: match before reveal") << responder << 1 << MessageType::verifyResult << "true" << Failure::unexpectedMessage;
        QTest::newRow("responder: reveal twice") << responder << 2 << MessageType::verifyReveal << good << Failure::unexpectedMessage;
        // Without the match field the result says neither yes nor no, so it is not read as a
        // cancellation.
        QTest::newRow("responder: result without match") << responder << 2 << MessageType::verifyResult << QString() << Failure::unexpectedMessage;
        QTest::newRow("responder: commitment not hex") << responder << 0 << MessageType::verifyCommit << QString(64, QLatin1Char('z')) << Failure::unexpectedMessage;
        QTest::newRow("responder: unknown type") << responder << 2 << QStringLiteral("verifyMore") << good << Failure::unexpectedMessage;
        QTest::newRow("responder: peer cancels") << responder << 1 << MessageType::verifyResult << "false" << Failure::peerEnded;
    }

    void messagesOutOfPlace()
    {
        QFETCH(int, role);
        QFETCH(int, stepsFirst);
        QFETCH(QString, type);
        QFETCH(QString, value);
        QFETCH(Failure, failure);
        Pair pair;
        VerificationExchange &side = Role(role) == Role::initiator ? pair.initiator : pair.responder;
        // Done for both roles: an initiator must have begun before it can receive, and a
        // responder's later steps need this commitment. With stepsFirst at 0 the responder has not
        // been given it.
        const auto commit = pair.initiator.begin();
        if (Role(role) == Role::responder && stepsFirst >= 1) {
            const auto nonce = pair.responder.receive(*commit);
            // Two steps hand the initiator's genuine reveal to the responder, which then shows its
            // code.
            if (stepsFirst >= 2)
                QVERIFY(!pair.responder.receive(*pair.initiator.receive(*nonce)));
        }
        // An arbitrary valid nonce will do, because only the initiator's own phase matters here
        // and the responder is not involved.
        if (Role(role) == Role::initiator && stepsFirst >= 1)
            QVERIFY(pair.initiator.receive(message(MessageType::verifyNonce, hex(bytes(6)))));

        ControlMessage stray = message(type);
        if (type == MessageType::verifyResult) {
            // For an empty value match stays absent, which is what the "result without match" row
            // needs.
            if (!value.isEmpty())
                stray.match = value == QLatin1String("true");
        } else if (type == MessageType::verifyCommit) {
            stray.commitment = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
        } else if (!value.isEmpty()) {
            stray.nonce = value;
        }
        const auto reply = side.receive(stray);
        QCOMPARE(side.phase(), Phase::failed);
        QCOMPARE(side.failure(), failure);
        // The peer is told, unless it ended the exchange itself.
        QCOMPARE(endsExchange(reply), failure != Failure::peerEnded);
        // The line above rules out only an ending message; this one demands that a side whose peer
        // ended the exchange sends no reply whatsoever.
        QVERIFY(!reply || failure != Failure::peerEnded);
        QVERIFY(side.shownCode().isEmpty());
        // A finished exchange takes nothing more.
        QVERIFY(!side.receive(message(MessageType::verifyNonce, hex(bytes(8)))));
        // Shaped like a real code, and still not taken after the failure.
        QVERIFY(!side.submitCode(QStringLiteral("000000")));
    }

    void deadlineAndCancel()
    {
        Pair pair;
        pair.runToCode();
        // The exchange is passed the current time by its caller. Having started at 0, it is still
        // open at deadlineMs - 1 and expires at exactly deadlineMs.
        QVERIFY(!pair.responder.expireIfDue(VerificationExchange::deadlineMs - 1));
        QCOMPARE(pair.responder.phase(), Phase::showCode);
        QVERIFY(endsExchange(pair.responder.expireIfDue(VerificationExchange::deadlineMs)));
        QCOMPARE(pair.responder.failure(), Failure::timedOut);
        QVERIFY(pair.responder.shownCode().isEmpty());

        // The responder's ending message was not delivered, so the initiator is still waiting for
        // a code and has something to cancel.
        QVERIFY(endsExchange(pair.initiator.cancel()));
        QCOMPARE(pair.initiator.failure(), Failure::cancelled);
        // Once ended, neither a second cancel nor the deadline produces another message.
        QVERIFY(!pair.initiator.cancel());
        QVERIFY(!pair.initiator.expireIfDue(VerificationExchange::deadlineMs));
    }

    void noExporterNoCheck()
    {
        // A link that is not encrypted has no exporter value.
        VerificationExchange initiator(Role::initiator, QByteArray(), 0);
        // The initiator fails before sending anything, so there is no message for the peer.
        QVERIFY(!initiator.begin());
        QCOMPARE(initiator.failure(), Failure::unavailable);
        VerificationExchange responder(Role::responder, QByteArray(), 0);
        // The responder does reply, since its peer has already begun and is waiting. The empty
        // braces leave the nonce absent, and the commitment itself is valid, so only the missing
        // exporter stands in the way.
        QVERIFY(endsExchange(responder.receive(message(MessageType::verifyCommit, {}, hex(bytes(4))))));
        QCOMPARE(responder.failure(), Failure::unavailable);
    }

    // A relay holds a TLS session with each device, so each side has its
    // own exporter value. It chooses its nonces and commitments as it
    // likes, within the order the exchange enforces, and wins when both
    // users see the same code. It must give the initiator its nonce before
    // learning the initiator's (hidden behind the commitment), so the
    // initiator's code is out of its control: it wins at chance level,
    // 10^-6 per attempt.
    void relayMatchesOnlyByChance()
    {
        constexpr int trials = 10000;
        int bothMatch = 0;
        int revealedEarly = 0;
        // A fixed seed makes the relay's own nonces the same on every run.
        QRandomGenerator relayChoices(4242);
        for (int trial = 0; trial < trials; ++trial) {
            // The seeds 3 * trial + 1 and 3 * trial + 2 never coincide: trial 0 uses 1 and 2,
            // trial 1 uses 4 and 5. No two sessions share an exporter value.
            const QByteArray exporterA = bytes(quint32(3 * trial + 1));
            const QByteArray exporterB = bytes(quint32(3 * trial + 2));
            VerificationExchange initiator(Role::initiator, exporterA, 0);
            VerificationExchange responder(Role::responder, exporterB, 0);
            const auto commitA = initiator.begin();
            // The initiator's nonce stays hidden until the responder's is fixed.
            QVERIFY(commitA && !commitA->nonce);
            // Either it forwards the initiator's commitment (and later its
            // nonce), or it commits to a nonce of its own.
            const bool forward = trial % 2 == 0;
            // Drawn in forwarding trials too, where it is not committed to but still goes into the
            // nonce chosen for the initiator. Eight words fill its 32 bytes.
            QByteArray ownNonce(32, Qt::Uninitialized);
            relayChoices.fillRange(reinterpret_cast<quint32 *>(ownNonce.data()), 8);
            const auto nonceB = responder.receive(forward ? *commitA
                                                          : message(MessageType::verifyCommit, {},
                                                                    hex(VerificationCode::commitment(ownNonce))));
            QVERIFY(nonceB && nonceB->nonce);
            // Knowing the responder's nonce, it picks the one for the
            // initiator: derived from everything it has seen.
            const QByteArray toInitiator = VerificationCode::commitment(
                exporterB + QByteArray::fromHex(nonceB->nonce->toLatin1()) + ownNonce);
            // commitment() serves here as a mixing function whose output has the length of a
            // nonce, so the initiator accepts it as an ordinary one.
            const auto revealA = initiator.receive(message(MessageType::verifyNonce, hex(toInitiator)));
            QVERIFY(revealA && revealA->type == MessageType::verifyReveal);
            revealedEarly += initiator.phase() != Phase::enterCode;
            const auto afterReveal =
                responder.receive(forward ? *revealA : message(MessageType::verifyReveal, hex(ownNonce)));
            // In both strategies the reveal fits the commitment the responder was given, so the
            // messages do not expose the relay. Only the codes can differ.
            QVERIFY(!afterReveal);
            QCOMPARE(responder.phase(), Phase::showCode);
            // The initiator's user types what the responder shows.
            initiator.submitCode(responder.shownCode());
            // Succeeds only if the code made from exporterA equals the one the responder made from
            // exporterB. A single wrong entry leaves the initiator waiting, which counts as no
            // match.
            bothMatch += initiator.phase() == Phase::succeeded;
        }
        // In every trial the initiator must have been waiting for a code right after its reveal;
        // otherwise the count of matches would say nothing about chance.
        QCOMPARE(revealedEarly, 0);
        // Expected: 0.01 in 10,000 trials; three or more would be odds of 2 in 10^7.
        QVERIFY2(bothMatch <= 2, qPrintable(QString::number(bothMatch)));
    }
};

QTEST_GUILESS_MAIN(TestVerification)
#include "tst_verification.moc"
