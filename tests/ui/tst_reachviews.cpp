// Adding a device by address, the remembered devices in the settings, and
// the isolation hint: view model and QML, offscreen.
#include "FakeEngine.h"
#include "strings/LocalizedStrings.h"
#include "ui/PanelViewModel.h"
#include "ui/QmlSetup.h"
#include "ui/ReachViewModel.h"
#include "ui/SettingsViewModel.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// Holds tags and an entity, so a view that took it for rich text would show something else than
// these exact characters. The tests compare it verbatim.
const QString hostileName = QStringLiteral("<b>Mal</b> &amp; <img src=x>");

// Declared ahead because item() walks the tree with it before its definition.
QList<QQuickItem *> allItems(QQuickItem *root);

// By object name, in the visual tree (a popup's content lives under the
// window's overlay, delegates under their view).
QQuickItem *item(QQuickView &view, const QString &name)
{
    // The walk is depth first with parents before children, so the first match in that order wins
    // if two items share a name.
    for (QQuickItem *candidate : allItems(view.contentItem())) {
        if (candidate->objectName() == name)
            return candidate;
    }
    // Null means the item does not exist (yet). Callers that use the result directly rely on the
    // view having created it.
    return nullptr;
}

// Every item under root, by the visual tree (delegates included).
QList<QQuickItem *> allItems(QQuickItem *root)
{
    // The list starts with root itself and then takes in each child's whole subtree. Root must not
    // be null.
    QList<QQuickItem *> items{root};
    for (QQuickItem *child : root->childItems())
        items.append(allItems(child));
    return items;
}

void click(QQuickView &view, QQuickItem *target)
{
    // A failed QVERIFY returns from this helper only. The failure is recorded, but the calling
    // test goes on with its next line.
    QVERIFY(target);
    QVERIFY(target->isVisible());
    // The mouse event needs window coordinates: a 40 by 20 item at (100, 50) in the scene is
    // pressed at (120, 60).
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
}

} // namespace

