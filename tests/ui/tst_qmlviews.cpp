/*
 * Loads the panel, the settings and the welcome views offscreen of any real network, over a fake
 * engine, and checks what a user would see, press or hear from a screen reader. Data goes into a
 * FakeEngine first, a view model is built on it, and the view receives that model as its viewModel
 * property before its source is set. Tests then walk the visual tree, send keys or accessible
 * actions, and read the result from the items, the model or the engine's call log. A message
 * handler collects QML warnings in one shared list, which is cleared before each test and has to
 * be empty after it. The language and the palette are global too, so the tests that change them
 * put them back through scope objects.
 */
#include "FakeEngine.h"
#include "strings/LocalizedStrings.h"
#include "strings/MessageLanguage.h"
#include "ui/PanelViewModel.h"
#include "ui/QmlSetup.h"
#include "ui/SettingsViewModel.h"
#include "ui/WelcomeViewModel.h"
#include "ui/WelcomeWindow.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtMath>
#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

using namespace quillora;
using namespace quillora::test;

namespace {

// Shared by the message handler, which appends, and by init() and cleanup(), which clear it and
// check it around each test function and data row.
QStringList qmlWarnings;
// Set once by initTestCase() to the handler that was installed before. recordQmlWarnings() calls
// it without a null check, so that function must only be installed together with this assignment.
QtMessageHandler previousHandler = nullptr;

// Any QML or JavaScript warning counts, wherever it comes from.
void recordQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category may be a null pointer, so an empty string stands in for it.
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    // The category covers the QML engine and JavaScript code. The search for "qrc:/" catches
    // messages logged under another category that name a QML file from the resources.
    const bool fromQml = category.startsWith(QLatin1String("qml")) || category.startsWith(QLatin1String("js"))
                         || category.startsWith(QLatin1String("qt.qml")) || message.contains(QLatin1String("qrc:/"));
    // Debug and info messages pass, so console.log() in a view fails no test; warnings and
    // anything graver do.
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        qmlWarnings.append(message);
    // Recorded or not, the message goes on to the earlier handler, so it still shows in the test
    // output.
    previousHandler(type, context, message);
}

// Has a tag, an entity and an image, so that a text item reading it as markup would show something
// else than these characters. It is also the search key by which tests find peer-supplied text in
// the tree, hence one constant for all of it.
const QString hostileName = QStringLiteral("<b>Mal</b> &amp; <img src=x>");

// Everything a peer can name, named with markup.
void fillWithPeerData(FakeEngine &engine)
{
    // Two connected devices and one still connecting. The id "b" is the one tests pass to
    // composeTextTo() and expect in the engine's call log.
    engine.peers = {peer(QStringLiteral("a"), hostileName, PeerConnectionState::connected),
                    peer(QStringLiteral("b"), QStringLiteral("Beta"), PeerConnectionState::connected),
                    peer(QStringLiteral("c"), QStringLiteral("Gamma"), PeerConnectionState::connecting)};
    engine.offers = {offer(QStringLiteral("o1"), hostileName, 2048, hostileName),
                     offer(QStringLiteral("o2"), QStringLiteral("IMG_0001.HEIC"), 3'000'000, QStringLiteral("Beta"), true)};
    // A drop of files, one card; its files behind the card.
    for (int i = 0; i < 3; ++i) {
        // Three offers with ids d0, d1 and d2, tied together only by the same batchId. Panel's
        // constructor passes that id, "drop", to toggleBatchFiles(), so the two strings must stay
        // the same.
        IncomingFileOffer file = offer(QStringLiteral("d%1").arg(i), hostileName, 1000, hostileName);
        file.batchId = QStringLiteral("drop");
        engine.offers.append(file);
    }
    engine.texts = {{QStringLiteral("t1"), hostileName, hostileName}};
    // One transfer under way at 0.4 and one completed with a local file, so that both kinds of row
    // are built.
    TransferRecord moving = record(hostileName, TransferDirection::sending, TransferState::transferring(), hostileName, 0.4);
    TransferRecord done = record(QStringLiteral("notes.txt"), TransferDirection::receiving, TransferState::completed());
    done.locationURL = QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"));
    engine.records = {moving, done};
    // A non-empty error is what makes the error banner visible in panelLoads().
    engine.error = hostileName;
}

// Every item in the visual tree; delegates are not QObject children of the root.
QList<QQuickItem *> allItems(QQuickItem *root)
{
    // Collects depth first, each item before its children and the root first of all. A search that
    // stops at its first hit therefore finds an outer item before the ones inside it.
    QList<QQuickItem *> items{root};
    for (QQuickItem *child : root->childItems())
        items.append(allItems(child));
    return items;
}

