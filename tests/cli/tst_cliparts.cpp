/*
 * Checks the command-line programs at three depths: functions called with literal values, prompts
 * and throttles driven through pipes, signals and engines inside this process, and the built front
 * program run in a temporary home. Qt Test calls the private slots; one named like another plus
 * _data fills the table whose rows that test then fetches. The helpers at the top make transfer
 * records, run the program and check that printed lines came from the string table. The message
 * language is shared by the whole process, so tests that change it set English again once they
 * have their texts. Tests that need the front program are skipped when it is not built.
 */
#include "control/CommandLine.h"
#include "control/OfferAutoAccept.h"
#include "cli/OfferPrompt.h"
#include "cli/ProgramLauncher.h"
#include "cli/OffersCommand.h"
#include "cli/IdentityCommand.h"
#include "cli/VerifyCommand.h"
#include "EngineMachine.h"
#include "EnginePairs.h"
#include "cli/TerminalLines.h"
#include "cli/VerificationPrompt.h"
#include "PeerOnMachine.h"
#include "EventLoopDrain.h"
#include "ScriptedPeer.h"
#include "control/PeerSelection.h"
#include "cli/ProgressDisplay.h"
#include "control/TransferThrottle.h"
#include "engine/KnownDevices.h"
#include "strings/MessageLanguage.h"
#include "strings/PseudoLanguage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace quillora;
using namespace quillora::test;

namespace {

// Name and peer are fixed, so two records with the same id differ just in progress and state. To
// the throttle they look like successive reports about one transfer.
TransferRecord record(const QUuid &id, double progress, TransferState state)
{
    TransferRecord r;
    r.id = id;
    r.name = QStringLiteral("a.bin");
    r.peerName = QStringLiteral("Studio");
    r.progress = progress;
    r.state = state;
    return r;
}

// Each line carries the pseudo-language's accented letters, but for --help's
// synopsis lines (a command and its options, as typed).
void verifyPseudoLanguageMarks(const QStringList &lines)
{
    // Two blanks, a lower-case word, then either the end of the line or a blank followed by "[" or
    // a capital. "  send [OPTIONS]" is spared, while "  a.jpg (1.0 KiB)" is checked, because a dot
    // follows the "a".
    static const QRegularExpression synopsis(QStringLiteral("^  [a-z]+( [\\[A-Z].*)?$"));
    static const QString marks = QStringLiteral("áƀçđéƒĝĥíĵķĺɱñóþǫŕšŧúṽŵẋýžÁƁÇĐÉƑĜĤÍĴĶĹḾÑÓÞǪŔŠŦÚṼŴẊÝŽ·");
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty() || synopsis.match(line).hasMatch())
            continue;
        // One marked letter is enough, since a line may mix translated words with a file name or a
        // path that has no marks.
        const bool marked = std::any_of(line.cbegin(), line.cend(), [](QChar c) { return marks.contains(c); });
        // QVERIFY2 returns from this helper alone: the first unmarked line ends the loop and fails
        // the test, but the caller runs on after the call.
        QVERIFY2(marked, qPrintable(QStringLiteral("not from the string table: \"%1\"").arg(line)));
    }
}

// What a run left behind. runInHome gives -1 as the exit code when the program did not start or
// did not end in time, so a comparison with 0 or 1 fails then.
struct Run
{
    int exitCode = -1;
    QString output; // standard output and error
};

// Runs the front program in the home (no instance running, one remembered
// device on loopback where nothing listens) in the language, with the
// input on its standard input, and returns what it did.
Run runInHome(const QTemporaryDir &home, const QStringList &arguments, const QString &language,
              const QByteArray &input = {})
{
    // mkpath also succeeds when the folder is there already, so several runs can share one home.
    // identityResetNeedsAYes relies on that: its later runs find the key the first one made.
    QDir(home.path()).mkpath(QStringLiteral("config/quillora"));
    QDir(home.path()).mkpath(QStringLiteral("run"));
    // A runtime folder is meant to be open to its owner alone (0700), while mkpath leaves it with
    // whatever rights the umask allows.
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    {
        // The end of this block destroys the settings object, which writes the file out before the
        // program starts and reads it.
        QSettings settings(home.filePath(QStringLiteral("config/quillora/quillora.conf")), QSettings::IniFormat);
        KnownDevice device;
        device.id = QStringLiteral("dev-1");
        device.name = QStringLiteral("Studio");
        device.addresses = {QStringLiteral("127.0.0.1")};
        device.port = 1;
        device.lastSeen = QDateTime::currentDateTimeUtc();
        settings.setValue(KnownDevices::settingsKey, KnownDevices::encode({device}));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables outrank LANG, so a value from the environment of whoever runs the tests would
    // win over the one set below.
    for (const char *variable : {"LC_ALL", "LC_MESSAGES"})
        environment.remove(QString::fromLatin1(variable));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LANGUAGE"), language);
    // The home, the configuration and the runtime folder all lie in the temporary directory. The
    // run therefore reads the settings written above instead of the user's own, and finds no
    // instance of the user's to talk to.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(FRONT_PROGRAM), arguments);
    // QProcess keeps the input until the program has started, and the close below takes effect
    // after the input is written, so no wait is needed between these calls.
    program.write(input);
    program.closeWriteChannel(); // a question finds the end of input
    // Bounds a run that hangs, for instance on a question, to 20 seconds. Leaving the function
    // then destroys the QProcess, which kills the program.
    if (!program.waitForFinished(20000))
        return {-1, QStringLiteral("(did not finish)")};
    // Standard output comes first and standard error after it, so the text does not show in which
    // order the two were printed.
    return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError())};
}

// Uses a fresh home for each call, deleted on return, so one row's run cannot influence the next.
// Suited to tests that look at the printed text alone, since the exit code is dropped.
QString runInLanguage(const QStringList &arguments, const QString &language)
{
    QTemporaryDir home;
    return runInHome(home, arguments, language).output;
}

// Follows from XDG_CONFIG_HOME as runInHome sets it. The identity test compares it with the path
// the program itself reports.
QString keyFileIn(const QTemporaryDir &home)
{
    return home.filePath(QStringLiteral("config/quillora/device-key.pem"));
}

} // namespace

