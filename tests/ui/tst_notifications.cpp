#include "FakeEngine.h"
#include "ui/FreedesktopNotifier.h"
#include "strings/LocalizedStrings.h"
#include "ui/NotificationDiffs.h"
#include "ui/NotificationPipeline.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QScopeGuard>
#include <QSignalSpy>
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
    struct Call
    {
        uint replacesId;
        QString summary;
        QString body;
        uint returnedId;
    };

    QStringList capabilities;
    QList<Call> calls;

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }

    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        const uint id = replacesId != 0 ? replacesId : ++m_lastId;
        calls.append({replacesId, summary, body, id});
        return id;
    }

private:
    uint m_lastId = 40;
};

IncomingFileOffer namedOffer(const QString &id, const QString &name = QStringLiteral("a.jpg"))
{
    return offer(id, name, 10, QStringLiteral("Pixel"));
}

} // namespace

class NotificationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newOffers_data()
    {
        QTest::addColumn<QStringList>("previous");
        QTest::addColumn<QStringList>("current");
        QTest::addColumn<QStringList>("notified");
        QTest::newRow("first offer") << QStringList{} << QStringList{"1"} << QStringList{"quillora.offer.1"};
        QTest::newRow("staying offer") << QStringList{"1"} << QStringList{"1", "2"} << QStringList{"quillora.offer.2"};
        QTest::newRow("offer left") << QStringList{"1", "2"} << QStringList{"2"} << QStringList{};
        QTest::newRow("two at once") << QStringList{} << QStringList{"3", "4"}
                                     << QStringList{"quillora.offer.3", "quillora.offer.4"};
    }
    void newOffers()
    {
        QFETCH(QStringList, previous);
        QFETCH(QStringList, current);
        QFETCH(QStringList, notified);
        const auto offers = [](const QStringList &ids) {
            QList<IncomingFileOffer> list;
            for (const QString &id : ids)
                list.append(namedOffer(id));
            return list;
        };
        QStringList identifiers;
        for (const DesktopNotification &n : newOfferNotifications(offers(previous), offers(current))) {
            identifiers.append(n.identifier);
            QCOMPARE(n.title, QStringLiteral("Pixel"));
            QCOMPARE(n.body, localizedFormat(QStringLiteral("mac_notification_incoming_format"), QStringLiteral("a.jpg")));
        }
        QCOMPARE(identifiers, notified);
    }

    void completedTransfers_data()
    {
        QTest::addColumn<TransferState>("before");
        QTest::addColumn<TransferState>("after");
        QTest::addColumn<bool>("notifies");
        QTest::newRow("transferring to completed") << TransferState::transferring() << TransferState::completed() << true;
        QTest::newRow("waiting to completed") << TransferState::waiting() << TransferState::completed() << true;
        QTest::newRow("failed to completed") << TransferState::failed({}) << TransferState::completed() << true;
        QTest::newRow("completed stays") << TransferState::completed() << TransferState::completed() << false;
        QTest::newRow("transferring to failed") << TransferState::transferring() << TransferState::failed({}) << false;
        QTest::newRow("waiting to transferring") << TransferState::waiting() << TransferState::transferring() << false;
    }
    void completedTransfers()
    {
        QFETCH(TransferState, before);
        QFETCH(TransferState, after);
        QFETCH(bool, notifies);
        for (const TransferDirection direction : {TransferDirection::sending, TransferDirection::receiving}) {
            TransferRecord r = record(QStringLiteral("a.pdf"), direction, before);
            const TransferRecord earlier = r;
            r.state = after;
            r.progress = 1;
            const auto notifications = completedTransferNotifications({earlier}, {r});
            QCOMPARE(notifications.size(), notifies ? 1 : 0);
            if (notifies) {
                QCOMPARE(notifications.first().identifier, QStringLiteral("quillora.transfer.") + uuidText(r.id));
                QVERIFY(notifications.first().identifier.endsWith(r.id.toString(QUuid::WithoutBraces).toUpper()));
                QCOMPARE(notifications.first().body,
                         localizedFormat(QStringLiteral("mac_notification_completed_format"), QStringLiteral("a.pdf")));
            }
        }
        // A record that enters the list already completed gives none.
        QVERIFY(completedTransferNotifications({}, {record(QStringLiteral("x"), TransferDirection::sending,
                                                           TransferState::completed())})
                    .isEmpty());
    }

    void postsOverDBus_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("expectedName");
        QTest::newRow("markup server") << QStringList{"body", "body-markup"} << "x&lt;i&gt; &amp; y.png";
        QTest::newRow("plain server") << QStringList{"body"} << "x<i> & y.png";
    }
    void postsOverDBus()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, expectedName);
        QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        QVERIFY2(serverBus.isConnected(), "run under dbus-run-session");
        NotificationServer server;
        server.capabilities = capabilities;
        QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                         QDBusConnection::ExportAllSlots));
        QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        const auto unregister = qScopeGuard([&] {
            serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            serverBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        });

        FakeEngine engine;
        TransferRecord old = record(QStringLiteral("old.txt"), TransferDirection::receiving, TransferState::completed());
        TransferRecord moving = record(QStringLiteral("x<i> & y.png"), TransferDirection::receiving,
                                       TransferState::transferring(), QStringLiteral("Pixel"), 0.5);
        engine.records = {old, moving};
        engine.offers = {namedOffer(QStringLiteral("present"))};
        FreedesktopNotifier notifier(QDBusConnection::sessionBus());
        NotificationPipeline pipeline(engine, notifier);
        QSignalSpy posted(&notifier, &FreedesktopNotifier::posted);

        // What is there at start stays quiet; a new offer notifies once.
        engine.setOffers({namedOffer(QStringLiteral("present")), namedOffer(QStringLiteral("o7"), QStringLiteral("x<i> & y.png"))});
        QTRY_COMPARE(server.calls.size(), 1);
        QCOMPARE(server.calls[0].replacesId, 0u);
        QCOMPARE(server.calls[0].summary, QStringLiteral("Pixel"));
        QCOMPARE(server.calls[0].body, localizedFormat(QStringLiteral("mac_notification_incoming_format"), expectedName));

        // The transfer completes: one notification; later changes give none.
        moving.state = TransferState::completed();
        moving.progress = 1;
        engine.setRecords({old, moving});
        engine.setRecords({old, moving});
        QTRY_COMPARE(server.calls.size(), 2);
        QCOMPARE(server.calls[1].body, localizedFormat(QStringLiteral("mac_notification_completed_format"), expectedName));
        QTRY_COMPARE(posted.size(), 2);

        // The offer leaves and comes back: the same identifier replaces its notification.
        engine.setOffers({});
        engine.setOffers({namedOffer(QStringLiteral("o7"), QStringLiteral("x<i> & y.png"))});
        QTRY_COMPARE(server.calls.size(), 3);
        QCOMPARE(server.calls[2].replacesId, server.calls[0].returnedId);
        QCOMPARE(notifier.notificationId(QStringLiteral("quillora.offer.o7")), server.calls[0].returnedId);
        QTest::qWait(50);
        QCOMPARE(server.calls.size(), 3);
    }
};

QTEST_MAIN(NotificationsTest)
#include "tst_notifications.moc"