// The panel over a fake engine, as the app builds it. Set up the model, then
// load().
struct Panel
{
    // The order of these members matters: they are destroyed from last to first, so the view goes
    // before the model and the QML engine it uses, and the model before the fake engine it refers
    // to.
    FakeEngine engine;
    QQmlEngine qml;
    std::unique_ptr<PanelViewModel> model;
    std::unique_ptr<QQuickView> view;

    // Both fillings run before the model is built, so it starts with the data in place. The fill
    // function runs second and can replace what fillWithPeerData() set.
    explicit Panel(bool filled, const std::function<void(FakeEngine &)> &fill = {})
    {
        if (filled)
            fillWithPeerData(engine);
        if (fill)
            fill(engine);
        prepareQmlEngine(qml);
        model = std::make_unique<PanelViewModel>(engine, nullptr);
        // Toggles the dropped batch so that the rows of its single files are part of the tests,
        // not just its card.
        if (filled)
            model->toggleBatchFiles(QStringLiteral("drop"));
    }

    void load()
    {
        view = std::make_unique<QQuickView>(&qml, nullptr);
        // Initial properties are used when the root object is created, so they have to be set
        // before setSource(). The variant carries a plain pointer; the Panel keeps owning the
        // model.
        view->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(model.get())}});
        view->setSource(panelQmlUrl());
    }

    // Loads the panel and waits until it is on screen.
    bool loadShown()
    {
        load();
        // A view that failed to load returns false at once, without a window being shown and
        // waited for.
        if (view->status() != QQuickView::Ready)
            return false;
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }

    // Shows the loaded panel and waits until it has the keyboard.
    bool showActive()
    {
        // Needs load() first, as the view is null until then. Activation is asynchronous, and
        // items get active focus only in an active window, so tests that send keys or read
        // activeFocusItem() call this instead of loadShown().
        view->show();
        view->requestActivate();
        return QTest::qWaitForWindowActive(view.get());
    }
};

// The views in another language for one test, English again after it.
struct LanguageScope
{
    // Create it before the Panel: the texts localized while the fake data is filled in then have
    // the right language, and the language is put back only after the views are gone. Only the
    // language is set here, but the destructor resets the layout direction as well, since the
    // direction is global and is right-to-left while the Arabic panel is shown.
    explicit LanguageScope(const QString &language) { setMessageLanguages({language}); }
    ~LanguageScope()
    {
        setMessageLanguages({QStringLiteral("en")});
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }
};

// An ordinary afternoon: names as people give them, a few files and texts.
void fillWithEverydayData(FakeEngine &engine)
{
    engine.peers = {peer(QStringLiteral("b"), QStringLiteral("Pixel 8"), PeerConnectionState::connected),
                    peer(QStringLiteral("c"), QStringLiteral("Studio"), PeerConnectionState::connecting)};
    engine.offers = {offer(QStringLiteral("o1"), QStringLiteral("IMG_0001.HEIC"), 3'000'000, QStringLiteral("Pixel 8"))};
    engine.texts = {{QStringLiteral("t1"), QStringLiteral("See you at eight"), QStringLiteral("Pixel 8")}};
    // One record under way, one completed and one failed. The failure reason is localized at the
    // moment of filling, so it has the language that is set when the Panel is constructed.
    engine.records = {record(QStringLiteral("holiday.mov"), TransferDirection::sending, TransferState::transferring(),
                             QStringLiteral("Pixel 8"), 0.4),
                      record(QStringLiteral("notes.txt"), TransferDirection::receiving, TransferState::completed(),
                             QStringLiteral("Studio")),
                      record(QStringLiteral("scan.pdf"), TransferDirection::sending,
                             TransferState::failed(localized(QStringLiteral("connection_timeout"))),
                             QStringLiteral("Studio"))};
}

// Returns the first match in the order of allItems(), parents before children, or null when
// nothing matches.
QQuickItem *firstItem(QQuickItem *root, const std::function<bool(QQuickItem *)> &wanted)
{
    for (QQuickItem *item : allItems(root)) {
        if (wanted(item))
            return item;
    }
    return nullptr;
}

// Wants the whole text, not a part of it, and skips hidden items. The test on QQuickText also
// accepts types derived from it, but not buttons or cards that merely have a text property.
QQuickItem *textItemShowing(QQuickItem *root, const QString &text)
{
    return firstItem(root, [&](QQuickItem *item) {
        return item->inherits("QQuickText") && item->isVisible() && item->property("text").toString() == text;
    });
}