// Has no data members: the tests keep their fixtures on their own stacks, so these are destroyed
// even when a failed check returns early.
class CliPartsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows that are not valid carry empty values and 0 in the later columns; sendArguments returns
    // before it would compare them.
    void sendArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("wait");
        // 10 seconds is what send waits without --wait. Defaults differ by command: the tests
        // below expect 3 for peers and identity and 60 for verify --answer.
        QTest::newRow("files") << QStringList{"send", "a", "b"} << true << QStringList{"a", "b"} << "" << "" << 10.0;
        // Covers both ways to give a value, after "=" and as the next argument, and a value that
        // begins with a dash: "-hi-" must be taken as the text and not as an option.
        QTest::newRow("all options")
            << QStringList{"send", "--to", "Studio", "--wait=2.5", "--text", "-hi-", "x"} << true << QStringList{"x"}
            << "Studio" << "-hi-" << 2.5;
        QTest::newRow("text only") << QStringList{"send", "--text", "hi"} << true << QStringList{} << "" << "hi" << 10.0;
        // After "--" even a word that is otherwise an option is a file, so "--to" lands in files
        // and the peer stays empty.
        QTest::newRow("dash file after --") << QStringList{"send", "--", "-f", "--to"} << true
                                            << QStringList{"-f", "--to"} << "" << "" << 10.0;
        QTest::newRow("nothing to send") << QStringList{"send"} << false << QStringList{} << "" << "" << 0.0;
        // Two blanks count as no text, and without a file there is nothing left to send.
        QTest::newRow("blank text") << QStringList{"send", "--text", "  "} << false << QStringList{} << "" << "" << 0.0;
        QTest::newRow("--to without peer") << QStringList{"send", "a", "--to"} << false << QStringList{} << "" << ""
                                           << 0.0;
        QTest::newRow("bad wait") << QStringList{"send", "--wait", "soon", "a"} << false << QStringList{} << "" << ""
                                  << 0.0;
        // The command itself is valid, and so is --to with send; what must fail is the
        // combination. Options are checked against the command they are given with.
        QTest::newRow("--to is not a serve option") << QStringList{"serve", "--to", "x"} << false << QStringList{}
                                                    << "" << "" << 0.0;
    }

    void sendArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, valid);
        QString error;
        const auto line = parseCommandLine(arguments, &error);
        // The parser gives no line when it refuses the arguments. A refusal must also leave a
        // reason in error, which is checked next.
        QCOMPARE(bool(line), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QCOMPARE(line->command, CommandLine::Command::Send);
        QTEST(line->files, "files");
        QTEST(line->sendTo, "to");
        // The rows write "" for a line without --text, so a missing text is turned into an empty
        // string for the comparison.
        QTEST(line->text.value_or(QString()), "text");
        QTEST(line->waitSeconds, "wait");
    }

    // Rows for reachArguments, which stands further down, after the identity test. Each row fills
    // address or forget at most; the ids of accept and reject have no column and are compared with
    // the arguments themselves.
    void reachArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("forget");
        // The brackets keep the colon before the port apart from those of the IPv6 address, and
        // "%eth0" names the interface a link-local address belongs to. The parser must hand the
        // whole text on unchanged.
        QTest::newRow("connect") << QStringList{"connect", "[fe80::1%eth0]:4000", "--json"} << true
                                 << "[fe80::1%eth0]:4000" << "";
        QTest::newRow("connect without address") << QStringList{"connect"} << false << "" << "";
        QTest::newRow("connect with two addresses") << QStringList{"connect", "a:1", "b:2"} << false << "" << "";
        QTest::newRow("devices") << QStringList{"devices", "--json"} << true << "" << "";
        QTest::newRow("forget") << QStringList{"devices", "--forget", "Studio-AB12"} << true << "" << "Studio-AB12";
        QTest::newRow("forget without id") << QStringList{"devices", "--forget"} << false << "" << "";
        QTest::newRow("--forget is not a connect option") << QStringList{"connect", "a:1", "--forget", "x"} << false
                                                           << "" << "";
        QTest::newRow("doctor") << QStringList{"doctor", "--json", "--port", "4000"} << true << "" << "";
        QTest::newRow("offers") << QStringList{"offers", "--json"} << true << "" << "";
        QTest::newRow("accept") << QStringList{"accept", "B-1", "T-7"} << true << "" << "";
        QTest::newRow("reject") << QStringList{"reject", "B-1"} << true << "" << "";
        QTest::newRow("accept without id") << QStringList{"accept"} << false << "" << "";
        QTest::newRow("offers takes no id") << QStringList{"offers", "B-1"} << false << "" << "";
    }

    void verifyAndIdentityArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<double>("wait");
        QTest::newRow("verify a device") << QStringList{"verify", "Desk"} << true << "Desk" << false << 10.0;
        // With --answer the device may be left out, and the default wait grows from 10 to 60
        // seconds. The next row shows that a name and a wait of one's own are still taken.
        QTest::newRow("answer any") << QStringList{"verify", "--answer", "--json"} << true << "" << true << 60.0;
        QTest::newRow("answer one, waiting") << QStringList{"verify", "--answer", "Desk", "--wait", "5"} << true
                                             << "Desk" << true << 5.0;
        QTest::newRow("verify nobody") << QStringList{"verify"} << false << "" << false << 0.0;
        QTest::newRow("verify two") << QStringList{"verify", "a", "b"} << false << "" << false << 0.0;
        // 3601 seconds is an hour and one second, just over the limit in the row's name.
        QTest::newRow("wait beyond an hour") << QStringList{"verify", "--answer", "--wait", "3601"} << false << ""
                                             << false << 0.0;
        QTest::newRow("--answer is not a send option") << QStringList{"send", "--answer", "a"} << false << "" << false
                                                       << 0.0;
        QTest::newRow("identity") << QStringList{"identity", "--json"} << true << "" << false << 3.0;
        QTest::newRow("reset") << QStringList{"identity", "--reset", "--yes"} << true << "" << false << 3.0;
        QTest::newRow("identity takes no id") << QStringList{"identity", "x"} << false << "" << false << 0.0;
    }

    void verifyAndIdentityArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, valid);
        QString error;
        const auto line = parseCommandLine(arguments, &error);
        QCOMPARE(bool(line), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QTEST(line->verifyPeer, "peer");
        QTEST(line->answerVerification, "answer");
        QTEST(line->waitSeconds, "wait");
        // The reset flag has no column: it must be set exactly when the arguments contain
        // "--reset". The other rows thereby check that it stays off.
        QCOMPARE(line->resetIdentity, arguments.contains(QStringLiteral("--reset")));
    }

    // The code shown is grouped for reading; peer names cannot steer the
    // terminal; a wrong code says how many tries are left.
    void verificationStepsOnTheTerminal()
    {
        ControlProtocol::VerificationUpdate update;
        // ESC [ 2 J clears the screen when a terminal receives it, which is why the shown text
        // must not contain the escape character.
        update.peerName = QStringLiteral("Desk\x1b[2J");
        update.step = QStringLiteral("showCode");
        update.code = QStringLiteral("042917");
        const QString shown = verificationStepText(update);
        // Comparing whole lines demands that the code stand alone on its line. "042917" also shows
        // that the leading zero is kept.
        QVERIFY(shown.split(u'\n').contains(QStringLiteral("042 917")));
        QVERIFY(!shown.contains(QChar(0x1b)));
        update.step = QStringLiteral("typeCode");
        // No code was wrong yet, so this step has a question but no text of its own. After one
        // wrong code, the same step gains a text with the tries left.
        QVERIFY(verificationStepText(update).isEmpty());
        update.wrongCodes = 1;
        update.triesLeft = 2;
        QVERIFY(verificationStepText(update).contains(QStringLiteral("Tries left: 2")));
        QVERIFY(verificationQuestion(update).endsWith(QStringLiteral(": ")));
        update.step = QStringLiteral("confirm");
        QVERIFY(verificationQuestion(update).endsWith(QStringLiteral("[y/N] ")));
        // Waiting asks nothing of this user, so there is no question, and a caller can tell from
        // the empty string that no input is due.
        update.step = QStringLiteral("waiting");
        QVERIFY(verificationQuestion(update).isEmpty());
    }

    // Replacing the key needs a yes; the key is made 0600 in a 0700 folder
    // and never printed.
    void identityResetNeedsAYes()
    {
        if (!QFile::exists(QStringLiteral(FRONT_PROGRAM)))
            QSKIP("the front program is not built");
        QTemporaryDir home;
        // The home holds nothing but the settings, so this run is the one that makes the key. The
        // later runs use the same home and must find it.
        const Run shown = runInHome(home, {QStringLiteral("identity"), QStringLiteral("--json")}, QStringLiteral("en"));
        QCOMPARE(shown.exitCode, 0);
        const QJsonObject first = QJsonDocument::fromJson(shown.output.toUtf8()).object();
        // Kept to show after the resets that another key is in place.
        const QString fingerprint = first.value(QStringLiteral("fingerprint")).toString();
        QCOMPARE(fingerprint.size(), 64);
        QCOMPARE(first.value(QStringLiteral("keyFile")).toString(), keyFileIn(home));
        // Qt reports the owner's rights twice, as Owner flags and as User flags for the user who
        // runs the test. For one's own file, mode 0600 therefore reads as these four flags.
        QCOMPARE(QFile::permissions(keyFileIn(home)), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // In Qt's flags 0x0070 is the group and 0x0007 is everyone else, so the mask 0x0077 leaves
        // out the owner's own rights. Nothing may remain for the folder that holds the key.
        QCOMPARE(QFileInfo(QFileInfo(keyFileIn(home)).path()).permissions() & 0x0077, QFileDevice::Permissions{});
        QFile key(keyFileIn(home));
        QVERIFY(key.open(QIODevice::ReadOnly));
        const QByteArray secret = key.readAll();
        // Takes bytes 30 to 49 of the key file as a sample of its content: a run that printed the
        // file would show them.
        QVERIFY(!shown.output.toUtf8().contains(secret.mid(30, 20)));

        // No, the end of input, or an empty line: the key stays.
        for (const QByteArray &answer : {QByteArray("n\n"), QByteArray(), QByteArray("\n"), QByteArray("yep\n")}) {
            // The empty QByteArray writes nothing, so the question meets the end of input at once,
            // whereas "\n" is an empty line. "yep" shows that a word which merely begins with y is
            // no yes.
            const Run refused = runInHome(home, {QStringLiteral("identity"), QStringLiteral("--reset")},
                                          QStringLiteral("en"), answer);
            // Exit code 1 tells a script that nothing was replaced. The question must appear in
            // the output, so the refusal came from the answer and not from an earlier error.
            QCOMPARE(refused.exitCode, 1);
            QVERIFY2(refused.output.contains(QStringLiteral("[y/N]")), qPrintable(refused.output));
            // The file stays open over all four runs, so reading has to go back to its start each
            // time.
            QVERIFY(key.seek(0));
            QCOMPARE(key.readAll(), secret);
        }
        // The first line needs the "y" from the input; the second has its yes in the arguments.
        // The second pass replaces the key made by the first, and both are compared with the
        // original fingerprint.
        for (const QStringList &arguments : {QStringList{"identity", "--reset"}, QStringList{"identity", "--reset", "--yes"}}) {
            const Run replaced = runInHome(home, arguments + QStringList{"--json"}, QStringLiteral("en"), "y\n");
            QCOMPARE(replaced.exitCode, 0);
            // The output may hold the question beside the JSON, so the object's line is found by
            // its brace. Without such a line value(0) gives an empty string, the parsed object is
            // empty, and the check of "replaced" fails.
            const QString line = replaced.output.split(u'\n').filter(QStringLiteral("{")).value(0);
            const QJsonObject after = QJsonDocument::fromJson(line.toUtf8()).object();
            QVERIFY(after.value(QStringLiteral("replaced")).toBool());
            QVERIFY(after.value(QStringLiteral("fingerprint")).toString() != fingerprint);
            QCOMPARE(QFile::permissions(keyFileIn(home)), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        }
    }

    void reachArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, valid);
        QString error;
        const auto line = parseCommandLine(arguments, &error);
        QCOMPARE(bool(line), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QTEST(line->address, "address");
        QTEST(line->forget, "forget");
        // mid(1) drops the command word: "accept B-1 T-7" must give the ids B-1 and T-7, in the
        // order typed. Batch ids and transfer ids are both taken as they stand.
        if (line->command == CommandLine::Command::Accept || line->command == CommandLine::Command::Reject)
            QCOMPARE(line->offerIds, arguments.mid(1));
    }

    // Offers are taken without asking only from devices the user verified,
    // unless told "any": a name or a peer id anyone on the network can claim.
    void autoAcceptChoosesWhoseOffers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("fromAnyone");
        QTest::newRow("serve asks") << QStringList{"serve"} << true << false;
        // The bare option means the same as "=verified"; the wider choice has to be spelled out as
        // "=any".
        QTest::newRow("--auto-accept: verified devices") << QStringList{"serve", "--auto-accept"} << true << false;
        QTest::newRow("=verified") << QStringList{"serve", "--auto-accept=verified"} << true << false;
        QTest::newRow("=any") << QStringList{"serve", "--auto-accept=any"} << true << true;
        // An unknown word refuses the whole line instead of falling back to one of the two
        // choices.
        QTest::newRow("=all is no choice") << QStringList{"serve", "--auto-accept=all"} << false << false;
    }

    void autoAcceptChoosesWhoseOffers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, valid);
        QFETCH(bool, fromAnyone);
        QString error;
        const auto line = parseCommandLine(arguments, &error);
        QCOMPARE(bool(line), valid);
        if (!valid)
            return;
        QCOMPARE(line->autoAcceptAny, fromAnyone);

        using From = OfferAutoAccept::From;
        // Without --auto-accept the choice is chosenDevices, with "=any" it is anyDevice, and with
        // the bare option or "=verified" it is verifiedDevices.
        const From from = !line->autoAccept ? From::chosenDevices : fromAnyone ? From::anyDevice : From::verifiedDevices;
        const IncomingFileOffer offer;
        // The three senders build on one another: the stranger has neither mark, the next is
        // verified, and the last is verified and also set to autoAccept.
        const OfferSender stranger{QStringLiteral("Laptop-1"), QStringLiteral("Laptop")};
        OfferSender verified = stranger;
        verified.verified = true;
        OfferSender chosen = verified;
        chosen.autoAccept = true;
        // For stranger, verified and chosen in turn, plain serve gives no, no, yes; --auto-accept
        // gives no, yes, yes; "=any" gives yes three times. A device the user chose is thus
        // accepted even when the command line says nothing.
        QCOMPARE(OfferAutoAccept::accepts(from, offer, stranger), fromAnyone);
        QCOMPARE(OfferAutoAccept::accepts(from, offer, verified), line->autoAccept);
        QVERIFY(OfferAutoAccept::accepts(from, offer, chosen));
    }

    // A peers line without --wait keeps its 3 seconds, although send waits 10 by default.
    void peersDefaultWaitStays()
    {
        QString error;
        QCOMPARE(parseCommandLine({QStringLiteral("peers")}, &error)->waitSeconds, 3.0);
    }

    void onlyIntroducedPeersAreReady()
    {
        const QList<PeerInfo> peers{
            {QStringLiteral("Studio-AB12"), QStringLiteral("Studio"), PeerConnectionState::connected},
            {QStringLiteral("Den-0001"), QStringLiteral("Den"), PeerConnectionState::connected}, // no hello yet
            {QStringLiteral("Lab-0002"), QStringLiteral("Lab"), PeerConnectionState::discovered},
            // Two devices called Box, told apart by their ids' ends.
            {QStringLiteral("Box-1111"), QStringLiteral("Box-1111"), PeerConnectionState::connected},
            {QStringLiteral("Box-2222"), QStringLiteral("Box-2222"), PeerConnectionState::connected},
        };
        // The names the devices gave for themselves. Both Box peers are listed with the end of
        // their id added, so "Box" equals neither listed name and must still match both.
        const QStringList introduced{QStringLiteral("Studio"), QStringLiteral("Lab"), QStringLiteral("Box")};
        QStringList ready;
        for (const PeerInfo &peer : readyPeers(peers, introduced))
            ready.append(peer.id);
        // Den is left out because its name was not introduced, and Lab because it is merely
        // discovered although its name was. The rest keep the order of the peer list.
        QCOMPARE(ready, (QStringList{"Studio-AB12", "Box-1111", "Box-2222"}));
    }

    void peerIsNamedByIdOrName()
    {
        const QList<PeerInfo> peers{
            {QStringLiteral("Studio-AB12"), QStringLiteral("Studio"), PeerConnectionState::connected},
            {QStringLiteral("Twin-0001"), QStringLiteral("Twin"), PeerConnectionState::connected},
            {QStringLiteral("Twin-0002"), QStringLiteral("Twin"), PeerConnectionState::connected},
            // A device whose name is another's id: the id wins.
            {QStringLiteral("Odd-0003"), QStringLiteral("Studio-AB12"), PeerConnectionState::connected},
        };
        // Two peers fit this text, one by its id and Odd-0003 by its name. The first result must
        // be the one with the id, whose name is Studio; otherwise a device could take another's
        // place by choosing its name.
        QCOMPARE(matchPeer(peers, QStringLiteral("Studio-AB12")).peers.first().name, QStringLiteral("Studio"));
        QCOMPARE(matchPeer(peers, QStringLiteral("Studio")).peers.size(), 1);
        // A name two devices share gives both, so the caller can see that the choice is open. The
        // full id in the next line settles it.
        QCOMPARE(matchPeer(peers, QStringLiteral("Twin")).peers.size(), 2);
        QCOMPARE(matchPeer(peers, QStringLiteral("Twin-0002")).peers.first().id, QStringLiteral("Twin-0002"));
        // Names are compared with their case, so "studio" finds nobody.
        QVERIFY(matchPeer(peers, QStringLiteral("studio")).peers.isEmpty());
    }

    void offerAnswers_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("accept");
        QTest::newRow("y") << QByteArray("y") << true;
        // Blanks around the word, capitals and the carriage return of a CR LF line end must not
        // spoil a yes.
        QTest::newRow("Yes with blanks and CR") << QByteArray(" Yes \r") << true;
        // An empty line takes the default, the capital N in "[y/N]".
        QTest::newRow("empty declines") << QByteArray("") << false;
        QTest::newRow("n") << QByteArray("n") << false;
        QTest::newRow("yep is no yes") << QByteArray("yep") << false;
    }

    void offerAnswers()
    {
        QFETCH(QByteArray, line);
        QTEST(OfferPrompt::isYes(line), "accept");
    }

    void offerQuestionIsSafeForTheTerminal()
    {
        IncomingFileOffer offer;
        offer.name = QStringLiteral("photo.jpg");
        offer.size = 2202010;
        // ESC ] 0 ; begins a command that sets a terminal's title, and the bell character "\a"
        // would end it. Printed raw, the peer's name could therefore change the window title.
        offer.peerName = QStringLiteral("Stu\x1b]0;owned\adio");
        const QString question = OfferPrompt::question(offer, QLocale(QLocale::English));
        // Both control characters become "?", while the printable ones between them stay. 2202010
        // bytes divided by 1048576 is 2.1 MiB, and the last question mark belongs to the sentence.
        QCOMPARE(question, QStringLiteral("Accept photo.jpg (2.1 MiB) from Stu?]0;owned?dio? [y/N] "));
        // A drop is one question.
        QCOMPARE(OfferPrompt::batchQuestion(offer.peerName, 1000, 1288490189, QLocale(QLocale::English)),
                 QStringLiteral("Accept 1,000 files (1.2 GiB) from Stu?]0;owned?dio? [y/N] "));
    }

    // serve on a terminal: a drop is one question and one answer for all
    // its files; a file offered later is a question of its own.
    void promptAsksOnceForADrop()
    {
        FakeDnssdNetwork network;
        Machine machine(network, QStringLiteral("Alpha"), QStringLiteral("1111"));
        // Closed after the prompt that reads it is gone.
        struct Pipe
        {
            int fds[2] = {-1, -1};
            ~Pipe()
            {
                ::close(fds[0]);
                ::close(fds[1]);
            }
        } pipe;
        QCOMPARE(::pipe(pipe.fds), 0);
        const int *input = pipe.fds;
        // Reads its answers from the pipe's read end, so the test can type by writing to the other
        // end.
        OfferPrompt prompt(*machine.manager, input[0]);
        QSignalSpy asked(&prompt, &OfferPrompt::asked);
        ScriptedPeer peer(QStringLiteral("Camera-4242"), QStringLiteral("Camera"));
        TCPPeerConnection *link = startAndConnect(machine, network, peer);
        QVERIFY(link);
        // The 300 frames are joined and sent in one call, so the offers arrive without pauses
        // between them, as when someone drops many files at once.
        QByteArray drop;
        for (int i = 0; i < 300; ++i)
            drop.append(makeControlFrame(photoOffer(QStringLiteral("P%1").arg(i))));
        peer.sendBytes(link, drop);

        QVERIFY(asked.wait(10000));
        // The question has to come after the whole drop is in: all 300 offers are listed by the
        // time it is asked.
        QCOMPARE(machine->incomingFileOffers().size(), 300);
        // The number is formatted with the default locale, as in the prompt's own text, so the
        // check holds wherever the test runs.
        QVERIFY2(asked.first().first().toString().startsWith(QStringLiteral("Accept %1 files").arg(QLocale().toString(300))),
                 qPrintable(asked.first().first().toString()));
        // One line answers all 300 offers. The checks after it retry, because the prompt reads the
        // pipe from the event loop and the answers still have to reach the peer.
        QCOMPARE(::write(input[1], "y\n", 2), 2);
        QTRY_VERIFY(machine->incomingFileOffers().isEmpty());
        QTRY_COMPARE(answeredIds(peer.received, MessageType::fileAccept).size(), 300);
        QCOMPARE(answeredIds(peer.received, MessageType::fileAccept).last(), QStringLiteral("P299"));

        // The yes given to the drop must not carry over: this file gets a question with its own
        // name, and the "n" rejects it alone.
        peer.send(link, photoOffer(QStringLiteral("LATE")));
        QVERIFY(asked.wait(10000));
        QVERIFY(asked.last().first().toString().startsWith(QStringLiteral("Accept LATE.jpg")));
        QCOMPARE(::write(input[1], "n\n", 2), 2);
        QTRY_COMPARE(answeredIds(peer.received, MessageType::fileReject), QStringList{QStringLiteral("LATE")});
        drainPostedEvents();
    }

    // Two prompts share the terminal: a line answers one question, the one
    // opened last; a closed question takes none; the end of input closes all.
    void terminalLinesAnswerOneQuestionEach()
    {
        int fds[2] = {-1, -1};
        QCOMPARE(::pipe(fds), 0);
        QList<QByteArray> offerAnswers, codeAnswers;
        // Plain objects are enough here, as they merely tell open() and close() whose question is
        // meant.
        QObject offer, code;
        {
            // The inner block destroys the reader while the pipe's read end, the two owners and
            // the lists its callbacks write to still exist.
            TerminalLines lines(fds[0]);
            QSignalSpy ended(&lines, &TerminalLines::inputEnded);
            lines.open(&offer, [&](const QByteArray &line) { offerAnswers.append(line); });
            lines.open(&code, [&](const QByteArray &line) { codeAnswers.append(line); });
            // Three lines arrive in one write. "y" goes to code, which opened last; that closes
            // its question, so "n" goes to offer; "stray" finds no open question and is dropped.
            QCOMPARE(::write(fds[1], "y\nn\nstray\n", 10), 10);
            QVERIFY(QTest::qWaitFor([&] { return offerAnswers.size() == 1; }));
            QCOMPARE(codeAnswers, QList<QByteArray>{"y"});
            QCOMPARE(offerAnswers, QList<QByteArray>{"n"});
            // Opened and closed again without a line in between. The count of offer answers must
            // therefore still be 1 at the end.
            lines.open(&offer, [&](const QByteArray &line) { offerAnswers.append(line); });
            lines.close(&offer);
            // This question is still open when the write end closes. The end of input must close
            // it without calling its callback, so the count of code answers stays at 1 and no
            // empty line passes for an answer.
            lines.open(&code, [&](const QByteArray &line) { codeAnswers.append(line); });
            ::close(fds[1]);
            QVERIFY(ended.wait(5000));
            QVERIFY(lines.hasEnded());
            QCOMPARE(offerAnswers.size(), 1);
            QCOMPARE(codeAnswers.size(), 1);
        }
        ::close(fds[0]);
        drainPostedEvents();
    }

    // serve on a terminal answers a check another device started: the
    // user's yes alone marks that device verified here.
    void verificationPromptAsksToConfirm_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("verified");
        QTest::newRow("yes") << QByteArray("y\n") << true;
        QTest::newRow("no") << QByteArray("n\n") << false;
    }

    void verificationPromptAsksToConfirm()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, verified);
        Pair pair;
        QVERIFY(pair.connect());
        // The pair is linked at this point, and the first nearby peer of each engine is taken to
        // be the other one.
        const QString betaId = pair.alpha->nearbyPeers().first().id;
        const QString alphaId = pair.beta->nearbyPeers().first().id;
        // The check is tried over an encrypted link; where the two engines have none, the test is
        // skipped instead of failing.
        if (pair.alpha->peerSecurity(betaId) != PeerSecurity::encrypted)
            QSKIP("the link between two engines is not encrypted");
        // Closes both ends on every way out, also when a failed check returns early. It is
        // declared before the reader and the prompt, so it is destroyed after them.
        struct Pipe
        {
            int fds[2] = {-1, -1};
            ~Pipe()
            {
                ::close(fds[0]);
                ::close(fds[1]);
            }
        } pipe;
        QCOMPARE(::pipe(pipe.fds), 0);
        TerminalLines lines(pipe.fds[0]);
        VerificationPrompt prompt(*pair.beta.manager, lines);
        QSignalSpy asked(&prompt, &VerificationPrompt::asked);
        // The latest state Beta reported, empty until its first signal. The waits below read it
        // for the code and for the outcome.
        std::optional<VerificationState> shown;
        QObject::connect(pair.beta.manager.get(), &TransferManager::verificationChanged, &prompt,
                         [&](const VerificationState &state) { shown = state; });

        // Alpha starts the check and Beta shows the code. The test then submits that code on
        // Alpha's side, as its user would after reading Beta's screen. Not until then is Beta's
        // user asked to confirm.
        const VerificationStart start = pair.alpha->startVerification(betaId);
        QVERIFY(QTest::qWaitFor([&] { return shown && shown->step == VerificationStep::showCode; }));
        QVERIFY(pair.alpha->submitVerificationCode(start.id, shown->code));
        QVERIFY(asked.wait(10000));
        QVERIFY(asked.first().first().toString().contains(QStringLiteral("Alpha")));
        QCOMPARE(::write(pipe.fds[1], answer.constData(), size_t(answer.size())), answer.size());
        QVERIFY(QTest::qWaitFor([&] { return shown->isFinished(); }));
        // The code was right in both rows, so the answer alone decides: a no ends the check as
        // failed.
        QCOMPARE(shown->step, verified ? VerificationStep::verified : VerificationStep::failed);
        // Looks at what Beta itself keeps about Alpha, beyond the state it showed: the trust must
        // be there after a yes and absent after a no.
        QCOMPARE(pair.beta->deviceTrust(alphaId)->verified, verified);
        drainPostedEvents();
    }

    void offersAreListedByBatch()
    {
        using Offer = ControlProtocol::OfferListing;
        const QList<Offer> offers{
            {QStringLiteral("T1"), QStringLiteral("B1"), QStringLiteral("a.jpg"), 1024, {}, QStringLiteral("Camera")},
            {QStringLiteral("T2"), QStringLiteral("B1"), QStringLiteral("b\x1b[2J.jpg"), 2048, {}, QStringLiteral("Camera")},
            {QStringLiteral("T3"), QStringLiteral("B2"), QStringLiteral("notes.txt"), 10, {}, QStringLiteral("Studio")},
        };
        // The two files of B1 share a heading with their sum, 1024 + 2048 = 3072 bytes or 3.0 KiB,
        // and the batch id, which answers them together. The lone file of B2 gets a single line
        // with its own id. The escape character in a file name is shown as "?".
        QCOMPARE(offersText(offers, QLocale(QLocale::English)),
                 QStringLiteral("Camera: 2 files (3.0 KiB), batch B1\n"
                                "  a.jpg (1.0 KiB)  T1\n"
                                "  b?[2J.jpg (2.0 KiB)  T2\n"
                                "Studio: notes.txt (10 bytes)  T3\n"));
        QCOMPARE(offersText({}), QStringLiteral("No offers waiting\n"));
    }

    // A yes in the user's language accepts, and so does the English one,
    // which fingers and scripts type whatever the language.
    void offerAnswersInTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("accept");
        QTest::newRow("German ja") << "de" << QByteArray("ja") << true;
        // The single letter counts as well as the word, whatever its case, and a trailing carriage
        // return does no harm.
        QTest::newRow("German J") << "de" << QByteArray("J\r") << true;
        QTest::newRow("German y") << "de" << QByteArray("y") << true;
        QTest::newRow("German nein") << "de" << QByteArray("nein") << false;
        QTest::newRow("Russian да") << "ru" << QByteArray("Да") << true;
        QTest::newRow("Russian yes") << "ru" << QByteArray("yes") << true;
        QTest::newRow("Japanese はい") << "ja" << QByteArray("はい") << true;
        QTest::newRow("French non") << "fr" << QByteArray("non") << false;
        // "ja" counts while German is set and not in English: a word from a language that is not
        // in use must not accept files.
        QTest::newRow("English ja is no yes") << "en" << QByteArray("ja") << false;
        // Going by the row's name, "|" separates the words of a yes in the table. Typed alone it
        // must not match.
        QTest::newRow("the separator is no yes") << "de" << QByteArray("|") << false;
    }
    void offerAnswersInTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, line);
        setMessageLanguages({language});
        const bool accepted = OfferPrompt::isYes(line);
        // English comes back before the check, because a failing QTEST returns at once and would
        // leave the row's language set for the tests that follow.
        setMessageLanguages({QStringLiteral("en")});
        QTEST(accepted, "accept");
    }

    // Every text the command line prints comes from the string table: in
    // the pseudo-language each line shows its marks, whatever values (names,
    // paths, numbers) it holds.
    void printedTextsAreAllTranslatable()
    {
        setMessageLanguages({QString(pseudoLanguage)});
        QStringList printed = CommandLine::usage().split(u'\n');
        // Each of these lines fails for its own reason: an unknown command, port 0, nothing to
        // send, no address, no offer id, and an option without its value. Together they bring out
        // several error texts.
        for (const QStringList &arguments : {QStringList{"bogus"}, QStringList{"--port", "0"}, QStringList{"send"},
                                             QStringList{"connect"}, QStringList{"accept"}, QStringList{"--wait"}}) {
            QString error;
            QVERIFY(!parseCommandLine(arguments, &error));
            printed.append(error);
        }
        for (const QStringList &arguments : {QStringList{"verify"}}) {
            QString error;
            QVERIFY(!parseCommandLine(arguments, &error));
            printed.append(error);
        }
        ControlProtocol::VerificationUpdate step;
        step.peerName = QStringLiteral("Desk");
        step.code = QStringLiteral("123456");
        // The reason is passed in as a value, not taken from the table here. The middle dot is one
        // of the marks, so a line that holds nothing but the reason still passes.
        step.failure = QStringLiteral("·");
        step.wrongCodes = 1;
        step.triesLeft = 1;
        // With wrongCodes at 1 the typeCode step has a text too. The filter below keeps lines with
        // at least one character besides digits and blanks, so "123 456" and empty lines drop out.
        for (const char *name : {"waiting", "typeCode", "showCode", "confirm", "verified", "failed"}) {
            step.step = QString::fromLatin1(name);
            // The code's own line is a value, not a text.
            printed.append(verificationStepText(step).split(u'\n').filter(QRegularExpression(QStringLiteral("[^0-9 ]"))));
            printed.append(verificationQuestion(step));
        }
        printed.append(identityText({QString(64, u'a'), QStringLiteral("/k")}, true).split(u'\n'));
        printed.append(identityResetQuestion());
        VerificationState incoming;
        incoming.peerName = QStringLiteral("Desk");
        incoming.code = QStringLiteral("123 456");
        incoming.failure = QStringLiteral("·");
        for (const VerificationStep kind : {VerificationStep::showCode, VerificationStep::verified, VerificationStep::failed}) {
            incoming.step = kind;
            // "123 456" drops out here by the same filter, while the words around it stay.
            printed.append(VerificationPrompt::stepText(incoming).split(u'\n').filter(QRegularExpression(QStringLiteral("[^0-9 ]"))));
        }
        printed.append(VerificationPrompt::confirmQuestion(incoming));
        IncomingFileOffer offer;
        offer.name = QStringLiteral("photo.jpg");
        offer.size = 2202010;
        offer.peerName = QStringLiteral("Studio");
        printed.append(OfferPrompt::question(offer));
        printed.append(OfferPrompt::batchQuestion(offer.peerName, 1000, 1288490189));
        printed.append(offersText({}).split(u'\n'));
        // Two offers in one batch bring out the heading for several files as well as the indented
        // line for each.
        printed.append(offersText({{QStringLiteral("T1"), QStringLiteral("B1"), QStringLiteral("a.jpg"), 1024, {},
                                    QStringLiteral("Camera")},
                                   {QStringLiteral("T2"), QStringLiteral("B1"), QStringLiteral("b.jpg"), 1024, {},
                                    QStringLiteral("Camera")}})
                           .split(u'\n'));
        setMessageLanguages({QStringLiteral("en")});
        verifyPseudoLanguageMarks(printed);
    }

    // A translation wider than English still fits the terminal: its lines
    // are wrapped again (synopsis lines are as long as in English).
    void helpFitsTheTerminal_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "de", "es", "it", "pt_PT", "uk", "ar", "he"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void helpFitsTheTerminal()
    {
        QFETCH(QString, language);
        setMessageLanguages({language});
        const QStringList lines = CommandLine::usage().split(u'\n');
        setMessageLanguages({QStringLiteral("en")});
        // Spares lines with a "[" right after the command. This is narrower than the pattern in
        // verifyPseudoLanguageMarks, which also spares a command alone or one followed by a
        // capital.
        static const QRegularExpression synopsis(QStringLiteral("^  [a-z]+ \\["));
        for (const QString &line : lines) {
            if (!synopsis.match(line).hasMatch())
                QVERIFY2(line.size() <= 80, qPrintable(line));
        }
    }

    // The same for what the programs print, command by command, in a home
    // of their own with no instance running.
    void programsPrintTheLanguage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("help") << QStringList{"--help"};
        QTest::newRow("unknown command") << QStringList{"bogus"};
        QTest::newRow("devices") << QStringList{"devices"};
        // The home remembers one device, Studio with the id dev-1, so "nobody" matches neither its
        // name nor its id.
        QTest::newRow("forget unknown") << QStringList{"devices", "--forget", "nobody"};
        QTest::newRow("offers") << QStringList{"offers"};
        QTest::newRow("accept") << QStringList{"accept", "T1"};
        // The bracket is not closed, so this is no valid address.
        QTest::newRow("connect") << QStringList{"connect", "[::1"};
        QTest::newRow("send a missing file") << QStringList{"send", "/nonexistent/quillora-test"};
        QTest::newRow("doctor") << QStringList{"doctor", "--dnssd", "embedded"};
        QTest::newRow("verify") << QStringList{"verify", "Desk"};
        QTest::newRow("verify --answer") << QStringList{"verify", "--answer"};
        QTest::newRow("identity") << QStringList{"identity"};
        // runInLanguage passes no input, so the question meets the end of input and counts as
        // refused.
        QTest::newRow("identity --reset, not confirmed") << QStringList{"identity", "--reset"};
    }
    void programsPrintTheLanguage()
    {
        QFETCH(QStringList, arguments);
        if (!QFile::exists(QStringLiteral(FRONT_PROGRAM)))
            QSKIP("the front program is not built");
        const QString output = runInLanguage(arguments, QString(pseudoLanguage));
        // Blank lines are skipped by the mark check, so a run that printed nothing would pass it.
        // That case is ruled out first.
        QVERIFY2(!output.trimmed().isEmpty(), "nothing printed");
        verifyPseudoLanguageMarks(output.split(u'\n'));
    }

    // Scripts read --json runs: their messages are English in every language.
    void jsonRunsSpeakEnglish_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("send, in the front") << QStringList{"send", "--json", "/nonexistent/quillora-test"}
                                            << "quillora: /nonexistent/quillora-test: no such file";
        QTest::newRow("devices, in the headless program") << QStringList{"devices", "--json", "--forget", "nobody"}
                                                          << "quillora: no remembered device \"nobody\"";
    }
    void jsonRunsSpeakEnglish()
    {
        QFETCH(QStringList, arguments);
        if (!QFile::exists(QStringLiteral(FRONT_PROGRAM)))
            QSKIP("the front program is not built");
        // The run asks for German. Comparing the whole trimmed output also shows that nothing else
        // was printed, in either language, on standard output or error.
        QTEST(runInLanguage(arguments, QStringLiteral("de")).trimmed(), "expected");
    }

    void throttleReportsStatesAtOnceAndProgressSparingly()
    {
        // The throttle asks this variable for the time, in milliseconds. Time stands still unless
        // the test moves it, so the counts do not depend on the machine's speed.
        qint64 now = 0;
        TransferThrottle throttle(std::chrono::milliseconds(100));
        throttle.setClock([&] { return now; });
        QSignalSpy changed(&throttle, &TransferThrottle::recordChanged);
        const QUuid id = QUuid::createUuid();

        throttle.update({record(id, 0, TransferState::waiting())});
        QCOMPARE(changed.size(), 1);
        now = 10;
        throttle.update({record(id, 0.1, TransferState::transferring())});
        QCOMPARE(changed.size(), 2); // new state
        // The clock goes from 20 to 90 and the progress from 0.2 to 0.9. The last report went out
        // at 10, so at most 80 of the 100 ms have passed and all eight updates are held back.
        for (int step = 2; step <= 9; ++step) {
            now += 10;
            throttle.update({record(id, step / 10.0, TransferState::transferring())});
        }
        QCOMPARE(changed.size(), 2); // progress held back within 100 ms
        // Hands out what was held back as one report with the newest progress, 0.9; the seven
        // values before it are skipped.
        throttle.flush();
        QCOMPARE(changed.size(), 3);
        QCOMPARE(changed.last().first().value<TransferRecord>().progress, 0.9);
        throttle.update({record(id, 1, TransferState::completed())});
        QCOMPARE(changed.size(), 4); // a final state is never held back
        // The final report left nothing held back, so this flush must stay silent.
        throttle.flush();
        QCOMPARE(changed.size(), 4);
        // More than the 100 ms have passed now, so what holds this report back is that the record
        // is unchanged, not the time.
        now += 200;
        throttle.update({record(id, 1, TransferState::completed())});
        QCOMPARE(changed.size(), 4); // nothing new
    }

    void throttleFollowsWatchedRecordsAndReportsTheirLoss()
    {
        TransferThrottle throttle;
        QSignalSpy changed(&throttle, &TransferThrottle::recordChanged);
        QSignalSpy gone(&throttle, &TransferThrottle::recordGone);
        const QUuid mine = QUuid::createUuid();
        const QUuid other = QUuid::createUuid();
        const QUuid neverListed = QUuid::createUuid();
        throttle.watch(mine);
        throttle.watch(neverListed);
        // update() takes the full list of records. A watched id that is not in it is reported
        // gone, even one that was not listed before, while "other" is passed over because it is
        // not watched.
        throttle.update({record(other, 0, TransferState::waiting()), record(mine, 0, TransferState::waiting())});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().value<TransferRecord>().id, mine);
        QCOMPARE(gone.size(), 1);
        QCOMPARE(gone.first().first().value<QUuid>(), neverListed);
        // Now "mine" is missing from the list and is reported gone. The count is 2 and not 3, so
        // the loss of neverListed is not reported a second time.
        throttle.update({record(other, 0, TransferState::waiting())});
        QCOMPARE(gone.size(), 2);
        QCOMPARE(gone.last().first().value<QUuid>(), mine);
    }

    // Here records come one at a time through change() and remove(). A record that is not
    // mentioned is not lost, unlike with update(), which reads absence from the list as loss.
    void throttleFollowsChangesOneByOne()
    {
        TransferThrottle throttle;
        QSignalSpy changed(&throttle, &TransferThrottle::recordChanged);
        QSignalSpy gone(&throttle, &TransferThrottle::recordGone);
        const QUuid mine = QUuid::createUuid();
        const QUuid other = QUuid::createUuid();

        // Seen before anything was watched (its id was not known yet)...
        throttle.change(record(mine, 0, TransferState::waiting()));
        // Nothing is watched yet, so any record is reported.
        QCOMPARE(changed.size(), 1);
        // ...and reported again once watched, even though it did not change.
        throttle.watch(mine);
        throttle.change(record(mine, 0, TransferState::waiting()));
        QCOMPARE(changed.size(), 2);
        throttle.change(record(other, 0, TransferState::waiting()));
        QCOMPARE(changed.size(), 2); // not watched

        // This record is not among the watched ones, so its removal is no news.
        throttle.remove(other);
        QCOMPARE(gone.size(), 0);
        throttle.remove(mine);
        QCOMPARE(gone.size(), 1);
        QCOMPARE(gone.first().first().value<QUuid>(), mine);
        throttle.remove(mine);
        QCOMPARE(gone.size(), 1); // once
    }

    // The front starts the other programs by absolute paths only: beside
    // its own file, or where they are installed when it cannot tell where
    // that is. A path relative to the current folder would run whatever
    // program lies there.
    void programsAreStartedByAbsolutePaths_data()
    {
        QTest::addColumn<QString>("ownFolder");
        QTest::addColumn<QString>("headless");
        QTest::addColumn<QString>("desktop");
        // From /opt/q/bin the desktop program is expected in the same folder, the headless one in
        // libexec/quillora beside bin.
        QTest::newRow("beside this program") << "/opt/q/bin" << "/opt/q/libexec/quillora/quillora"
                                             << "/opt/q/bin/quillora-desktop";
        QTest::newRow("folder unknown") << "" << INSTALLED_HEADLESS << INSTALLED_DESKTOP;
        // "bin" would be looked up from the current folder, so it is treated like an unknown one
        // and the installed paths are used.
        QTest::newRow("relative folder") << "bin" << INSTALLED_HEADLESS << INSTALLED_DESKTOP;
    }

    void programsAreStartedByAbsolutePaths()
    {
        QFETCH(QString, ownFolder);
        QFETCH(QString, headless);
        QFETCH(QString, desktop);
        const std::filesystem::path folder = ownFolder.toStdString();
        QCOMPARE(QString::fromStdString(headlessProgramPath(folder)), headless);
        QCOMPARE(QString::fromStdString(desktopProgramPath(folder)), desktop);
        // These check the expected values, which the two comparisons above tie to the results.
        // They matter most for the installed paths, which come in as macros.
        QVERIFY(QDir::isAbsolutePath(headless));
        QVERIFY(QDir::isAbsolutePath(desktop));
    }

    // The real front, with /proc hidden from it in a mount namespace of its
    // own, run from a folder where ../libexec/quillora/quillora is a program
    // that is not ours: it is not run.
    void frontWithoutProcRunsNothingRelative()
    {
        if (!QFile::exists(QStringLiteral(FRONT_PROGRAM)))
            QSKIP("the front program is not built");
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("here")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("libexec/quillora")));
        const QString planted = dir.filePath(QStringLiteral("libexec/quillora/quillora"));
        // Creating this file is all the planted script does, so its presence would show that the
        // script ran.
        const QString marker = dir.filePath(QStringLiteral("planted program ran"));
        QFile script(planted);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch \"" + QFile::encodeName(marker) + "\"\n");
        script.close();
        // Without the right to execute, the script could not run in any case, and the test would
        // pass without showing anything.
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));

        QProcess front;
        front.setWorkingDirectory(dir.filePath(QStringLiteral("here")));
        // Private propagation keeps the mount inside the new namespace. The shell covers /proc
        // with an empty tmpfs and then replaces itself with the front program, which it gets as
        // "$0", the first argument after the script.
        front.start(QStringLiteral("unshare"),
                    {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                     QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("mount -t tmpfs none /proc || exit 77; exec \"$0\" devices"),
                     QStringLiteral(FRONT_PROGRAM)});
        QVERIFY(front.waitForFinished(20000));
        const QByteArray errors = front.readAllStandardError();
        // 77 is the script's own code for a mount that was refused; a message naming unshare
        // covers a namespace that could not be made. In both cases the front did not run, so there
        // is nothing to judge.
        if (front.exitCode() == 77 || errors.contains("unshare"))
            QSKIP("no mount namespace here (needs root)");
        QVERIFY(!QFile::exists(marker));
        // Where nothing is installed, the front must fail with a message that names the installed
        // path, which shows what it tried to start. Where that program exists, no such message is
        // due.
        if (!QFile::exists(QStringLiteral(INSTALLED_HEADLESS)))
            QVERIFY2(errors.contains(INSTALLED_HEADLESS), errors.constData());
    }

    void barLineFitsItsWidth()
    {
        // The name alone is far longer than the 78 columns, so the line fits only if the name is
        // shortened while the bar and the speed stay whole.
        const QString line = ProgressDisplay::barLine(QString(200, QLatin1Char('n')), QStringLiteral("Studio"), 0.426,
                                                      12.3e6, 78);
        QCOMPARE(line.size(), 78);
        // 0.426 of 20 cells is 8.52, drawn as 8 full cells, and 42.6 percent is shown as 42: both
        // are rounded down. The speed counts in decimal megabytes, 12.3e6 bytes as 12.3 MB.
        QVERIFY(line.contains(QStringLiteral("[########------------]  42%  12.3 MB/s")));
        // A progress that is not a number, such as 0 divided by 0 gives, must be shown as 0%.
        QVERIFY(ProgressDisplay::barLine(QStringLiteral("a"), QStringLiteral("b"), qQNaN(), 0, 78).contains(
            QStringLiteral("  0%")));
    }
};

// Makes a QCoreApplication, so the tests have an event loop but need no display. The .moc file is
// included below because the class with Q_OBJECT is defined in this source file rather than in a
// header.
QTEST_GUILESS_MAIN(CliPartsTest)
#include "tst_cliparts.moc"
