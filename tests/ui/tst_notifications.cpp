/*
 * Checks which desktop notifications come from changes in the engine, what they say, when they
 * close and what their buttons do. Most tests change lists on a FakeEngine; the
 * NotificationPipeline sees the change and posts to a RecordingNotifier, whose handler the test
 * calls as the user would. One test drives the real transfer manager through a scripted peer, and
 * the last sends real D-Bus calls to a NotificationServer in the same process. What the engine
 * holds before the pipeline is built gives no notification, so the order of these two steps
 * matters in each test.
 */
#include "EngineMachine.h"
#include "FakeEngine.h"
#include "ScriptedPeer.h"
#include "protocol/Frame.h"
#include "ui/TransferManagerFacade.h"
#include "ui/FreedesktopNotifier.h"
#include "strings/LocalizedStrings.h"
#include "ui/DisplayTexts.h"
#include "ui/DesktopNotification.h"
#include "ui/Notifier.h"
#include "ui/NotificationPipeline.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QDBusConnectionInterface>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// A notification server of our own on the private session bus.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One Notify call as it arrived, with the id given back for it, so that a test can tell which
    // notification a later call replaces or closes.
    struct Call
    {
        uint replacesId;
        QString summary;
        QString body;
        uint returnedId;
        QStringList actions;
    };

    // Set before the notifier is created, since the server's answer decides about escaping and
    // buttons.
    QStringList capabilities;
    QList<Call> calls;
    QList<uint> closed;

public Q_SLOTS:
    // The slots are exported under their C++ names, so these names and their parameter types are
    // the D-Bus interface. Renaming one or changing a type would make the notifier's calls miss
    // it.
    QStringList GetCapabilities() { return capabilities; }

    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        // A call that replaces keeps its id, any other gets the next number: two new notifications
        // get 41 and 42, and a call replacing 42 gets 42 again.
        const uint id = replacesId != 0 ? replacesId : ++m_lastId;
        calls.append({replacesId, summary, body, id, actions});
        return id;
    }
    void CloseNotification(uint id) { closed.append(id); }

private:
    // Counted up before use, so the first id is 41. An id is never 0, which in this protocol means
    // that nothing is replaced.
    uint m_lastId = 40;
};

// Keeps what the pipeline posts and closes; the test plays the user.
class RecordingNotifier final : public Notifier
{
public:
    QList<DesktopNotification> posted;
    QStringList closed;
    // Handed over by the pipeline. A test calls it with an identifier and an action key to press a
    // button, so the pipeline must exist by then.
    ActionHandler handler;

    void post(const DesktopNotification &notification) override { posted.append(notification); }
    void close(const QString &identifier) override { closed.append(identifier); }
    void setActionHandler(ActionHandler h) override { handler = std::move(h); }

    QStringList postedIds() const
    {
        QStringList ids;
        for (const DesktopNotification &n : posted)
            ids.append(n.identifier);
        return ids;
    }
};

// An offer without a batch id, and so one that is notified by itself.
IncomingFileOffer namedOffer(const QString &id, const QString &name = QStringLiteral("a.jpg"))
{
    return offer(id, name, 10, QStringLiteral("Pixel"));
}

} // namespace

class NotificationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void offersAreNotifiedAndClosedWhenAnswered()
    {
        FakeEngine engine;
        // Listed before the pipeline is built, so it counts as known and gives no notification.
        engine.offers = {namedOffer(QStringLiteral("present"))};
        RecordingNotifier notifier;
        NotificationPipeline pipeline(engine, notifier);
        engine.addOffer(namedOffer(QStringLiteral("o1"), QStringLiteral("x.png")));
        QCOMPARE(notifier.postedIds(), QStringList{QStringLiteral("quillora.offer.o1")});
        const DesktopNotification &n = notifier.posted.first();
        QCOMPARE(n.title, QStringLiteral("Pixel"));
        QCOMPARE(n.body, localizedFormat(QStringLiteral("mac_notification_incoming_format"), QStringLiteral("x.png")));
        QCOMPARE(n.actions.size(), 2);
        QCOMPARE(n.actions[0].key, notifications::receiveAction);
        QCOMPARE(n.actions[1].key, notifications::declineAction);

        // Receive from the notification: the engine is asked as from the panel.
        notifier.handler(QStringLiteral("quillora.offer.o1"), notifications::receiveAction);
        // An answer to an offer that is no longer listed is dropped, which is why the engine has
        // recorded one call and not two.
        notifier.handler(QStringLiteral("quillora.offer.gone"), notifications::declineAction);
        QCOMPARE(engine.calls, QStringList{QStringLiteral("acceptOffer:o1")});
        // Answered (the offer leaves the list): its notification closes; the
        // offer present at start never had one.
        engine.setOffers({});
        QCOMPARE(notifier.closed, QStringList{QStringLiteral("quillora.offer.o1")});
    }

    // A drop of many files is one notification, answered as one.
    void aDropIsOneNotification()
    {
        FakeEngine engine;
        RecordingNotifier notifier;
        NotificationPipeline pipeline(engine, notifier);
        // Added one by one, as files of a drop arrive, so the pipeline cannot know at the first
        // one how many will follow.
        for (int i = 0; i < 1000; ++i) {
            IncomingFileOffer photo = offer(QStringLiteral("o%1").arg(i), QStringLiteral("IMG_%1.jpg").arg(i),
                                            1'000'000, QStringLiteral("Pixel"));
            photo.batchId = QStringLiteral("B");
            engine.addOffer(photo);
        }
        // The first file is told at once; the rest join it once the burst settles.
        QCOMPARE(notifier.postedIds(), QStringList{QStringLiteral("quillora.offer.B")});
        QCOMPARE(notifier.posted.first().body,
                 localizedFormat(QStringLiteral("mac_notification_incoming_format"), QStringLiteral("IMG_0.jpg")));
        // The second post comes later, from the event loop, and QTRY_COMPARE keeps that loop
        // running while it waits.
        QTRY_COMPARE(notifier.posted.size(), 2);
        const DesktopNotification &drop = notifier.posted.last();
        // The identifier of the first post again, so the text for the whole drop takes the place
        // of the one for its first file.
        QCOMPARE(drop.identifier, QStringLiteral("quillora.offer.B"));
        QCOMPARE(drop.title, QStringLiteral("Pixel"));
        const QLocale locale;
        // The size is the sum over the batch: 1,000 files of 1,000,000 bytes each.
        QCOMPARE(drop.body, QStringLiteral("Wants to send you %1 (%2)")
                                .arg(countedText(QStringLiteral("desktop_file_count"), 1000),
                                     locale.formattedDataSize(1'000'000'000)));
        QCOMPARE(drop.actions, (QList<NotificationAction>{{notifications::receiveAction, QStringLiteral("Receive all")},
                                                           {notifications::declineAction, QStringLiteral("Decline all")}}));

        // The fake engine notes the calls and leaves its offers in place, so the drop can be
        // answered twice here and both buttons are checked in one go. Each gives a single call for
        // the batch, not one for each file.
        notifier.handler(QStringLiteral("quillora.offer.B"), notifications::receiveAction);
        notifier.handler(QStringLiteral("quillora.offer.B"), notifications::declineAction);
        QCOMPARE(engine.calls,
                 (QStringList{QStringLiteral("acceptOfferBatch:B"), QStringLiteral("rejectOfferBatch:B")}));
        engine.setOffers({});
        QCOMPARE(notifier.closed, QStringList{QStringLiteral("quillora.offer.B")});
    }

    void aFloodOfOffersGetsOneSummary()
    {
        FakeEngine engine;
        RecordingNotifier notifier;
        NotificationPipeline pipeline(engine, notifier);
        // Without a batch id these are 2,000 separate offers, which the pipeline cannot join into
        // one drop.
        for (int i = 0; i < 2000; ++i)
            engine.addOffer(namedOffer(QStringLiteral("o%1").arg(i)));
        // Up to the limit each offer is told at once; beyond it nothing more is posted until the
        // burst settles.
        QCOMPARE(notifier.posted.size(), NotificationPipeline::singleOfferLimit);
        QTRY_COMPARE(notifier.posted.size(), NotificationPipeline::singleOfferLimit + 1);
        // The summary has an identifier of its own, and its count covers every waiting offer,
        // including those that had a notification already.
        QCOMPARE(notifier.posted.last().identifier, notifications::offersWaitingIdentifier());
        QCOMPARE(notifier.posted.last().body, QStringLiteral("2000 files are waiting for your answer"));
        // The summary stands in for the single ones.
        QCOMPARE(notifier.closed.size(), NotificationPipeline::singleOfferLimit);
        engine.setOffers({});
        QTRY_VERIFY(notifier.closed.contains(notifications::offersWaitingIdentifier()));
        // With no offers left the summary is closed, and no new one about 0 files is posted.
        QCOMPARE(notifier.posted.size(), NotificationPipeline::singleOfferLimit + 1);
    }

    void transferStates_data()
    {
        QTest::addColumn<TransferState>("before");
        QTest::addColumn<TransferState>("after");
        QTest::addColumn<TransferDirection>("direction");
        QTest::addColumn<QString>("body"); // empty: no notification
        // Sent and received files say which way they went, and to or from whom.
        const QString done = QStringLiteral("done");
        // Adds two rows, one for each direction. The marker "done" is exchanged for the text that
        // suits the direction, while an empty body stays empty and means that nothing is posted.
        const auto both = [&](const char *name, TransferState before, TransferState after, const QString &body) {
            QTest::addRow("%s, sending", name) << before << after << TransferDirection::sending
                                               << (body == done ? QStringLiteral("Sent to Pixel") : body);
            QTest::addRow("%s, receiving", name) << before << after << TransferDirection::receiving
                                                 << (body == done ? QStringLiteral("Received from Pixel") : body);
        };
        // What counts is the arrival at completed, whichever state came before; a record that was
        // completed already gives nothing.
        both("transferring to completed", TransferState::transferring(), TransferState::completed(), done);
        both("waiting to completed", TransferState::waiting(), TransferState::completed(), done);
        both("failed to completed", TransferState::failed({}), TransferState::completed(), done);
        both("completed stays", TransferState::completed(), TransferState::completed(), {});
        both("waiting to transferring", TransferState::waiting(), TransferState::transferring(), {});
        QTest::newRow("declined send") << TransferState::waiting()
                                       << TransferState::failed(localized(QStringLiteral("peer_rejected_file")))
                                       << TransferDirection::sending << "a.pdf was not sent: The device declined the file.";
        // Unlike the declined send above, a receive that failed gives no notification, even though
        // a reason is known.
        QTest::newRow("failed receive") << TransferState::transferring() << TransferState::failed(QStringLiteral("disk"))
                                        << TransferDirection::receiving << "";
    }
    // A received file's notification says where it was saved, as the user
    // knows the folder.
    void receivedSaysWhere_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("body");
        // The folder is named, not the file, and the home folder is shortened to "~". Without a
        // location the text ends after the sender.
        QTest::newRow("in the home") << QDir::homePath() + QStringLiteral("/Downloads/Quillora/a.pdf")
                                     << QStringLiteral("Received from Pixel · saved in ~/Downloads/Quillora");
        QTest::newRow("elsewhere") << QStringLiteral("/srv/inbox/a.pdf")
                                   << QStringLiteral("Received from Pixel · saved in /srv/inbox");
        QTest::newRow("location unknown") << QString() << QStringLiteral("Received from Pixel");
    }
    void receivedSaysWhere()
    {
        QFETCH(QString, file);
        QFETCH(QString, body);
        TransferRecord r = record(QStringLiteral("a.pdf"), TransferDirection::receiving, TransferState::completed());
        if (!file.isEmpty())
            r.locationURL = QUrl::fromLocalFile(file);
        // The text is built directly from the record, without engine or pipeline.
        const DesktopNotification n = notifications::transferCompleted(r);
        QCOMPARE(n.title, QStringLiteral("a.pdf"));
        QCOMPARE(n.body, body);
    }

    void transferStates()
    {
        QFETCH(TransferState, before);
        QFETCH(TransferState, after);
        QFETCH(TransferDirection, direction);
        QFETCH(QString, body);
        FakeEngine engine;
        RecordingNotifier notifier;
        NotificationPipeline pipeline(engine, notifier);
        TransferRecord r = record(QStringLiteral("a.pdf"), direction, before, QStringLiteral("Pixel"));
        // The record has to be known in its first state before it changes, since a notification
        // comes from the change between two lists.
        engine.setRecords({r});
        r.state = after;
        r.progress = 1;
        engine.setRecords({r});
        // The same list once more: an unchanged state must not give a second notification.
        engine.setRecords({r});
        QCOMPARE(notifier.posted.size(), body.isEmpty() ? 0 : 1);
        if (!body.isEmpty()) {
            // The identifier comes from the record's id, so later posts about the same transfer
            // replace this one.
            QCOMPARE(notifier.posted.first().identifier, QStringLiteral("quillora.transfer.") + uuidText(r.id));
            QCOMPARE(notifier.posted.first().body, body);
        }
        // A record that enters the list already completed gives none.
        engine.setRecords({r, record(QStringLiteral("x"), direction, TransferState::completed())});
        QCOMPARE(notifier.posted.size(), body.isEmpty() ? 0 : 1);
    }

    // The photo and the video of a live photo arrive as two files but are
    // one picture: one "finished" notification, named after the picture.
    void aLivePhotoIsOneFinishedNotification()
    {
        // Uses the real manager, because the two files are joined there. The peer has to listen
        // before its service is announced with that port, and the pipeline is attached before the
        // machine starts, so it sees everything from the first offer on.
        FakeDnssdNetwork network;
        ScriptedPeer peer{QStringLiteral("Zulu-9999"), QStringLiteral("Zulu")};
        network.extra = {FakeDnssdNetwork::result(peer.serviceName, peer.listen(), txt("Zulu", "9999"))};
        Machine alpha{network, QStringLiteral("Alpha"), QStringLiteral("1111")};
        TransferManagerFacade engine(*alpha.manager);
        RecordingNotifier notifier;
        NotificationPipeline pipeline(engine, notifier);
        alpha->start();
        WAIT_UNTIL_IDENTIFIED(alpha, peer);
        // There is no connection to take before the two sides have identified each other.
        TCPPeerConnection *link = peer.connections.first().data();

        // Builds the offer and the start message of either file. The two share the group id "G"
        // and a part count of 2, and differ in transfer id, role, type and name, as in
        // 4F2A-photo-IMG_0042.heic and 4F2A-pairedVideo-IMG_0042.mov.
        const auto part = [](const QString &type, const QString &id, const QString &role) {
            ControlMessage message;
            message.type = type;
            message.transferId = id;
            message.name = QStringLiteral("4F2A-%1-IMG_0042.%2").arg(role, role == QLatin1String("photo") ? "heic" : "mov");
            // Must equal the length of "data", the content sent for each part below.
            message.size = 4;
            message.mimeType = role == QLatin1String("photo") ? QStringLiteral("image/heic") : QStringLiteral("video/quicktime");
            message.isLivePhoto = true;
            message.groupId = QStringLiteral("G");
            message.groupPart = role;
            message.groupPartCount = 2;
            return message;
        };
        peer.send(link, part(MessageType::fileOffer, QStringLiteral("P"), QStringLiteral("photo")));
        peer.send(link, part(MessageType::fileOffer, QStringLiteral("V"), QStringLiteral("pairedVideo")));
        // Two offers were sent but one is listed, as the parts belong to one group.
        QTRY_COMPARE(engine.incomingFileOffers().size(), 1);
        engine.acceptOffer(engine.incomingFileOffers().first());
        // Accepting the one offer answers both files: the peer gets an accept message for each
        // part.
        QTRY_COMPARE(std::count_if(peer.received.cbegin(), peer.received.cend(),
                                   [](const ControlMessage &m) { return m.type == MessageType::fileAccept; }),
                     2);
        const QList<std::pair<QString, QString>> parts{{QStringLiteral("P"), QStringLiteral("photo")},
                                                       {QStringLiteral("V"), QStringLiteral("pairedVideo")}};
        // Each part goes through start, one data frame and end, the video after the photo is
        // complete.
        for (const auto &[id, role] : parts) {
            peer.send(link, part(MessageType::fileStart, id, role));
            peer.sendBytes(link, makeFileDataFrame(id, "data"));
            ControlMessage end;
            end.type = MessageType::fileEnd;
            end.transferId = id;
            peer.send(link, end);
        }
        // The list may still be empty in the first rounds, so that is tested before first() is
        // called.
        QTRY_VERIFY(!engine.transfers().isEmpty() && engine.transfers().first().state == TransferState::completed());
        QCOMPARE(engine.transfers().size(), 1);
        // Gives a second notification the time to show up; without the wait the test could pass
        // before it came.
        QTest::qWait(50);
        QStringList finished;
        // The offer was notified as well, so the posts are narrowed down to those about transfers.
        for (const DesktopNotification &n : std::as_const(notifier.posted)) {
            if (n.identifier.startsWith(QStringLiteral("quillora.transfer.")))
                finished.append(n.title);
        }
        // The title is the picture's name without prefix, role and extension, followed by the
        // localized word for a live photo.
        const QString name = QStringLiteral("IMG_0042 ") + localized(QStringLiteral("live_photo"));
        QCOMPARE(finished, QStringList{name});
    }

    void textsAreNotifiedWithCopy()
    {
        FakeEngine engine;
        RecordingNotifier notifier;
        NotificationPipeline pipeline(engine, notifier);
        // 509 characters with markup and a line feed, to check three things at once: the body is
        // cut to the limit with the ellipsis counted in, the line feed becomes a blank, and the
        // markup is left as it is.
        const QString longText = QStringLiteral("<b>x</b>\n") + QString(500, QLatin1Char('y'));
        engine.setTexts({{QStringLiteral("t1"), longText, QStringLiteral("Pixel")}});
        QCOMPARE(notifier.posted.size(), 1);
        const DesktopNotification &n = notifier.posted.first();
        QCOMPARE(n.identifier, QStringLiteral("quillora.text.t1"));
        QCOMPARE(n.title, QStringLiteral("Text from Pixel"));
        QCOMPARE(n.body.size(), notifications::textBodyLimit);
        QVERIFY(n.body.startsWith(QStringLiteral("<b>x</b> yyy"))); // escaped by the notifier, not here
        QVERIFY(n.body.endsWith(QChar(0x2026)));
        QCOMPARE(n.actions.size(), 1);
        // Copying takes the whole text from the message, not the shortened body of the
        // notification.
        notifier.handler(n.identifier, notifications::copyAction);
        QCOMPARE(QGuiApplication::clipboard()->text(), longText);
        engine.setTexts({});
        QCOMPARE(notifier.closed, QStringList{n.identifier});
    }

    void postsOverDBus_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("expectedName");
        // With "body-markup" the server reads the body as markup, so the name in it has to be
        // escaped. The plain server would show the entities as they are, so it gets the name
        // unchanged.
        QTest::newRow("markup server") << QStringList{"body", "body-markup", "actions"} << "x&lt;i&gt; &amp; y.png";
        QTest::newRow("plain server") << QStringList{"body"} << "x<i> & y.png";
    }
    void postsOverDBus()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, expectedName);
        // A second connection beside the session bus one the notifier uses, so calls and answers
        // really travel over the bus. They arrive through the event loop, hence the QTRY checks
        // below.
        QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        QVERIFY2(serverBus.isConnected(), "run under dbus-run-session");
        NotificationServer server;
        server.capabilities = capabilities;
        // The object is registered before the name, so that whoever finds the service on the bus
        // finds the object there too.
        QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                         QDBusConnection::ExportAllSlots));
        QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        // Runs even when a failed check leaves the function early, and before the server is
        // destroyed, as it is declared after it. The next row can then take the name again.
        const auto unregister = qScopeGuard([&] {
            serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            serverBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        });

        FakeEngine engine;
        TransferRecord old = record(QStringLiteral("old.txt"), TransferDirection::receiving, TransferState::completed());
        TransferRecord moving = record(QStringLiteral("x<i> & y.png"), TransferDirection::receiving,
                                       TransferState::transferring(), QStringLiteral("Pixel"), 0.5);
        // Assigned before the pipeline is built: a completed transfer and an open offer, neither
        // of which may be notified.
        engine.records = {old, moving};
        engine.offers = {namedOffer(QStringLiteral("present"))};
        FreedesktopNotifier notifier(QDBusConnection::sessionBus());
        NotificationPipeline pipeline(engine, notifier);
        QSignalSpy posted(&notifier, &FreedesktopNotifier::posted);

        // What is there at start stays quiet; a new offer notifies once.
        engine.setOffers({namedOffer(QStringLiteral("present")), namedOffer(QStringLiteral("o7"), QStringLiteral("x<i> & y.png"))});
        QTRY_COMPARE(server.calls.size(), 1);
        // 0 asks for a new notification instead of replacing one.
        QCOMPARE(server.calls[0].replacesId, 0u);
        QCOMPARE(server.calls[0].summary, QStringLiteral("Pixel"));
        QCOMPARE(server.calls[0].body, localizedFormat(QStringLiteral("mac_notification_incoming_format"), expectedName));

        // The transfer completes: one notification; later changes give none.
        moving.state = TransferState::completed();
        moving.progress = 1;
        // Sent twice on purpose: the second list changes nothing and must not add a call.
        engine.setRecords({old, moving});
        engine.setRecords({old, moving});
        QTRY_COMPARE(server.calls.size(), 2);
        QCOMPARE(server.calls[1].summary, QStringLiteral("x<i> & y.png")); // a summary is never markup
        QCOMPARE(server.calls[1].body, QStringLiteral("Received from Pixel"));
        QTRY_COMPARE(posted.size(), 2);

        // Actions only where the server has them.
        QCOMPARE(server.calls[0].actions.isEmpty(), !capabilities.contains(QStringLiteral("actions")));

        // The offer is answered: its notification closes, by the server's id.
        engine.setOffers({namedOffer(QStringLiteral("present"))});
        QTRY_COMPARE(server.closed, QList<uint>{server.calls[0].returnedId});
        // After closing, the notifier has forgotten the server's id, and 0 stands for none.
        QCOMPARE(notifier.notificationId(QStringLiteral("quillora.offer.o7")), 0u);
        // A completed transfer posted again replaces its own notification.
        moving.state = TransferState::failed(QStringLiteral("x"));
        // A failed receive is not notified, so the count goes from 2 to 3 only with the completion
        // below.
        engine.setRecords({old, moving});
        moving.state = TransferState::completed();
        engine.setRecords({old, moving});
        QTRY_COMPARE(server.calls.size(), 3);
        // The id the server returned for the first completion, so the user sees one notification
        // for this file and not two.
        QCOMPARE(server.calls[2].replacesId, server.calls[1].returnedId);
        // Leaves time for an unwanted fourth call to arrive before the final count.
        QTest::qWait(50);
        QCOMPARE(server.calls.size(), 3);
    }
};

// The clipboard used for copied texts needs a GUI application, so the main without one would not
// do here.
QTEST_MAIN(NotificationsTest)
#include "tst_notifications.moc"
