#include "FakeEngine.h"
#include "ui/FileChooser.h"
#include "strings/LocalizedStrings.h"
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
    void chooseFiles(QObject *, std::function<void(const QList<QUrl> &)> done) override { done(m_answer); }

private:
    QList<QUrl> m_answer;
};

const PeerInfo peerA = peer(QStringLiteral("peerA-1"), QStringLiteral("Alpha"), PeerConnectionState::connected);
const PeerInfo peerB = peer(QStringLiteral("peerB-2"), QStringLiteral("Beta"), PeerConnectionState::connected);
const PeerInfo peerC = peer(QStringLiteral("peerC-3"), QStringLiteral("Gamma"), PeerConnectionState::discovered);

QUrl file(const QString &name)
{
    return QUrl::fromLocalFile(QStringLiteral("/tmp/") + name);
}

} // namespace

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
        QCOMPARE(model.peers()->data(model.peers()->index(1), PeerListModel::StateLabelRole).toString(),
                 localized(QStringLiteral("peer_state_discovered")));
        QVERIFY(model.canSend());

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
        TransferRecord r = record(QStringLiteral("big.iso"), TransferDirection::receiving, TransferState::transferring());
        engine.records = {r};
        PanelViewModel model(engine, nullptr);
        QSignalSpy resets(model.transfers(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(model.transfers(), &QAbstractItemModel::dataChanged);
        r.progress = 0.5;
        engine.setRecords({r});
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
        model.acceptOffer(QStringLiteral("unknown"));
        model.openTransfer(uuidText(openable.id));
        model.openTransfer(uuidText(closed.id)); // no location: no open button, nothing to do
        model.removeTransfer(uuidText(closed.id));
        QCOMPARE(engine.calls, (QStringList{QStringLiteral("restart"), QStringLiteral("setLastError:"),
                                            QStringLiteral("acceptOffer:o1"), QStringLiteral("rejectOffer:o1"),
                                            QStringLiteral("openTransferLocation:") + uuidText(openable.id),
                                            QStringLiteral("removeTransfer:") + uuidText(closed.id)}));
        QVERIFY(!model.hasError());
    }

    void composerSends_data()
    {
        QTest::addColumn<QList<PeerInfo>>("peers");
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expectedCall");
        QTest::addColumn<bool>("staysOpen");
        QTest::newRow("one peer") << QList<PeerInfo>{peerA} << "" << "  hello\n" << "sendText:peerA-1:hello" << false;
        QTest::newRow("two peers, none chosen: first")
            << QList<PeerInfo>{peerA, peerB} << "" << "hi" << "sendText:peerA-1:hi" << false;
        QTest::newRow("two peers, second chosen")
            << QList<PeerInfo>{peerA, peerB} << "peerB-2" << "hi" << "sendText:peerB-2:hi" << false;
        QTest::newRow("chosen peer not connected")
            << QList<PeerInfo>{peerA, peerC} << "peerC-3" << "hi" << "sendText:peerA-1:hi" << false;
        QTest::newRow("nobody connected") << QList<PeerInfo>{peerC} << "" << "hi"
                                          << "setLastError:" + localized(QStringLiteral("no_connected_devices")) << true;
        QTest::newRow("only blanks") << QList<PeerInfo>{peerA} << "" << " \n\t " << "" << true;
    }
    void composerSends()
    {
        QFETCH(QList<PeerInfo>, peers);
        QFETCH(QString, select);
        QFETCH(QString, typed);
        QFETCH(QString, expectedCall);
        QFETCH(bool, staysOpen);
        FakeEngine engine;
        engine.peers = peers;
        PanelViewModel model(engine, nullptr);
        model.toggleComposer();
        QVERIFY(model.showComposer());
        if (!select.isEmpty())
            model.selectPeer(select);
        model.setComposerText(typed);
        QCOMPARE(model.canSendComposedText(), !typed.trimmed().isEmpty());

        model.sendComposedText();
        QCOMPARE(engine.calls, expectedCall.isEmpty() ? QStringList{} : QStringList{expectedCall});
        QCOMPARE(model.showComposer(), staysOpen);
        QCOMPARE(model.composerText(), staysOpen ? typed : QString());
        if (!select.isEmpty())
            QCOMPARE(model.selectedPeerID(), std::optional<QString>(select));
    }

    void peerMenuNeedsTwoConnectedPeers()
    {
        FakeEngine engine;
        engine.peers = {peerA, peerC};
        PanelViewModel model(engine, nullptr);
        QVERIFY(!model.showPeerMenu());
        engine.setPeers({peerA, peerB, peerC});
        QVERIFY(model.showPeerMenu());
        QCOMPARE(model.composerPeers().size(), 2);
        QCOMPARE(model.composerTargetName(), localized(QStringLiteral("nearby_device_fallback")));
        model.selectPeer(peerB.id);
        QCOMPARE(model.composerTargetName(), QStringLiteral("Beta"));
        // The chosen peer leaves: the label falls back.
        QSignalSpy targetChanged(&model, &PanelViewModel::composerTargetChanged);
        engine.setPeers({peerA, peerC});
        QVERIFY(!targetChanged.isEmpty());
        QCOMPARE(model.composerTargetName(), localized(QStringLiteral("nearby_device_fallback")));
    }

    void toggleComposerAsksForFocus()
    {
        FakeEngine engine;
        PanelViewModel model(engine, nullptr);
        QSignalSpy focus(&model, &PanelViewModel::composerFocusRequested);
        model.toggleComposer();
        QVERIFY(focus.wait(1000));
        model.toggleComposer();
        QVERIFY(!model.showComposer());
        QTest::qWait(20);
        QCOMPARE(focus.size(), 1);
    }

    void copiedTextLeavesAfterItsMarker()
    {
        FakeEngine engine;
        engine.texts = {{QStringLiteral("a"), QStringLiteral("first"), QStringLiteral("Alpha")},
                        {QStringLiteral("b"), QStringLiteral("second"), QStringLiteral("Beta")}};
        PanelViewModel model(engine, nullptr);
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
        QTest::qWait(250);
        QCOMPARE(engine.calls, QStringList{QStringLiteral("removeIncomingTextMessages:b")});
    }

    void chooseFilesSendsAndReopens_data()
    {
        QTest::addColumn<QList<QUrl>>("chosen");
        QTest::newRow("confirmed") << QList<QUrl>{file(QStringLiteral("a")), file(QStringLiteral("b"))};
        QTest::newRow("cancelled") << QList<QUrl>{};
    }
    void chooseFilesSendsAndReopens()
    {
        QFETCH(QList<QUrl>, chosen);
        FakeEngine engine;
        engine.peers = {peerA};
        PanelViewModel model(engine, std::make_unique<ScriptedChooser>(chosen));
        model.setReopenDelay(10ms);
        QSignalSpy reopen(&model, &PanelViewModel::reopenPanelRequested);
        model.chooseFiles();
        QCOMPARE(engine.sentFiles, chosen.isEmpty() ? QList<QList<QUrl>>{} : QList<QList<QUrl>>{chosen});
        QVERIFY(reopen.wait(1000));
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
        QTest::newRow("files in order") << QList<PeerInfo>{peerA} << QList<QUrl>{b, web, a} << true << QList<QUrl>{b, a};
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
        QCOMPARE(model.showDropOverlay(), !connectedPeersOf(peers).isEmpty());
        QCOMPARE(model.handleDrop(dropped), accepted);
        QCOMPARE(engine.sentFiles, sent.isEmpty() ? QList<QList<QUrl>>{} : QList<QList<QUrl>>{sent});
    }

private:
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

QTEST_MAIN(PanelViewModelTest)
#include "tst_panelviewmodel.moc"