class ReachViewsTest : public QObject
{
    Q_OBJECT

private slots:
    // An empty dialError stands for a dial that succeeds. The rows with dials set to false never
    // reach a dial, so their dialError is not looked at.
    void addDeviceReportsTheOutcome_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("dialError");
        QTest::addColumn<bool>("dials");
        QTest::newRow("connected") << "192.0.2.5:4000" << "" << true;
        // The brackets keep the colons of the IPv6 address apart from the one before the port.
        QTest::newRow("refused") << "[fe80::1%eth0]:4000" << "Connection refused" << true;
        QTest::newRow("no port") << "192.0.2.5" << "" << false;
        QTest::newRow("not an address") << "a b" << "" << false;
    }

    void addDeviceReportsTheOutcome()
    {
        QFETCH(QString, typed);
        QFETCH(QString, dialError);
        QFETCH(bool, dials);
        FakeEngine engine;
        // The finished signal carries only the id Mal-1. The name expected at the end must come
        // from this remembered device.
        engine.known = {KnownDevice{QStringLiteral("Mal-1"), hostileName, {QStringLiteral("192.0.2.5")}, 4000,
                                    QDateTime::currentDateTimeUtc()}};
        ReachViewModel reach(engine);
        reach.addDevice(typed);
        QCOMPARE(reach.adding(), dials);
        if (!dials) {
            // Formatting with an empty argument leaves the fixed text of the message, so the test
            // need not repeat how the typed address is added to it.
            QVERIFY(reach.addError().startsWith(localizedFormat(QStringLiteral("add_device_bad_address_format"), QString())));
            QVERIFY(engine.calls.isEmpty());
            return;
        }
        QCOMPARE(engine.calls.size(), 1);
        QVERIFY(engine.calls.first().startsWith(QStringLiteral("connectToAddress:")));
        reach.addDevice(typed); // one dial at a time
        QCOMPARE(engine.calls.size(), 1);
        // A result is matched by its attempt id. One with a foreign id must not end the dial that
        // is still running.
        Q_EMIT engine.addressDialFinished(QStringLiteral("someone else's"), QStringLiteral("X"), QString());
        QVERIFY(reach.adding());
        // Success carries a peer id and an empty error, failure an empty id and the reason. Each
        // outcome fills only one of addedName() and addError().
        Q_EMIT engine.addressDialFinished(QStringLiteral("attempt-1"), dialError.isEmpty() ? QStringLiteral("Mal-1") : QString(),
                                          dialError);
        QVERIFY(!reach.adding());
        QCOMPARE(reach.addError(), dialError);
        QCOMPARE(reach.addedName(), dialError.isEmpty() ? hostileName : QString());
    }

    void panelDialogDialsAndHintShows()
    {
        FakeEngine engine;
        QQmlEngine qml;
        prepareQmlEngine(qml);
        // Declared before the view and so destroyed after it, which keeps the QML bindings from
        // outliving the model they read.
        PanelViewModel model(engine, nullptr);
        QQuickView view(&qml, nullptr);
        // Must come before setSource(), since initial properties are applied while the root object
        // is being created.
        view.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&model)}});
        view.setSource(panelQmlUrl());
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QQuickItem *hint = item(view, QStringLiteral("isolationHint"));
        QVERIFY(hint);
        QVERIFY(!hint->isVisible());
        // The flag changes before the signal goes out, because a listener reads the engine's state
        // when it is notified.
        engine.isolationSuspected = true;
        Q_EMIT engine.networkIsolationSuspectedChanged();
        QVERIFY(hint->isVisible());
        QVERIFY(item(view, QStringLiteral("isolationHintText"))->property("text").toString().contains(QLatin1String("quillora doctor")));

        click(view, item(view, QStringLiteral("addDeviceButton")));
        QQuickItem *field = nullptr;
        // The lookup is part of the retried expression: the field may not exist until the dialog
        // has opened, so a single search could return null.
        QTRY_VERIFY((field = item(view, QStringLiteral("addDeviceAddress"))) && field->isVisible());
        // Keys sent to the window go to the item with the focus, so typing has to wait for it.
        QTRY_VERIFY(field->hasActiveFocus());
        for (const char key : QByteArrayLiteral("laptop.local:4000"))
            QTest::keyClick(&view, key);
        click(view, item(view, QStringLiteral("addDeviceConnect")));
        // Comparing the whole list also proves that opening the dialog and typing asked nothing of
        // the engine.
        QCOMPARE(engine.calls, QStringList{QStringLiteral("connectToAddress:laptop.local:4000")});
        QCOMPARE(item(view, QStringLiteral("addDeviceStatus"))->property("text").toString(),
                 localized(QStringLiteral("add_device_connecting")));
        Q_EMIT engine.addressDialFinished(QStringLiteral("attempt-1"), QString(), QStringLiteral("No route to host"));
        QCOMPARE(item(view, QStringLiteral("addDeviceStatus"))->property("text").toString(),
                 QStringLiteral("No route to host"));
    }

    void settingsListsAndForgetsDevices()
    {
        QTemporaryDir config;
        // Set before the view model exists, so its autostart entry is looked up in the temporary
        // folder and not in the user's own settings.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        FakeEngine engine;
        engine.known = {KnownDevice{QStringLiteral("Mal-1"), hostileName, {QStringLiteral("fe80::1%eth0")}, 4000,
                                    QDateTime::currentDateTimeUtc()}};
        QQmlEngine qml;
        prepareQmlEngine(qml);
        SettingsViewModel model(engine, AutostartEntry(QStringLiteral("/usr/bin/quillora")), nullptr);
        QCOMPARE(model.reach()->knownDevices().first().toMap().value(QStringLiteral("where")).toString(),
                 QStringLiteral("[fe80::1%eth0]:4000"));
        QQuickView view(&qml, nullptr);
        view.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&model)}});
        view.setSource(settingsQmlUrl());
        QCOMPARE(view.status(), QQuickView::Ready);
        // The window takes the size of the root item, so the button clicked below lies inside it.
        view.resize(view.rootObject()->width(), view.rootObject()->height());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(!item(view, QStringLiteral("knownDevicesEmpty"))->isVisible());
        // The peer's name is shown as it is, never as markup.
        bool shownPlain = false;
        // The flag stays false when no item carries the raw name, so a missing name fails the test
        // too.
        for (QQuickItem *child : allItems(view.rootObject())) {
            if (child->property("text").toString() == hostileName)
                shownPlain = child->property("textFormat").toInt() == int(Qt::PlainText);
        }
        QVERIFY(shownPlain);
        click(view, item(view, QStringLiteral("forgetDevice_0")));
        QCOMPARE(engine.calls, QStringList{QStringLiteral("forgetKnownDevice:Mal-1")});
        // The test plays the engine's part: it empties the list and then announces the change, and
        // the view must follow that signal.
        engine.known.clear();
        Q_EMIT engine.knownDevicesChanged();
        QTRY_VERIFY(item(view, QStringLiteral("knownDevicesEmpty"))->isVisible());
    }
};

QTEST_MAIN(ReachViewsTest)
#include "tst_reachviews.moc"
