/*
 * Drives the panel's view model against a fake engine and checks both directions: engine state has
 * to show up in the lists, texts and flags, and user actions have to reach the engine as recorded
 * calls. A case fills the engine, builds a model on it, acts as the panel would, then compares
 * engine.calls, engine.sentFiles or what the model shows. Fields set before the model is built
 * test its starting state, while the engine's set and add functions test live updates. The engine
 * is declared before the model, so it outlives it. Slots ending in _data supply the rows for the
 * slot of the same name.
 */
#include "FakeEngine.h"
#include "ui/FileChooser.h"
#include "strings/LocalizedStrings.h"
#include "ui/DisplayTexts.h"
#include "ui/PanelViewModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

// Answers with the files it was given, as if the user picked them.
class ScriptedChooser final : public FileChooser
{
public:
    explicit ScriptedChooser(QList<QUrl> answer)
        : m_answer(std::move(answer))
    {
    }
    // Runs the callback before returning, so a test can check the engine's calls right after
    // asking for files, without an event loop. An empty answer plays the cancelled dialog.
    void chooseFiles(QObject *, std::function<void(const QList<QUrl> &)> done) override { done(m_answer); }

private:
    QList<QUrl> m_answer;
};

// Two connected devices and one that is only discovered are enough to build the cases of none, one
// or several possible targets. Ids differ from names, so an expected call such as
// "sendText:peerA-1:hello" fails if the name is passed instead of the id.
const PeerInfo peerA = peer(QStringLiteral("peerA-1"), QStringLiteral("Alpha"), PeerConnectionState::connected);
const PeerInfo peerB = peer(QStringLiteral("peerB-2"), QStringLiteral("Beta"), PeerConnectionState::connected);
const PeerInfo peerC = peer(QStringLiteral("peerC-3"), QStringLiteral("Gamma"), PeerConnectionState::discovered);

QUrl file(const QString &name)
{
    return QUrl::fromLocalFile(QStringLiteral("/tmp/") + name);
}

} // namespace