// Checks that no text of the view is cut off or runs out of it, and that no
// control is pushed out of it or over another one.
void checkNothingIsCutOff(QQuickView &view)
{
    // A failed QVERIFY2 returns from this function only, not from the test that called it. A
    // caller with more to do has to ask QTest::currentTestFailed() afterwards. The walk starts at
    // the window's content item, so popups in the overlay are included.
    int texts = 0;
    for (QQuickItem *item : allItems(view.contentItem())) {
        const QString text = item->property("text").toString();
        if (!item->inherits("QQuickText") || !item->isVisible() || text.isEmpty())
            continue;
        ++texts;
        const QString what = QStringLiteral("\"%1\"").arg(text);
        // Text sets "truncated" when it had to elide or drop lines.
        QVERIFY2(!item->property("truncated").toBool(), qPrintable(what + QStringLiteral(" is cut off")));
        // Unwrapped text without elision simply paints past its own edge and is not "truncated",
        // so its natural width is compared with the width it was given. Half a pixel is allowed
        // for rounding: 120.4 needed in 120 passes, 121 does not.
        if (item->property("wrapMode").toInt() == 0) // Text.NoWrap
            QVERIFY2(item->implicitWidth() <= item->width() + 0.5,
                     qPrintable(what + QStringLiteral(" needs %1 but has %2").arg(item->implicitWidth()).arg(item->width())));
        // Scene coordinates take in the position of each parent, so an item that fits its parent
        // but lies outside the view is found. Only left and right are checked, because a list may
        // scroll further down.
        const QRectF inScene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QVERIFY2(inScene.left() >= -0.5 && inScene.right() <= view.width() + 0.5,
                 qPrintable(what + QStringLiteral(" runs out of the view")));
    }
    // A minimum count, so that a view that shows next to nothing cannot pass.
    QVERIFY2(texts >= 5, qPrintable(QString::number(texts)));

    // Nor is a control pushed out of the view or over another one.
    QList<QQuickItem *> controls;
    // What Tab can reach counts as a control here.
    for (QQuickItem *item : allItems(view.contentItem())) {
        if (item->isVisible() && item->activeFocusOnTab())
            controls.append(item);
    }
    QVERIFY(controls.size() >= 3);
    // What shows of an item: its rectangle within every clipping ancestor
    // (a scrolled list shows only what is in its viewport).
    const auto sceneRect = [](QQuickItem *item) {
        QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        for (QQuickItem *ancestor = item->parentItem(); ancestor; ancestor = ancestor->parentItem()) {
            // Clips add up through nested ancestors. A control scrolled wholly out of its viewport
            // ends with an empty rectangle.
            if (ancestor->clip())
                rect = rect.intersected(ancestor->mapRectToScene(QRectF(0, 0, ancestor->width(), ancestor->height())));
        }
        return rect;
    };
    for (QQuickItem *control : std::as_const(controls)) {
        const QString what = control->objectName() + QLatin1Char(' ') + control->property("text").toString();
        const QRectF whole = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
        // Uses the unclipped rectangle, so a control scrolled out of sight still has to fit
        // sideways. The minimum width of 8 catches one squeezed to almost nothing by its
        // neighbours.
        QVERIFY2(whole.width() >= 8 && whole.left() >= -0.5 && whole.right() <= view.width() + 0.5,
                 qPrintable(what + QStringLiteral(" is not wholly in the view")));
        const QRectF rect = sceneRect(control);
        if (rect.isEmpty())
            continue; // scrolled out of sight
        for (QQuickItem *other : std::as_const(controls)) {
            // A control inside another one lies over it by design, so ancestors and descendants
            // are not compared.
            if (other == control || other->isAncestorOf(control) || control->isAncestorOf(other))
                continue;
            const QRectF overlap = rect.intersected(sceneRect(other));
            // Neighbours may touch or share a fraction of a pixel: an overlap 40 wide and 0.5 high
            // passes, one of 2 by 2 fails.
            QVERIFY2(overlap.width() < 1 || overlap.height() < 1,
                     qPrintable(what + QStringLiteral(" overlaps ") + other->objectName()));
        }
    }
}