// QTest finds the private slots through the meta-object and runs them as tests. No fixture is
// shared: a case makes its own engine and model, so cases do not depend on their order.
class PanelViewModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listsFollowTheEngine()
    {
        FakeEngine engine;
        PanelViewModel model(engine, nullptr);
        QVERIFY(!model.hasPeers());
        QVERIFY(!model.hasOffers());
        QVERIFY(!model.hasTextMessages());
        QVERIFY(!model.hasTransfers());
        QVERIFY(!model.canSend());

        engine.setPeers({peerA, peerC});
        QCOMPARE(model.peers()->rowCount(), 2);
        // Row 1 is peerC, the device that is found but not connected. The engine's change is
        // visible as soon as setPeers() returns, with no wait for the event loop.
        QCOMPARE(model.peers()->data(model.peers()->index(1), PeerListModel::StateLabelRole).toString(),
                 localized(QStringLiteral("peer_state_discovered")));
        // One connected device is enough to send, even with an unconnected one beside it.
        QVERIFY(model.canSend());
        // A found device that does not answer says so, and why.
        PeerInfo silent = peerC;
        // The state stays discovered, so the new label has to come from this flag, which outranks
        // the state when the label is chosen.
        silent.notAnswering = true;
        silent.notAnsweringReason = QStringLiteral("It does not answer on port 47800.");
        engine.setPeers({peerA, silent});
        QCOMPARE(model.peers()->data(model.peers()->index(1), PeerListModel::StateLabelRole).toString(),
                 localized(QStringLiteral("peer_state_not_answering")));
        QCOMPARE(model.peers()->data(model.peers()->index(1), PeerListModel::NotAnsweringReasonRole).toString(),
                 silent.notAnsweringReason);
        // The reason belongs to its own row: the connected device beside the silent one must show
        // none.
        QVERIFY(model.peers()->data(model.peers()->index(0), PeerListModel::NotAnsweringReasonRole).toString().isEmpty());

        engine.setOffers({offer(QStringLiteral("o1"), QStringLiteral("a.jpg"), 10, QStringLiteral("Alpha"), true)});
        QVERIFY(model.hasOffers());
        QCOMPARE(model.offers()->data(model.offers()->index(0), OfferListModel::IsLivePhotoRole).toBool(), true);
        engine.setOffers({});
        QVERIFY(!model.hasOffers());
    }

    void showsTheFirstSixTransfers()
    {
        FakeEngine engine;
        QList<TransferRecord> records;
        // Seven records against a limit of six: file0 to file5 get rows in the engine's order and
        // file6 is left out, so index 5 is the last row.
        for (int i = 0; i < 7; ++i)
            records.append(record(QStringLiteral("file%1").arg(i), TransferDirection::sending, TransferState::waiting()));
        engine.records = records;
        PanelViewModel model(engine, nullptr);
        QCOMPARE(model.transfers()->rowCount(), 6);
        QCOMPARE(model.transfers()->data(model.transfers()->index(5), TransferListModel::NameRole).toString(),
                 QStringLiteral("file5"));
    }

    void progressKeepsRowsInPlace()
    {
        FakeEngine engine;
        // The same record is changed and handed over again, so its id stays equal and the list can
        // match the update to the existing row.
        TransferRecord r = record(QStringLiteral("big.iso"), TransferDirection::receiving, TransferState::transferring());
        engine.records = {r};
        PanelViewModel model(engine, nullptr);
        QSignalSpy resets(model.transfers(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(model.transfers(), &QAbstractItemModel::dataChanged);
        r.progress = 0.5;
        engine.setRecords({r});
        // A reset would make a view rebuild its rows on each progress step. One changed record has
        // to arrive as exactly one dataChanged and no reset.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(model.transfers()->data(model.transfers()->index(0), TransferListModel::ProgressRole).toDouble(), 0.5);
        QVERIFY(model.transfers()->data(model.transfers()->index(0), TransferListModel::IsTransferringRole).toBool());
        r.state = TransferState::completed();
        engine.setRecords({r});
        QVERIFY(!model.transfers()->data(model.transfers()->index(0), TransferListModel::IsTransferringRole).toBool());
    }

    void rowActionsCallTheEngine()
    {
        FakeEngine engine;
        engine.offers = {offer(QStringLiteral("o1"), QStringLiteral("a.jpg"), 10, QStringLiteral("Alpha"))};
        TransferRecord openable = record(QStringLiteral("a.jpg"), TransferDirection::receiving, TransferState::completed());
        openable.locationURL = file(QStringLiteral("a.jpg"));
        const TransferRecord closed = record(QStringLiteral("b.jpg"), TransferDirection::sending, TransferState::failed({}));
        engine.records = {openable, closed};
        engine.error = QStringLiteral("Broken");
        PanelViewModel model(engine, nullptr);

        model.refresh();
        model.dismissError();
        model.acceptOffer(QStringLiteral("o1"));
        model.rejectOffer(QStringLiteral("o1"));
        // An id that matches no offer must stop in the model; the call list below has no entry for
        // it.
        model.acceptOffer(QStringLiteral("unknown"));
        model.openTransfer(uuidText(openable.id));
        model.openTransfer(uuidText(closed.id)); // no location: no open button, nothing to do
        model.removeTransfer(uuidText(closed.id));
        // Eight actions leave six entries, in order. The unknown offer and the transfer without a
        // location add none, refresh() shows up as "restart", and dismissError() as setLastError
        // with an empty text.
        QCOMPARE(engine.calls, (QStringList{QStringLiteral("restart"), QStringLiteral("setLastError:"),
                                            QStringLiteral("acceptOffer:o1"), QStringLiteral("rejectOffer:o1"),
                                            QStringLiteral("openTransferLocation:") + uuidText(openable.id),
                                            QStringLiteral("removeTransfer:") + uuidText(closed.id)}));
        QVERIFY(!model.hasError());
    }

    void composerSends_data()
    {
        // The types given to addColumn must match those in QFETCH exactly, or QTest aborts the
        // test. An empty "choose" means all connected devices, which is why "-" is needed to mark
        // that no question is expected.
        QTest::addColumn<QList<PeerInfo>>("peers");
        QTest::addColumn<QString>("choose"); // answer to the device choice; "-" when none is asked
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expectedCalls");
        QTest::addColumn<bool>("staysOpen");
        // peerC is not connected, so peerA is the only target and no question comes up. The text
        // is trimmed before sending: "  hello\n" goes out as "hello".
        QTest::newRow("one peer: no question")
            << QList<PeerInfo>{peerA, peerC} << "-" << "  hello\n" << QStringList{"sendText:peerA-1:hello"} << false;
        QTest::newRow("two peers, second chosen")
            << QList<PeerInfo>{peerA, peerB} << "peerB-2" << "hi" << QStringList{"sendText:peerB-2:hi"} << false;
        // The engine lists Beta, Gamma, Alpha, but the expected calls go to Alpha and then Beta.
        // Sending follows the panel's sorted order, not the engine's, and passes over the
        // unconnected Gamma.
        QTest::newRow("two peers, all devices")
            << QList<PeerInfo>{peerB, peerC, peerA} << "" << "hi"
            << QStringList{"sendText:peerA-1:hi", "sendText:peerB-2:hi"} << false;
        // Text that is empty after trimming makes no call and leaves the composer open.
        QTest::newRow("only blanks") << QList<PeerInfo>{peerA} << "-" << " \n\t " << QStringList{} << true;
    }
    void composerSends()
    {
        QFETCH(QList<PeerInfo>, peers);
        QFETCH(QString, choose);
        QFETCH(QString, typed);
        QFETCH(QStringList, expectedCalls);
        QFETCH(bool, staysOpen);
        FakeEngine engine;
        engine.peers = peers;
        PanelViewModel model(engine, nullptr);
        model.toggleComposer();
        // With several connected devices the question comes first, and the composer opens only
        // once it has been answered.
        QCOMPARE(model.deviceChoiceOpen(), choose != "-");
        if (choose != "-") {
            QVERIFY(!model.showComposer());
            model.chooseDevice(choose);
            QVERIFY(!model.deviceChoiceOpen());
        }
        QVERIFY(model.showComposer());
        model.setComposerText(typed);
        QCOMPARE(model.canSendComposedText(), !typed.trimmed().isEmpty());

        model.sendComposedText();
        QCOMPARE(engine.calls, expectedCalls);
        QCOMPARE(model.showComposer(), staysOpen);
        // A sent text is cleared. An unsent one stays exactly as typed, blanks included, not in
        // its trimmed form.
        QCOMPARE(model.composerText(), staysOpen ? typed : QString());
    }

    // A sent text leaves a trace in the panel: sending, sent to whom, or not
    // sent and why; a text that could go nowhere stays in the composer.
    void sentTextLeavesATrace()
    {
        FakeEngine engine;
        engine.peers = {peerA, peerB};
        PanelViewModel model(engine, nullptr);
        // One trace object is followed through the sends below, so its status must be replaced by
        // each new send rather than added to.
        SentTextTrace &trace = *model.sentText();
        model.composeTextTo(peerA.id);
        model.setComposerText(QStringLiteral("hi"));
        model.sendComposedText();
        QVERIFY(!model.showComposer());
        QCOMPARE(trace.status(), QStringLiteral("Sending text to Alpha…"));
        // The trace waits for the ids of its own messages, so a result with a foreign id must
        // leave the status alone. The second argument is the error, and an empty one means
        // success.
        Q_EMIT engine.textSent(QStringLiteral("unrelated"), QString());
        QCOMPARE(trace.status(), QStringLiteral("Sending text to Alpha…"));
        Q_EMIT engine.textSent(QStringLiteral("message1"), QString());
        QCOMPARE(trace.status(), QStringLiteral("Text sent to Alpha"));
        QVERIFY(!trace.failed());

        // To every device: one of the two fails, and the trace says which.
        model.toggleComposer();
        model.chooseDevice(QString());
        model.setComposerText(QStringLiteral("to all"));
        model.sendComposedText();
        QCOMPARE(trace.status(), QStringLiteral("Sending text to 2 devices…"));
        // Texts to all go out in name order, so message2 is Alpha's and message3 is Beta's. One
        // success does not hide the other's failure: the final status names only Beta and gives
        // the reason.
        Q_EMIT engine.textSent(QStringLiteral("message2"), QString());
        Q_EMIT engine.textSent(QStringLiteral("message3"), QStringLiteral("The connection was lost."));
        QCOMPARE(trace.status(), QStringLiteral("Text not sent to Beta: The connection was lost."));
        QVERIFY(trace.failed());

        // The engine refuses at once (too long, say): the composer keeps it.
        engine.nextMessageId.clear();
        model.toggleComposer();
        model.chooseDevice(peerB.id);
        model.setComposerText(QStringLiteral("refused"));
        model.sendComposedText();
        QVERIFY(model.showComposer());
        QCOMPARE(model.composerText(), QStringLiteral("refused"));
    }

    // Quit asks first while transfers run; with none it quits at once.
    void quitAsksWhileTransfersRun()
    {
        FakeEngine engine;
        PanelViewModel model(engine, nullptr);
        // The spy counts over the whole case: 1 after the first quit, still 1 while the question
        // is open and after it is cancelled, and 2 after the confirmation.
        QSignalSpy quit(&model, &PanelViewModel::quitRequested);
        model.quit();
        QCOMPARE(quit.size(), 1);

        // Only the transferring record counts as running. The completed one is left out, hence "1
        // transfer" and the singular wording.
        engine.setRecords({record(QStringLiteral("a.bin"), TransferDirection::sending, TransferState::transferring()),
                           record(QStringLiteral("b.bin"), TransferDirection::receiving, TransferState::completed())});
        model.quit();
        QCOMPARE(quit.size(), 1);
        QVERIFY(model.quitConfirmationOpen());
        QCOMPARE(model.quitConfirmationText(), QStringLiteral("1 transfer is still running. Quitting stops it."));
        model.cancelQuit();
        QVERIFY(!model.quitConfirmationOpen());
        QCOMPARE(quit.size(), 1);
        model.quit();
        model.confirmQuit();
        QCOMPARE(quit.size(), 2);
        QVERIFY(!model.quitConfirmationOpen());
    }

    void composerKeepsTextWhenItsDeviceLeaves()
    {
        FakeEngine engine;
        engine.peers = {peerA, peerB};
        PanelViewModel model(engine, nullptr);
        // Naming the device skips the question, although two are connected.
        model.composeTextTo(peerB.id);
        QCOMPARE(model.composerTargetName(), QStringLiteral("Beta"));
        // Created after composeTextTo(), so the change of target made there is not counted and a
        // signal can only come from the peer update below.
        QSignalSpy targetChanged(&model, &PanelViewModel::composerTargetChanged);
        // Beta keeps its id and name but is no longer connected. Alpha, still connected, would be
        // the tempting wrong target.
        engine.setPeers({peerA, peer(peerB.id, peerB.name, PeerConnectionState::discovered)});
        QVERIFY(!targetChanged.isEmpty());
        model.setComposerText(QStringLiteral("hi"));
        model.sendComposedText();
        // Not quietly sent elsewhere: the user is told and the text stays.
        QCOMPARE(engine.calls,
                 QStringList{QStringLiteral("setLastError:") + localized(QStringLiteral("desktop_device_not_connected"))});
        QVERIFY(model.showComposer());
        QCOMPARE(model.composerText(), QStringLiteral("hi"));
        // Nobody connected at all: nothing to ask, the user is told.
        engine.setPeers({peerC});
        // The composer is still open from the refused send. Without closing it first, the toggle
        // would merely close it, and the checks below would pass without testing the case of no
        // connected device.
        model.closeComposer();
        model.toggleComposer();
        QVERIFY(!model.showComposer());
        QVERIFY(!model.deviceChoiceOpen());
    }

    void toggleComposerAsksForFocus()
    {
        FakeEngine engine;
        engine.peers = {peerA};
        PanelViewModel model(engine, nullptr);
        QSignalSpy focus(&model, &PanelViewModel::composerFocusRequested);
        model.toggleComposer();
        // wait() only sees signals emitted after it starts, so this also requires the focus
        // request to come later from the event loop, not from inside toggleComposer().
        QVERIFY(focus.wait(1000));
        model.toggleComposer();
        QVERIFY(!model.showComposer());
        // Leaves time for a late request. Closing the composer must not ask for focus, so the
        // count stays at 1.
        QTest::qWait(20);
        QCOMPARE(focus.size(), 1);
    }

    void devicesAreSorted()
    {
        FakeEngine engine;
        const PeerInfo zed = peer(QStringLiteral("z"), QStringLiteral("zed"), PeerConnectionState::connected);
        const PeerInfo able = peer(QStringLiteral("a"), QStringLiteral("Able"), PeerConnectionState::discovered);
        const PeerInfo mid = peer(QStringLiteral("m"), QStringLiteral("Mid"), PeerConnectionState::connecting);
        engine.peers = {zed, able};
        PanelViewModel model(engine, nullptr);
        const auto names = [&] {
            QStringList list;
            for (const PeerInfo &p : model.peers()->items())
                list.append(p.name);
            return list;
        };
        // Connected devices come first even when their name sorts later, so "zed" stands before
        // "Able".
        QCOMPARE(names(), (QStringList{"zed", "Able"}));
        QSignalSpy resets(model.peers(), &QAbstractItemModel::modelReset);
        engine.setPeers({zed, able, mid});
        // Connecting and discovered devices form one group sorted by name: Able is discovered and
        // Mid is connecting, yet neither state goes ahead of the other.
        QCOMPARE(names(), (QStringList{"zed", "Able", "Mid"}));
        // Connecting moves a device up among the connected ones, by name.
        engine.setPeers({zed, peer(QStringLiteral("a"), QStringLiteral("Able"), PeerConnectionState::connected), mid});
        QCOMPARE(names(), (QStringList{"Able", "zed", "Mid"}));
        QCOMPARE(model.connectedCount(), 2);
        // Leaving moves it down again; renaming keeps the order by name.
        engine.setPeers({peer(QStringLiteral("z"), QStringLiteral("Zed"), PeerConnectionState::discovered), able,
                         peer(QStringLiteral("m"), QStringLiteral("Aardvark"), PeerConnectionState::connecting)});
        QCOMPARE(names(), (QStringList{"Aardvark", "Able", "Zed"}));
        QCOMPARE(model.connectedCount(), 0);
        // Adding, moving and renaming all have to reach the view as row changes, never as a reset.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(model.peers()->rowOf(QStringLiteral("z")), 2);
    }

    void statusLine_data()
    {
        QTest::addColumn<QList<PeerInfo>>("peers");
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("status");
        // A device that is found but not connected still counts as searching. The expected texts
        // are written out in English, so these rows hold only while the strings resolve to
        // English.
        QTest::newRow("searching") << QList<PeerInfo>{peerC} << true << "" << "Searching for nearby devices…";
        QTest::newRow("one") << QList<PeerInfo>{peerA, peerC} << true << "" << "Connected to 1 device";
        QTest::newRow("two") << QList<PeerInfo>{peerA, peerB} << true << "" << "Connected to 2 devices";
        QTest::newRow("no network") << QList<PeerInfo>{} << false << "" << "No network connection";
        // With both troubles present, the missing network is the one shown.
        QTest::newRow("no network wins") << QList<PeerInfo>{} << false << "No interface eth9" << "No network connection";
        QTest::newRow("service stopped") << QList<PeerInfo>{} << true << "No interface eth9" << "Cannot look for devices";
    }
    void statusLine()
    {
        QFETCH(QList<PeerInfo>, peers);
        QFETCH(bool, network);
        QFETCH(QString, problem);
        QFETCH(QString, status);
        FakeEngine engine;
        engine.peers = peers;
        PanelViewModel model(engine, nullptr);
        model.setNetworkAvailable(network);
        model.setServiceProblem(problem);
        QCOMPARE(model.connectionMessage(), status);
        // Refreshing has to take away the message that discovery stopped, without the caller
        // clearing the problem first. In the row without a network that message was not showing
        // before either.
        if (!problem.isEmpty()) {
            model.refresh();
            QVERIFY(model.connectionMessage() != localized(QStringLiteral("desktop_discovery_stopped")));
        }
    }

    // A flood of offers: the panel shows the oldest few in arrival order and
    // counts the rest; answering one brings the next up.
    void offersShowTheOldestFew()
    {
        FakeEngine engine;
        PanelViewModel model(engine, nullptr);
        QSignalSpy resets(model.offers(), &QAbstractItemModel::modelReset);
        for (int i = 0; i < 2000; ++i)
            engine.addOffer(offer(QStringLiteral("o%1").arg(i), QStringLiteral("f%1").arg(i), 1, QStringLiteral("P")));
        // offerCount() covers all 2000 while the list holds only shownOffers rows. The difference
        // of 1995 in the text below means that five are shown.
        QCOMPARE(model.offers()->count(), PanelViewModel::shownOffers);
        QCOMPARE(model.offers()->at(0).id, QStringLiteral("o0"));
        QCOMPARE(model.offerCount(), 2000);
        QCOMPARE(model.moreOffersText(), QStringLiteral("1995 more files are waiting below these"));
        QList<IncomingFileOffer> left = engine.offers;
        left.removeFirst();
        engine.setOffers(left);
        QCOMPARE(model.offers()->at(0).id, QStringLiteral("o1"));
        // With o0 gone the window slides by one and covers o1 to o5.
        QCOMPARE(model.offers()->at(PanelViewModel::shownOffers - 1).id, QStringLiteral("o5"));
        // Six offers remain, o1 to o6: five are shown and one waits, which also tests the singular
        // wording.
        engine.setOffers(left.mid(0, 6));
        QCOMPARE(model.moreOffersText(), QStringLiteral("1 more file is waiting below these"));
        QCOMPARE(resets.size(), 0);
    }

    // A drop of many files is one card, answered at once; its files stay
    // reachable behind the card, each declinable on its own.
    void aDropIsOneCard()
    {
        FakeEngine engine;
        PanelViewModel model(engine, nullptr);
        engine.addOffer(offer(QStringLiteral("alone"), QStringLiteral("notes.txt"), 5, QStringLiteral("Studio")));
        for (int i = 0; i < 1000; ++i) {
            IncomingFileOffer photo = offer(QStringLiteral("o%1").arg(i), QStringLiteral("IMG_%1.jpg").arg(i),
                                            1'000'000, QStringLiteral("Camera"));
            // A shared batch id is what joins offers into one card. The first offer has none and
            // keeps a card of its own, giving 2 cards for 1001 files.
            photo.batchId = QStringLiteral("B");
            engine.addOffer(photo);
        }
        QCOMPARE(model.offers()->count(), 2);
        QCOMPARE(model.offerCount(), 1001);
        // The text goes by cards that do not fit, not by files inside them. Both cards fit, so it
        // is empty.
        QCOMPARE(model.moreOffersText(), QString());
        // The card follows the burst a few times a second.
        const QModelIndex card = model.offers()->index(1);
        QTRY_COMPARE(card.data(OfferListModel::FileCountRole).toLongLong(), 1000);
        QVERIFY(card.data(OfferListModel::IsBatchRole).toBool());
        QCOMPARE(card.data(OfferListModel::BatchKeyRole).toString(), QStringLiteral("B"));
        const QLocale locale;
        // The card sums its files: 1000 times 1'000'000 bytes is 1'000'000'000. The size is
        // formatted with the default locale, because its written form differs between locales.
        QCOMPARE(card.data(OfferListModel::NameRole).toString(),
                 QStringLiteral("Camera wants to send %1 (%2)")
                     .arg(countedText(QStringLiteral("desktop_file_count"), 1000),
                          locale.formattedDataSize(1'000'000'000)));
        QVERIFY(!model.offers()->index(0).data(OfferListModel::IsBatchRole).toBool());

        model.toggleBatchFiles(QStringLiteral("B"));
        QCOMPARE(model.expandedBatch(), QStringLiteral("B"));
        QCOMPARE(model.batchFiles()->count(), PanelViewModel::shownBatchFiles);
        QCOMPARE(model.batchFiles()->at(0).id, QStringLiteral("o0"));
        // 1000 files with 950 left over means that 50 are listed.
        QCOMPARE(model.moreBatchFilesText(), QStringLiteral("950 more files"));

        model.rejectOffer(QStringLiteral("o3"));
        model.acceptBatch(QStringLiteral("B"));
        model.rejectBatch(QStringLiteral("B"));
        // A lone offer's card uses the offer's id as its key, so answering it as a batch has to
        // turn into a plain acceptOffer.
        model.acceptBatch(QStringLiteral("alone"));
        QCOMPARE(engine.calls, (QStringList{QStringLiteral("rejectOffer:o3"), QStringLiteral("acceptOfferBatch:B"),
                                            QStringLiteral("rejectOfferBatch:B"), QStringLiteral("acceptOffer:alone")}));

        // One file of the drop leaves: the card counts one less, the open
        // list moves up, one row at a time.
        QSignalSpy removedRows(model.batchFiles(), &QAbstractItemModel::rowsRemoved);
        // The fake only records the answers above and keeps its offers, so the removal is done by
        // hand. Index 4 is o3, because "alone" takes index 0 and o0 sits at 1.
        QList<IncomingFileOffer> left = engine.offers;
        left.removeAt(4); // o3
        engine.setOffers(left);
        QTRY_COMPARE(model.offers()->index(1).data(OfferListModel::FileCountRole).toLongLong(), 999);
        // o4 moves up into row 3 and a file from below the limit fills the end, so the count stays
        // the same although one row was removed.
        QCOMPARE(model.batchFiles()->at(3).id, QStringLiteral("o4"));
        QCOMPARE(model.batchFiles()->count(), PanelViewModel::shownBatchFiles);
        QCOMPARE(removedRows.count(), 1);

        // The drop answered: its card and its open list go.
        engine.setOffers(left.mid(0, 1));
        QCOMPARE(model.offers()->count(), 1);
        QCOMPARE(model.expandedBatch(), QString());
        QCOMPARE(model.batchFiles()->count(), 0);
    }

    void copiedTextLeavesAfterItsMarker()
    {
        FakeEngine engine;
        engine.texts = {{QStringLiteral("a"), QStringLiteral("first"), QStringLiteral("Alpha")},
                        {QStringLiteral("b"), QStringLiteral("second"), QStringLiteral("Beta")}};
        PanelViewModel model(engine, nullptr);
        // Shortens the time the marker stays, since the message is removed only when that time is
        // over.
        model.setCopiedMarkerDuration(150ms);
        const auto title = [&](int row) {
            return model.textMessages()->data(model.textMessages()->index(row), TextMessageListModel::CopyTitleRole).toString();
        };

        model.copyTextMessage(QStringLiteral("a"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first"));
        QCOMPARE(title(0), localized(QStringLiteral("mac_copied")));
        QCOMPARE(title(1), localized(QStringLiteral("copy")));
        // A later copy takes the marker: only that message leaves.
        model.copyTextMessage(QStringLiteral("b"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second"));
        QCOMPARE(title(0), localized(QStringLiteral("copy")));
        QTRY_COMPARE(engine.texts.size(), 1);
        QCOMPARE(engine.texts.first().id, QStringLiteral("a"));
        QCOMPARE(model.copiedMessageID(), std::nullopt);
        // Waits longer than one marker time, so a timer left over from the first copy would show
        // up as a second removal call.
        QTest::qWait(250);
        QCOMPARE(engine.calls, QStringList{QStringLiteral("removeIncomingTextMessages:b")});
    }

    void chooseFilesSendsAndReopens_data()
    {
        QTest::addColumn<QList<PeerInfo>>("peers");
        QTest::addColumn<QString>("choose"); // "-" when no question is asked
        QTest::addColumn<QList<QUrl>>("chosen");
        QTest::addColumn<QString>("sentTo");
        const QList<QUrl> two{file(QStringLiteral("a")), file(QStringLiteral("b"))};
        QTest::newRow("one device: no question") << QList<PeerInfo>{peerA, peerC} << "-" << two << "sendFiles:peerA-1";
        QTest::newRow("cancelled chooser") << QList<PeerInfo>{peerA} << "-" << QList<QUrl>{} << "";
        QTest::newRow("two devices: one chosen") << QList<PeerInfo>{peerA, peerB} << "peerB-2" << two << "sendFiles:peerB-2";
        // Files for all devices go out as one "sendFiles:all" call, unlike texts, which make one
        // call per device.
        QTest::newRow("two devices: all") << QList<PeerInfo>{peerA, peerB} << "" << two << "sendFiles:all";
    }
    void chooseFilesSendsAndReopens()
    {
        QFETCH(QList<PeerInfo>, peers);
        QFETCH(QString, choose);
        QFETCH(QList<QUrl>, chosen);
        QFETCH(QString, sentTo);
        FakeEngine engine;
        engine.peers = peers;
        // The model takes ownership of the chooser, so the answer is fixed before it is built.
        PanelViewModel model(engine, std::make_unique<ScriptedChooser>(chosen));
        model.setReopenDelay(10ms);
        QSignalSpy reopen(&model, &PanelViewModel::reopenPanelRequested);
        model.chooseFiles();
        QCOMPARE(model.deviceChoiceOpen(), choose != "-");
        if (choose != "-") {
            QVERIFY(engine.calls.isEmpty());
            model.chooseDevice(choose);
        }
        QCOMPARE(engine.calls, sentTo.isEmpty() ? QStringList{} : QStringList{sentTo});
        QCOMPARE(engine.sentFiles, chosen.isEmpty() ? QList<QList<QUrl>>{} : QList<QList<QUrl>>{chosen});
        // The panel has to come back in all four rows, the cancelled one included. The request
        // must arrive after chooseFiles() has returned, because wait() misses earlier signals.
        QVERIFY(reopen.wait(1000));
    }

    void deviceRowSendsToItsDevice()
    {
        FakeEngine engine;
        engine.peers = {peerA, peerB};
        const QList<QUrl> one{file(QStringLiteral("a"))};
        PanelViewModel model(engine, std::make_unique<ScriptedChooser>(one));
        // The row names its device, so the files go straight to Beta although Alpha is connected
        // too.
        model.chooseFilesFor(peerB.id);
        QVERIFY(!model.deviceChoiceOpen());
        QCOMPARE(engine.calls, QStringList{QStringLiteral("sendFiles:peerB-2")});
        model.composeTextTo(peerA.id);
        QVERIFY(model.showComposer());
        QCOMPARE(model.composerTargetName(), QStringLiteral("Alpha"));
        // The choice is cancelled: nothing is sent, dropped files are let go.
        QVERIFY(model.handleDrop(one));
        QVERIFY(model.deviceChoiceOpen());
        model.cancelDeviceChoice();
        // If the cancelled drop were still held, this choice would send it. The count of 1 is the
        // earlier send to Beta.
        model.chooseDevice(peerA.id);
        QCOMPARE(engine.sentFiles.size(), 1);
    }

    void drops_data()
    {
        QTest::addColumn<QList<PeerInfo>>("peers");
        QTest::addColumn<QList<QUrl>>("dropped");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QList<QUrl>>("sent");
        const QUrl a = file(QStringLiteral("a")), b = file(QStringLiteral("b"));
        const QUrl web(QStringLiteral("https://example.org/c"));
        QTest::newRow("nobody connected") << QList<PeerInfo>{peerC} << QList<QUrl>{a} << false << QList<QUrl>{};
        QTest::newRow("nothing dropped") << QList<PeerInfo>{peerA} << QList<QUrl>{} << false << QList<QUrl>{};
        // The web address is skipped and the local files keep the order in which they were
        // dropped.
        QTest::newRow("files in order") << QList<PeerInfo>{peerA} << QList<QUrl>{b, web, a} << true << QList<QUrl>{b, a};
        QTest::newRow("two devices: asks, then all") << QList<PeerInfo>{peerA, peerB} << QList<QUrl>{a} << true
                                                     << QList<QUrl>{a};
        // Acceptance depends on a connected device and a list that is not empty, not on what the
        // URLs are. The drop is taken, yet nothing is sent.
        QTest::newRow("no file among them") << QList<PeerInfo>{peerA} << QList<QUrl>{web} << true << QList<QUrl>{};
    }
    void drops()
    {
        QFETCH(QList<PeerInfo>, peers);
        QFETCH(QList<QUrl>, dropped);
        QFETCH(bool, accepted);
        QFETCH(QList<QUrl>, sent);
        FakeEngine engine;
        engine.peers = peers;
        PanelViewModel model(engine, nullptr);
        model.setDropTargeted(true);
        // Dragging over the panel is not enough for the overlay; somebody has to be connected to
        // receive the files.
        QCOMPARE(model.showDropOverlay(), !connectedPeersOf(peers).isEmpty());
        QCOMPARE(model.handleDrop(dropped), accepted);
        if (model.deviceChoiceOpen())
            model.chooseDevice({});
        // sentFiles holds one inner list per send, so two dropped files must appear as one list of
        // two, not as two sends.
        QCOMPARE(engine.sentFiles, sent.isEmpty() ? QList<QList<QUrl>>{} : QList<QList<QUrl>>{sent});
    }

    // "Send with Quillora" in a file manager: the files go to the one
    // device, or wait for the user's choice among several.
    void handedOverFilesAskForTheDevice_data()
    {
        QTest::addColumn<QList<PeerInfo>>("peers");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("nobody connected") << QList<PeerInfo>{peerC} << false
                                          << QStringList{QStringLiteral("setLastError:") + localized(QStringLiteral("no_connected_devices"))};
        QTest::newRow("one device: sent at once") << QList<PeerInfo>{peerA, peerC} << false
                                                  << QStringList{QStringLiteral("sendFiles:") + peerA.id};
        QTest::newRow("two devices: the chosen one") << QList<PeerInfo>{peerA, peerB} << true
                                                     << QStringList{QStringLiteral("sendFiles:") + peerB.id};
    }
    void handedOverFilesAskForTheDevice()
    {
        QFETCH(QList<PeerInfo>, peers);
        QFETCH(bool, asks);
        QFETCH(QStringList, calls);
        FakeEngine engine;
        engine.peers = peers;
        PanelViewModel model(engine, nullptr);
        const QList<QUrl> files{file(QStringLiteral("a")), file(QStringLiteral("b"))};
        model.sendFilesAskingForDevice(files);
        QCOMPARE(model.deviceChoiceOpen(), asks);
        if (asks) {
            QVERIFY(engine.calls.isEmpty());
            model.chooseDevice(peerB.id);
        }
        QCOMPARE(engine.calls, calls);
        // The expectation is read from the first call: with setLastError nothing may have been
        // sent. For this, a row must list at least one call, as first() needs a list that is not
        // empty.
        QCOMPARE(engine.sentFiles, calls.first().startsWith(QStringLiteral("sendFiles")) ? QList<QList<QUrl>>{files}
                                                                                          : QList<QList<QUrl>>{});
        // Nothing stays behind for a later choice.
        model.chooseDevice(peerA.id);
        QCOMPARE(engine.calls, calls);
    }

private:
    // Works out from the row's own data whether anyone is connected, so that the overlay check
    // does not rely on the model's own count.
    static QStringList connectedPeersOf(const QList<PeerInfo> &peers)
    {
        QStringList names;
        for (const PeerInfo &p : peers) {
            if (p.state == PeerConnectionState::connected)
                names.append(p.name);
        }
        return names;
    }
};

// Creates the application object before the tests run, which the clipboard and the timers need.
// The moc include below it is required because a class with Q_OBJECT is defined in this source
// file rather than in a header.
QTEST_MAIN(PanelViewModelTest)
#include "tst_panelviewmodel.moc"