// WCAG's contrast ratio of two opaque colours.
double contrastRatio(const QColor &a, const QColor &b)
{
    // Each channel is made linear before it is weighted, and the weights add up to 1, so white has
    // luminance 1 and black 0. Alpha is ignored; a translucent colour has to be blended with its
    // ground first.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White and
    // black give 1.05 / 0.05 = 21, two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A dark desktop's palette, as a dark Qt theme gives it.
QPalette darkDesktopPalette()
{
    // Roles not set here keep their default colours. Window and base both have a lightness far
    // below 128, the limit by which textFieldsShowTheirFrame() tells a dark field from a light
    // one.
    QPalette palette;
    const QColor window(0x35, 0x35, 0x35), base(0x2a, 0x2a, 0x2a), text(0xee, 0xee, 0xee);
    for (auto role : {QPalette::Window, QPalette::Button})
        palette.setColor(role, window);
    palette.setColor(QPalette::Base, base);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, text);
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    return palette;
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. Each test builds its own engine, models and views, so no test relies on the
// state of another.
class QmlViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The graphics API has to be chosen before the first window is created. The software
        // renderer needs no GPU, so the tests can run on a machine without one.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        previousHandler = qInstallMessageHandler(recordQmlWarnings);
    }
    void init() { qmlWarnings.clear(); }
    // Runs after each test function or data row, when the test's local objects are gone, so a
    // warning given while its views are torn down fails it too.
    void cleanup() { QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join(QLatin1Char('\n')))); }

    void panelLoads_data()
    {
        // "filled" is the engine with peer data, "composer" the text composer opened before the
        // view is loaded.
        QTest::addColumn<bool>("filled");
        QTest::addColumn<bool>("composer");
        QTest::newRow("empty") << false << false;
        QTest::newRow("everything") << true << true;
    }
    void panelLoads()
    {
        QFETCH(bool, filled);
        QFETCH(bool, composer);
        Panel panel(filled);
        FakeEngine &engine = panel.engine;
        // Called before load(), so the view has to show an already open composer from its first
        // binding on, not only react to a change.
        if (composer)
            panel.model->composeTextTo(QStringLiteral("b"));
        panel.load();
        QQuickView &view = *panel.view;
        QCOMPARE(view.status(), QQuickView::Ready);
        QCOMPARE(view.rootObject()->size(), QSizeF(360, 500));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // findChild() is enough for items declared in the view itself; allItems() is needed for
        // those that a delegate creates.
        auto *banner = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("errorBanner"));
        QVERIFY(banner);
        // The data row doubles as the expected value: the sections and the banner show only with
        // data, and the buttons are enabled only then.
        QCOMPARE(banner->isVisible(), filled);
        QCOMPARE(view.rootObject()->findChild<QQuickItem *>(QStringLiteral("offersSection"))->isVisible(), filled);
        QCOMPARE(view.rootObject()->findChild<QQuickItem *>(QStringLiteral("textsSection"))->isVisible(), filled);
        QCOMPARE(view.rootObject()->findChild<QQuickItem *>(QStringLiteral("composer"))->isVisible(), composer);
        QCOMPARE(view.rootObject()->findChild<QQuickItem *>(QStringLiteral("composerTarget"))->isEnabled(), filled);
        QCOMPARE(view.rootObject()->findChild<QQuickItem *>(QStringLiteral("chooseFilesButton"))->isEnabled(), filled);
        QCOMPARE(view.rootObject()->findChild<QQuickItem *>(QStringLiteral("composeButton"))->isEnabled(), filled);

        // Peer-supplied text is never interpreted as markup.
        int shown = 0;
        for (QQuickItem *object : allItems(view.rootObject())) {
            // Cards and buttons pass the text on to a text item inside them.
            if (!object->property("text").toString().contains(hostileName) || !object->property("textFormat").isValid())
                continue;
            ++shown;
            QCOMPARE(object->property("textFormat").toInt(), int(Qt::PlainText));
        }
        // Without this minimum, the loop above would also pass if the peer's text were shown
        // nowhere.
        if (filled)
            QVERIFY2(shown >= 8, qPrintable(QString::number(shown)));

        // Errors and empty lists come and go with the engine.
        engine.setLastError({});
        // Checked without waiting, so the change has to travel from the engine through the model
        // to the banner within the call.
        QVERIFY(!banner->isVisible());
    }

    // What a screen reader reads: every control that takes the focus has a
    // name and a role; received texts and errors are in the tree.
    void everyControlHasAnAccessibleName()
    {
        Panel panel(true);
        // Opens the composer so that its controls are among those checked.
        panel.model->composeTextTo(QStringLiteral("b"));
        panel.load();
        QQuickView &view = *panel.view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        int controls = 0;
        for (QQuickItem *item : allItems(view.rootObject())) {
            if (!item->isVisible() || !item->activeFocusOnTab())
                continue;
            ++controls;
            // The interface is owned by Qt's accessibility cache, so it is not deleted here.
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
            QVERIFY2(accessible, item->metaObject()->className());
            const QString what = QStringLiteral("%1 %2").arg(item->metaObject()->className(), item->objectName());
            // Trimmed, so a name of blanks counts as none.
            QVERIFY2(!accessible->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(what));
            // Neither of these two roles tells a listener what kind of control has the focus.
            QVERIFY2(accessible->role() != QAccessible::NoRole && accessible->role() != QAccessible::Client,
                     qPrintable(what));
        }
        // Guards against a walk that found few controls and so checked little.
        QVERIFY2(controls >= 12, qPrintable(QString::number(controls)));
        for (const char *name : {"receivedText", "errorBanner"}) {
            QQuickItem *item = nullptr;
            // Searches by walking the visual tree, since findChild() misses items made by
            // delegates. With several matches the last one is used.
            for (QQuickItem *candidate : allItems(view.rootObject())) {
                if (candidate->objectName() == QLatin1String(name))
                    item = candidate;
            }
            QVERIFY2(item, name);
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
            QVERIFY(accessible);
            // The name has to hold the peer's characters as they are, markup included.
            QVERIFY2(accessible->text(QAccessible::Name).contains(hostileName), name);
        }
    }

    // When the panel opens, Receive of the first offer has the focus, Esc
    // closes the panel at once, and without offers the focus starts at the
    // top. The header says how others reach this device.
    void openingFocusesTheFirstUsefulControl()
    {
        Panel panel(true);
        panel.load();
        QVERIFY(panel.showActive());
        QQuickView &view = *panel.view;
        // focusFirstControl is a function of the root QML object, called by name. The call runs
        // directly on this thread, so the focus can be read right after it.
        QMetaObject::invokeMethod(view.rootObject(), "focusFirstControl");
        QQuickItem *focused = view.activeFocusItem();
        QVERIFY(focused);
        QCOMPARE(focused->objectName(), QStringLiteral("acceptButton"));
        QSignalSpy closing(panel.model.get(), &PanelViewModel::closePanelRequested);
        QTest::keyClick(&view, Qt::Key_Escape);
        // Exactly one request from a single Esc, with the focus still on the offer's button.
        QCOMPARE(closing.size(), 1);

        panel.engine.setOffers({});
        QMetaObject::invokeMethod(view.rootObject(), "focusFirstControl");
        // Removing the offers takes the focused button away, so this waits until some item has the
        // focus again.
        QTRY_VERIFY(view.activeFocusItem());
        QCOMPARE(view.activeFocusItem()->objectName(), QStringLiteral("refreshButton"));

        auto *own = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("ownDevice"));
        QVERIFY(own);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(own);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("This device: Studio · 192.168.1.20:47800"));
    }

    // The first start's welcome: nothing cut off, every control named for a
    // screen reader, the address to type elsewhere; Done dismisses it for good.
    void welcomeIsCompleteAndDismissed()
    {
        // A fresh directory, so the file named below does not exist yet and the welcome is
        // pending.
        QTemporaryDir config;
        FakeEngine engine;
        QQmlEngine qml;
        prepareQmlEngine(qml);
        SettingsViewModel settings(engine, AutostartEntry(QStringLiteral("/usr/bin/quillora")), nullptr);
        WelcomeViewModel welcome(settings, config.filePath(QStringLiteral("quillora.conf")));
        QVERIFY(welcome.pending());
        // Declared after the models and the QML engine, so the window is destroyed before them.
        const std::unique_ptr<QQuickView> window = makeWelcomeWindow(qml, welcome);
        QQuickView &view = *window;
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        checkNothingIsCutOff(view);
        // The window keeps its content's size as the content settles: no
        // row of it left unpainted (a light line under a dark welcome).
        QQuickItem *root = view.rootObject();
        // The content's size may be fractional while a window's is whole, so it is rounded up: a
        // height of 500.2 needs 501 rows. The comparison is retried until the layout has settled.
        QTRY_COMPARE(view.size(), QSize(qCeil(root->width()), qCeil(root->height())));
        // Equal minimum and maximum sizes keep the user from resizing the window.
        QCOMPARE(view.minimumSize(), view.size());
        QCOMPARE(view.maximumSize(), view.size());
        const QImage shown = view.grabWindow();
        const QColor background = root->property("color").value<QColor>();
        // Looks at the left end, the middle and the right end of the bottom row, where a window
        // taller than its content would show a different colour.
        for (int x : {0, shown.width() / 2, shown.width() - 1})
            QCOMPARE(shown.pixelColor(x, shown.height() - 1), background);
        int controls = 0;
        for (QQuickItem *item : allItems(view.rootObject())) {
            if (!item->isVisible() || !item->activeFocusOnTab())
                continue;
            ++controls;
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
            QVERIFY(accessible);
            QVERIFY2(!accessible->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(item->objectName()));
        }
        QVERIFY(controls >= 5);
        auto *reach = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("welcomeReach"));
        QVERIFY(reach->property("text").toString().contains(QStringLiteral("192.168.1.20:47800")));

        // Done, as a screen reader presses it.
        QSignalSpy closing(&welcome, &WelcomeViewModel::closeRequested);
        QAccessibleInterface *done = QAccessible::queryAccessibleInterface(
            view.rootObject()->findChild<QQuickItem *>(QStringLiteral("welcomeDone")));
        QVERIFY(done && done->actionInterface());
        // Goes through the accessible action, not a mouse click or a key, so the button has to
        // support being pressed that way.
        done->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!closing.isEmpty());
        // The test never hides the window itself; the press has to lead to that.
        QVERIFY(!view.isVisible());
        QVERIFY(!welcome.pending());
        // A second view model on the same file is no longer pending, so the dismissal was written
        // to disk and not just kept in memory.
        QVERIFY(!WelcomeViewModel(settings, config.filePath(QStringLiteral("quillora.conf"))).pending());
    }

    // Keyboard alone: Tab leaves the composer without typing, Esc closes it
    // and the focus lands on a visible control.
    void composerByKeyboard()
    {
        Panel panel(true);
        panel.load();
        FakeEngine &engine = panel.engine;
        PanelViewModel &model = *panel.model;
        QQuickView &view = *panel.view;
        QVERIFY(panel.showActive());
        // The composer opens while the panel is on screen here, so its field has to take the focus
        // by itself; the test waits for that.
        model.composeTextTo(QStringLiteral("b"));
        auto *field = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("composerField"));
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(&view, 'h');
        QTest::keyClick(&view, 'i');
        QTest::keyClick(&view, Qt::Key_Tab);
        QVERIFY(!field->hasActiveFocus());
        // Still "hi" after Tab: the key moved the focus and added no character to the text.
        QCOMPARE(model.composerText(), QStringLiteral("hi"));
        QTest::keyClick(&view, Qt::Key_Backtab);
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(&view, Qt::Key_Return, Qt::ControlModifier);
        // Compares the whole call log, so this is the only call recorded so far. The entry reads
        // as the action, the peer's id and the text.
        QCOMPARE(engine.calls, QStringList{QStringLiteral("sendText:b:hi")});
        QVERIFY(!model.showComposer());
        // The focus left the hidden composer: typing goes nowhere near it.
        QVERIFY(!field->hasActiveFocus());
        // The field that had the focus is hidden once the text is sent. If the focus stayed there
        // or went nowhere, later keys would have no visible target.
        QVERIFY(view.activeFocusItem() && view.activeFocusItem()->isVisible());
        QTest::keyClick(&view, 'x');
        // The text was emptied by sending, and the "x" did not reach it.
        QCOMPARE(model.composerText(), QString());
        // Esc on the panel asks it to close.
        QSignalSpy close(&model, &PanelViewModel::closePanelRequested);
        QTest::keyClick(&view, Qt::Key_Escape);
        QCOMPARE(close.size(), 1);
    }

    // Return and Enter press the focused button, as Space does: a device
    // row's icon button, the device choice's buttons, a text button. A
    // screen reader's or switch device's "Press" (key 0) clicks each once.
    void returnPressesTheFocusedButton_data()
    {
        // "button" is an object name. "dropFirst" opens the device choice before the button is
        // looked for. A "key" of 0 means the accessible press action in place of a key. "call" is
        // the expected file-sending entry in the engine's log, empty when none may appear.
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("dropFirst");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("call");
        QTest::newRow("icon button") << "sendTextTo" << false << int(Qt::Key_Return) << "";
        QTest::newRow("device choice") << "chooseAllDevices" << true << int(Qt::Key_Enter) << "sendFiles:all";
        QTest::newRow("text button") << "cancelDeviceChoice" << true << int(Qt::Key_Return) << "";
        QTest::newRow("icon button, Press") << "sendTextTo" << false << 0 << "";
        QTest::newRow("device choice, Press") << "chooseAllDevices" << true << 0 << "sendFiles:all";
        QTest::newRow("text button, Press") << "cancelDeviceChoice" << true << 0 << "";
    }
    void returnPressesTheFocusedButton()
    {
        QFETCH(QString, button);
        QFETCH(bool, dropFirst);
        QFETCH(int, key);
        QFETCH(QString, call);
        Panel panel(true);
        panel.load();
        FakeEngine &engine = panel.engine;
        PanelViewModel &model = *panel.model;
        QQuickView &view = *panel.view;
        QVERIFY(panel.showActive());
        // The dropped file opens the device choice. It has to be accepted, or the button looked
        // for next would never appear.
        if (dropFirst)
            QVERIFY(model.handleDrop({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))}));
        const auto visibleButton = [&]() -> QQuickItem * {
            // The device choice is a popup: it lies in the window's overlay.
            for (QQuickItem *item : allItems(view.contentItem())) {
                if (item->objectName() == button && item->isVisible())
                    return item;
            }
            return nullptr;
        };
        QQuickItem *target = nullptr;
        // The assignment is intended: the search is repeated until it finds the button, since a
        // popup may need a moment to open.
        QTRY_VERIFY((target = visibleButton()));
        target->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasActiveFocus());
        if (key != 0) {
            QTest::keyClick(&view, Qt::Key(key));
        } else {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(target);
            QVERIFY(accessible && accessible->actionInterface());
            // The action has to be announced too, as assistive tools offer only what is listed.
            QVERIFY(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
        // The icon button opens the composer; the other buttons both close the device choice,
        // whether or not they send.
        if (button == QLatin1String("sendTextTo"))
            QVERIFY(model.showComposer());
        else
            QVERIFY(!model.deviceChoiceOpen());
        // The filtered log has to match exactly, so a press that clicked twice would show as two
        // entries and fail. For the cancel and icon buttons the list has to be empty.
        QCOMPARE(engine.calls.filter(QStringLiteral("sendFiles")), call.isEmpty() ? QStringList{} : QStringList{call});
    }

    // Arabic reads from the right: the panel mirrors, so the first device
    // row's send button is left of the device's name, and the name inside
    // the button's sentence is set apart from the Arabic around it.
    void rightToLeftLanguageMirrorsThePanel()
    {
        // Declared before the Panel, so the panel is built in Arabic and is gone before English
        // returns.
        const LanguageScope arabic(QStringLiteral("ar"));
        Panel panel(false, fillWithEverydayData);
        QVERIFY(panel.loadShown());
        QQuickView &view = *panel.view;
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);

        // A device row's object name is "device:" followed by the device's name.
        QQuickItem *row = firstItem(view.rootObject(), [](QQuickItem *item) {
            return item->objectName() == QLatin1String("device:Pixel 8");
        });
        QVERIFY(row);
        auto *send = row->findChild<QQuickItem *>(QStringLiteral("sendFilesTo"));
        QQuickItem *name = textItemShowing(row, QStringLiteral("Pixel 8"));
        QVERIFY(send && name);
        const qreal sendRight = send->mapToScene(QPointF(send->width(), 0)).x();
        const qreal nameLeft = name->mapToScene(QPointF(0, 0)).x();
        // Takes the larger x of the button's two edges, so it does not matter which of them
        // mirroring puts on the right. A button from 20 to 48 passes with a name that starts at
        // 60.
        QVERIFY2(std::max(sendRight, send->mapToScene(QPointF(0, 0)).x()) <= nameLeft,
                 qPrintable(QStringLiteral("send at %1, name at %2").arg(sendRight).arg(nameLeft)));
        QCOMPARE(send->property("tip").toString(),
                 localizedFormat(QStringLiteral("desktop_send_files_to_format"), QStringLiteral("Pixel 8")));
        // U+2068 and U+2069 are Unicode's first strong isolate and its closing mark. Between them
        // the name is laid out by its own direction and does not reorder the Arabic sentence.
        QVERIFY(send->property("tip").toString().contains(QChar(0x2068) + QStringLiteral("Pixel 8") + QChar(0x2069)));
        // The texts are the Arabic ones.
        QVERIFY(textItemShowing(view.rootObject(), localized(QStringLiteral("nearby_devices"))));
        // Without this, a lookup that fell back to English would satisfy the check above as well.
        QVERIFY(localized(QStringLiteral("nearby_devices")) != QStringLiteral("Nearby devices"));
    }

    // Japanese has no spaces between words: a long reason wraps between
    // characters and stays inside the row.
    void japaneseWrapsBetweenCharacters()
    {
        const LanguageScope japanese(QStringLiteral("ja"));
        const QString reason = QStringLiteral("受信したファイルを保存できませんでした。ディスクがいっぱいです。別のフォルダーを選んでください。");
        // The lambda runs inside Panel's constructor, so capturing "reason" by reference is fine.
        // The long record is added to the everyday ones, not put in their place.
        Panel panel(false, [&](FakeEngine &engine) {
            fillWithEverydayData(engine);
            engine.records.append(record(QStringLiteral("写真.jpg"), TransferDirection::receiving,
                                         TransferState::failed(reason), QStringLiteral("Pixel 8")));
        });
        QVERIFY(panel.loadShown());
        QQuickView &view = *panel.view;
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        // Each transfer row has an item of this name, so the reason in its text picks the right
        // one.
        QQuickItem *summary = firstItem(view.rootObject(), [&](QQuickItem *item) {
            return item->objectName() == QLatin1String("transferSummary")
                   && item->property("text").toString().contains(reason);
        });
        QVERIFY(summary);
        // The line count alone would not show a line that runs too far, so the painted width is
        // checked against the item's width as well.
        QTRY_VERIFY(summary->property("lineCount").toInt() > 1);
        QVERIFY(summary->property("contentWidth").toReal() <= summary->width() + 0.5);
    }

    // Longer languages fit: no text of the panel is cut off or runs out of
    // it. German is among the longest; the pseudo-language makes every text
    // 40 % longer than English.
    void noTextIsCutOff_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("German") << "de";
        QTest::newRow("pseudo-language") << "en_XA";
        QTest::newRow("Arabic") << "ar";
    }
    void noTextIsCutOff()
    {
        QFETCH(QString, language);
        const LanguageScope scope(language);
        Panel panel(false, fillWithEverydayData);
        QVERIFY(panel.loadShown());
        QQuickView &view = *panel.view;
        checkNothingIsCutOff(view);
        // A failure in the helper does not end this function; stop here so the settings are not
        // checked after the panel has failed.
        if (QTest::currentTestFailed())
            return;

        QTemporaryDir config;
        // Set before the settings model is created, so what is read or written under the XDG
        // configuration directory stays in the temporary one.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        FakeEngine engine;
        SettingsViewModel model(engine, AutostartEntry(QStringLiteral("/usr/bin/quillora")), nullptr);
        QQuickView settings(&panel.qml, nullptr);
        // The view takes the size of its content. The check measures against the view's width, so
        // it has to be the width the page asks for.
        settings.setResizeMode(QQuickView::SizeViewToRootObject);
        settings.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&model)}});
        settings.setSource(settingsQmlUrl());
        QCOMPARE(settings.status(), QQuickView::Ready);
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        checkNothingIsCutOff(settings);
    }

    // A text field shows as one on light and dark desktops: its frame
    // stands out from its ground (3:1), in the settings and the welcome.
    void textFieldsShowTheirFrame_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void textFieldsShowTheirFrame()
    {
        QFETCH(bool, dark);
        // The application's palette is global. The guard below restores it on each way out, also
        // when a failed check returns early, so later tests do not run dark.
        const QPalette before = QGuiApplication::palette();
        if (dark)
            QGuiApplication::setPalette(darkDesktopPalette());
        const auto restore = qScopeGuard([&] { QGuiApplication::setPalette(before); });
        QTemporaryDir config;
        FakeEngine engine;
        QQmlEngine qml;
        prepareQmlEngine(qml);
        SettingsViewModel model(engine, AutostartEntry(QStringLiteral("/usr/bin/quillora")), nullptr);
        WelcomeViewModel welcome(model, config.filePath(QStringLiteral("quillora.conf")));
        // Pairs each page with the object name of its text field. The loop creates the views after
        // the palette is set, so they start with its colours.
        for (const auto &[source, field] : {std::pair{settingsQmlUrl(), "deviceName"}, {welcomeQmlUrl(), "welcomeDeviceName"}}) {
            QQuickView view(&qml, nullptr);
            view.setInitialProperties({{QStringLiteral("viewModel"),
                                        source == settingsQmlUrl() ? QVariant::fromValue(&model) : QVariant::fromValue(&welcome)}});
            view.setSource(source);
            QCOMPARE(view.status(), QQuickView::Ready);
            // The frame is the field's "background" item, reached through the control's property
            // since it need not have a name of its own.
            auto *frame = view.rootObject()->findChild<QQuickItem *>(QLatin1String(field))->property("background").value<QQuickItem *>();
            QVERIFY(frame);
            const QColor ground = frame->property("color").value<QColor>();
            // "border" is a grouped property, an object with its own colour, so it is read in two
            // steps.
            const QColor border = frame->property("border").value<QObject *>()->property("color").value<QColor>();
            // The frame is drawn over the field's ground.
            const QColor shown = QColor::fromRgbF(border.redF() * border.alphaF() + ground.redF() * (1 - border.alphaF()),
                                                  border.greenF() * border.alphaF() + ground.greenF() * (1 - border.alphaF()),
                                                  border.blueF() * border.alphaF() + ground.blueF() * (1 - border.alphaF()));
            // Proves that the palette reached the field. If the page kept a light ground in the
            // dark row, the contrast could still pass without testing a dark field.
            QCOMPARE(ground.lightness() < 128, dark);
            QVERIFY2(contrastRatio(shown, ground) >= 3.0, qPrintable(QStringLiteral("%1: %2 on %3").arg(QLatin1String(field), shown.name(), ground.name())));
        }
    }

    void settingsLoads()
    {
        QTemporaryDir config;
        // Has to come before the model. Autostart entries live under this directory by desktop
        // convention, so switching launch at login further down leaves the user's own
        // configuration alone.
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        FakeEngine engine;
        QQmlEngine qml;
        prepareQmlEngine(qml);
        SettingsViewModel model(engine, AutostartEntry(QStringLiteral("/usr/bin/quillora")), nullptr);
        QQuickView view(&qml, nullptr);
        view.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&model)}});
        view.setSource(settingsQmlUrl());
        QCOMPARE(view.status(), QQuickView::Ready);
        QCOMPARE(view.rootObject()->width(), 420.0);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Empty until the user names the device; the computer's name shows meanwhile.
        auto *name = view.rootObject()->findChild<QObject *>(QStringLiteral("deviceName"));
        QCOMPARE(name->property("text").toString(), QString());
        // The name is shown as a placeholder only, so it is not mistaken for a name the user
        // typed.
        QCOMPARE(name->property("placeholderText").toString(), QStringLiteral("Studio"));
        auto *toggle = view.rootObject()->findChild<QObject *>(QStringLiteral("launchAtLoginSwitch"));
        QCOMPARE(toggle->property("checked").toBool(), false);
        // Changes the model, not the switch, to show that the switch follows it. There is no wait,
        // so the change signal has to reach the binding within the call.
        model.setLaunchAtLogin(true);
        QCOMPARE(toggle->property("checked").toBool(), true);
    }
};

QTEST_MAIN(QmlViewsTest)
#include "tst_qmlviews.moc"
