// Renders the panel in its main states and the settings window to PNG files
// on the offscreen platform:
//   quillora_screenshots <folder> [suffix] [light|dark] [language]
// With a language ("de", "ar", "ja", "en_XA"), only the panel with offers,
// transfers and a text, and the settings, in that language.
#include "FakeEngine.h"
#include "strings/LocalizedStrings.h"
#include "strings/MessageLanguage.h"
#include "ui/PanelViewModel.h"
#include "ui/QmlSetup.h"
#include "ui/SettingsViewModel.h"
#include "ui/WelcomeViewModel.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <functional>

using namespace quillora;
using namespace quillora::test;

namespace {

// Assigns the engine's lists directly, before a view model exists, so the panel finds them as they
// would be at launch. Other states build on it: dropOfPhotos appends to these offers, and the
// composer state addresses the device with id "b".
void fillPanel(FakeEngine &engine)
{
    engine.peers = {peer(QStringLiteral("a"), QStringLiteral("Anna's Pixel 8"), PeerConnectionState::connected),
                    peer(QStringLiteral("b"), QStringLiteral("Office ThinkPad"), PeerConnectionState::connected),
                    peer(QStringLiteral("c"), QStringLiteral("Living Room iPad"), PeerConnectionState::connecting)};
    engine.offers = {offer(QStringLiteral("o1"), QStringLiteral("Holiday-2024-Lisbon.jpg"), 4'813'004,
                           QStringLiteral("Anna's Pixel 8"))};
    engine.texts = {{QStringLiteral("t1"), QStringLiteral("The Wi-Fi password is correct-horse-battery"),
                     QStringLiteral("Office ThinkPad")}};
    TransferRecord moving = record(QStringLiteral("Quarterly report.pdf"), TransferDirection::sending,
                                   TransferState::transferring(), QStringLiteral("Office ThinkPad"), 0.62);
    TransferRecord done = record(QStringLiteral("IMG_2041.HEIC"), TransferDirection::receiving,
                                 TransferState::completed(), QStringLiteral("Anna's Pixel 8"), 1);
    // Of the three transfers, this one alone gets a location, so the list shows a finished file
    // that can be opened beside two rows without one. The file itself is not created here.
    done.locationURL = QUrl::fromLocalFile(QStringLiteral("/tmp/IMG_2041.HEIC"));
    TransferRecord failed = record(QStringLiteral("notes.txt"), TransferDirection::sending,
                                   TransferState::failed(localized(QStringLiteral("peer_rejected_file"))),
                                   QStringLiteral("Living Room iPad"));
    // The clock is read once, so the three ages are exact relative to each other: now, 600 seconds
    // (10 minutes) ago and 3 days ago.
    const QDateTime now = QDateTime::currentDateTime();
    moving.startedAt = now;
    done.startedAt = now.addSecs(-600);
    failed.startedAt = now.addDays(-3);
    // The list takes copies, so the start times have to be set before this line; a later change to
    // moving, done or failed would not reach the engine.
    engine.records = {moving, done, failed};
}

// A camera folder dropped on the other device: 1,000 photos in one batch.
void dropOfPhotos(FakeEngine &engine)
{
    // The single offer from fillPanel stays first, which makes 1,001 offers: one file on its own
    // and a batch of 1,000.
    fillPanel(engine);
    // Ids run from p0 to p999 and names from IMG_4000.jpg to IMG_4999.jpg. The sizes differ by one
    // byte each, from 1,200,000 to 1,200,999.
    for (int i = 0; i < 1000; ++i) {
        IncomingFileOffer photo = offer(QStringLiteral("p%1").arg(i), QStringLiteral("IMG_%1.jpg").arg(4000 + i),
                                        1'200'000 + i, QStringLiteral("Anna's Pixel 8"));
        // The shared batch id is what makes these offers one drop. The panel-drop-files state
        // opens the card by this same id, so the two strings must stay equal.
        photo.batchId = QStringLiteral("drop");
        engine.offers.append(photo);
    }
}

void manyDevices(FakeEngine &engine)
{
    // Every third device, starting with the first, is only discovered: 10 of the 30, against 20
    // connected. The number is padded to two digits, giving Device 00 to Device 29.
    for (int i = 0; i < 30; ++i)
        engine.peers.append(peer(QStringLiteral("p%1").arg(i), QStringLiteral("Device %1").arg(i, 2, 10, QLatin1Char('0')),
                                 i % 3 == 0 ? PeerConnectionState::discovered : PeerConnectionState::connected));
}

void longNames(FakeEngine &engine)
{
    const QString longName = QStringLiteral("A very long device name that goes on and on past the edge of the panel");
    // 20 times 15 characters plus ".zip" gives a file name of 304 characters without a single
    // space, so it offers no blank to wrap at.
    const QString longFile = QString(QStringLiteral("holiday-photos-")).repeated(20) + QStringLiteral(".zip");
    // The two names differ only in their last two characters, which is the part that is lost when
    // a label is cut at its end.
    engine.peers = {peer(QStringLiteral("a"), longName, PeerConnectionState::connected),
                    peer(QStringLiteral("b"), longName + QStringLiteral(" 2"), PeerConnectionState::discovered)};
    engine.offers = {offer(QStringLiteral("o1"), longFile, 123'456'789, longName)};
    engine.records = {record(longFile, TransferDirection::receiving,
                             TransferState::failed(QStringLiteral("Could not write the received file: No space left on "
                                                                  "device")),
                             longName)};
}

// A device in each state of trust, one posing under a verified one's name.
void trustStates(FakeEngine &engine)
{
    const QString key = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    // Builds one device from the few values that matter here. Auto-accept follows verified, so in
    // this list only the first device has it, and posing defaults to false because a single entry
    // needs it.
    const auto trusted = [&](const QString &id, const QString &name, PeerConnectionState state, PeerSecurity security,
                             bool verified, bool posing = false) {
        PeerInfo info = peer(id, name, state);
        info.security = security;
        info.verified = verified;
        info.autoAccept = verified;
        info.claimsVerifiedName = posing;
        // The two blocked states get a fingerprint as well; only a device without encryption keeps
        // the empty default.
        if (security != PeerSecurity::notEncrypted)
            info.fingerprint = key;
        return info;
    };
    const auto connected = PeerConnectionState::connected;
    const auto found = PeerConnectionState::discovered;
    // Entries "a" and "d" carry the same name on purpose: the first is verified, the other is not
    // and is marked as claiming a verified name. Only the id and these flags tell them apart. The
    // two blocked devices are discovered, not connected.
    engine.peers = {trusted(QStringLiteral("a"), QStringLiteral("Anna's Pixel 8"), connected, PeerSecurity::encrypted, true),
                    trusted(QStringLiteral("b"), QStringLiteral("Office ThinkPad"), connected, PeerSecurity::encrypted, false),
                    trusted(QStringLiteral("c"), QStringLiteral("Living Room iPad"), connected, PeerSecurity::notEncrypted, false),
                    trusted(QStringLiteral("d"), QStringLiteral("Anna's Pixel 8"), connected, PeerSecurity::encrypted, false, true),
                    trusted(QStringLiteral("e"), QStringLiteral("Studio"), found, PeerSecurity::blockedKeyChanged, false),
                    trusted(QStringLiteral("f"), QStringLiteral("Kitchen Laptop"), found,
                            PeerSecurity::blockedEncryptionExpected, false)};
}

// A step of a check with Office ThinkPad.
VerificationState checkStep(bool startedHere, VerificationStep step)
{
    VerificationState state;
    state.id = QStringLiteral("check");
    state.peerId = QStringLiteral("b");
    // The row is the device's own, so the check belongs to the entry "b" that trustStates puts in
    // the list. Changing that id there means changing it here too.
    state.rowId = state.peerId;
    state.peerName = QStringLiteral("Office ThinkPad");
    state.startedHere = startedHere;
    state.step = step;
    // The count before any wrong code. The state that shows a mistyped code lowers it to 2 and
    // sets wrongCodes to 1, so the two numbers still add up to 3.
    state.triesLeft = 3;
    // The code is shown on the device that did not start the check and typed on the one that did.
    // A check started here therefore leaves the code empty.
    if (!startedHere)
        state.code = QStringLiteral("042 917");
    return state;
}

// Returns fixed colors, so the dark pictures do not depend on the desktop's theme. Roles that are
// not set here are left to Qt.
QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x24, 0x24, 0x24), base(0x1e, 0x1e, 0x1e), text(0xf0, 0xf0, 0xf0);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
    // These must come after the calls above: setColor without a group writes the role for the
    // active, inactive and disabled groups alike, and would overwrite the gray given to disabled
    // texts.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    return palette;
}

// Shows the view, lets it settle and saves what it drew; the file extension selects the PNG
// format. Returns false both when the window is not exposed in time and when the picture cannot be
// written, for instance into a folder that does not exist.
bool grab(QQuickView &view, const QString &path)
{
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return false;
    // Waiting runs the event loop, so pending layout, bindings and short animations get a chance
    // to finish before the picture is taken.
    QTest::qWait(100);
    return view.grabWindow().save(path);
}

} // namespace

int main(int argc, char **argv)
{
    // Qt requires this choice before the first QQuickWindow is created. The software renderer
    // draws without a GPU, which the offscreen platform does not offer.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    // Read from the application and not from argv, after Qt has taken out the options it handles
    // itself, such as "-platform offscreen". The positions below then count this program's own
    // arguments.
    const QStringList args = app.arguments();
    // value() gives the default or an empty string for a missing position, so the program also
    // runs without arguments. To pass a language, the three before it must be given, if need be as
    // "".
    const QString folder = args.value(1, QStringLiteral("screenshots"));
    const QString suffix = args.value(2);
    if (args.value(3) == QLatin1String("dark"))
        QGuiApplication::setPalette(darkPalette());
    const QString language = args.value(4);
    // Chosen before main creates the QML engine, the view models or the example data, so none of
    // them has looked up a text in another language yet.
    if (!language.isEmpty())
        setMessageLanguages({language});
    QDir().mkpath(folder);
    // Settings looked up under the XDG configuration folder land in a temporary one, not in the
    // user's own. This has to happen before the view models below are built; the folder is removed
    // when main returns.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

    // One QML engine serves all views. It is declared before them and so destroyed after them, as
    // each view keeps using it until its own end.
    QQmlEngine qml;
    prepareQmlEngine(qml);

    // Each state fills the engine as at launch, then acts on the view model.
    struct PanelState
    {
        // Serves both as the file name of the picture and as the key by which a run with a
        // language picks its states.
        QString name;
        std::function<void(FakeEngine &)> fill;
        // The default does nothing, so the loop can call it without a check; calling an empty
        // std::function would throw.
        std::function<void(FakeEngine &, PanelViewModel &)> act = [](FakeEngine &, PanelViewModel &) {};
        // On the loaded view: opening a row's popup.
        std::function<void(QQuickView &)> shown = [](QQuickView &) {};
    };
    // Members are given in order and may be left out only at the end. That is why
    // panel-device-details spells out an empty act: it needs the one after it.
    const QList<PanelState> states{
        {QStringLiteral("panel-empty"), [](FakeEngine &) {}},
        {QStringLiteral("panel-full"), fillPanel},
        {QStringLiteral("panel-error"),
         [](FakeEngine &e) {
             fillPanel(e);
             e.error = QStringLiteral("Could not offer the file: the file could not be read because it was moved "
                                      "or deleted after it was chosen.");
         }},
        {QStringLiteral("panel-offers-waiting"), dropOfPhotos},
        // The drop's card open: its files, each declinable on its own.
        {QStringLiteral("panel-drop-files"), dropOfPhotos,
         [](FakeEngine &, PanelViewModel &m) { m.toggleBatchFiles(QStringLiteral("drop")); }},
        {QStringLiteral("panel-30-devices"), manyDevices},
        {QStringLiteral("panel-long-names"), longNames},
        {QStringLiteral("panel-no-network"), [](FakeEngine &) {},
         [](FakeEngine &, PanelViewModel &m) { m.setNetworkAvailable(false); }},
        {QStringLiteral("panel-choose-device"), fillPanel, [](FakeEngine &, PanelViewModel &m) { m.chooseFiles(); }},
        {QStringLiteral("panel-composer"), fillPanel,
         [](FakeEngine &, PanelViewModel &m) {
             // The composer is opened for a device that fillPanel has listed as connected, and
             // gets its text after that.
             m.composeTextTo(QStringLiteral("b"));
             m.setComposerText(QStringLiteral("See you at the station at 6?"));
         }},
        {QStringLiteral("panel-drop"), fillPanel, [](FakeEngine &, PanelViewModel &m) { m.setDropTargeted(true); }},
        {QStringLiteral("panel-trust"), trustStates},
        // Where Verify was pressed, after a wrong code.
        {QStringLiteral("panel-verify-type"), trustStates,
         [](FakeEngine &e, PanelViewModel &m) {
             // Set before verify() is called. The id must be the one checkStep puts into its
             // state, so that the step reported below belongs to the check just started.
             e.nextStart = {QStringLiteral("check"), {}};
             m.verification()->verify(QStringLiteral("b"), QStringLiteral("Office ThinkPad"));
             VerificationState typing = checkStep(true, VerificationStep::typeCode);
             typing.wrongCodes = 1;
             typing.triesLeft = 2;
             e.reportVerification(typing);
         }},
        {QStringLiteral("panel-verify-show"), trustStates,
         [](FakeEngine &e, PanelViewModel &) { e.reportVerification(checkStep(false, VerificationStep::showCode)); }},
        {QStringLiteral("panel-verify-confirm"), trustStates,
         [](FakeEngine &e, PanelViewModel &) { e.reportVerification(checkStep(false, VerificationStep::confirm)); }},
        {QStringLiteral("panel-verify-done"), trustStates,
         [](FakeEngine &e, PanelViewModel &m) {
             // Started here as for the typing state, then reported as verified at once, without
             // the steps between.
             e.nextStart = {QStringLiteral("check"), {}};
             m.verification()->verify(QStringLiteral("b"), QStringLiteral("Office ThinkPad"));
             e.reportVerification(checkStep(true, VerificationStep::verified));
         }},
        {QStringLiteral("panel-device-details"), trustStates, [](FakeEngine &, PanelViewModel &) {},
         [](QQuickView &view) {
             // Delegates are children of their items, not of the view's objects.
             QList<QQuickItem *> items{view.contentItem()};
             // Walks the item tree breadth first. The list grows inside the loop, so it is read by
             // index and its size asked anew each round; an iterator could be left dangling by
             // append. The first visible match is clicked and ends the walk. Without a match the
             // panel is photographed with no popup.
             for (qsizetype i = 0; i < items.size(); ++i) {
                 QQuickItem *item = items[i];
                 if (item->objectName() == QLatin1String("deviceDetails") && item->isVisible()) {
                     // Invoked by name through the meta object, so neither the control's C++ type
                     // nor a mouse position is needed.
                     QMetaObject::invokeMethod(item, "clicked");
                     return;
                 }
                 items.append(item->childItems());
             }
         }},
    };

    // A picture that fails is counted and the run goes on, so one bad state does not cost the
    // others. Any failure makes the exit code 1.
    int failures = 0;
    for (const PanelState &state : states) {
        // The states are picked by name, so renaming one of these two in the list above would
        // silently drop it from the runs with a language.
        if (!language.isEmpty() && state.name != QLatin1String("panel-full")
            && state.name != QLatin1String("panel-offers-waiting"))
            continue;
        // Engine, model and view are fresh for each state, so nothing carries over from the one
        // before. They are destroyed in reverse order: the view goes before the model it shows,
        // and the model before the engine it refers to.
        FakeEngine engine;
        state.fill(engine);
        PanelViewModel model(engine, nullptr);
        state.act(engine, model);
        QQuickView view(&qml, nullptr);
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        // Initial properties take effect when setSource creates the root object, so they have to
        // be set first.
        view.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&model)}});
        view.setSource(panelQmlUrl());
        // Needs the loaded items, so it follows setSource, and it comes before grab so that an
        // opened popup is in the picture.
        state.shown(view);
        // With folder "out" and suffix "-dark", the state panel-full becomes
        // out/panel-full-dark.png. All three values go into one arg() call, so a percent sign in
        // the folder is not taken for a place to fill.
        const QString path = QStringLiteral("%1/%2%3.png").arg(folder, state.name, suffix);
        if (!grab(view, path))
            ++failures;
        QTextStream(stdout) << path << '\n';
    }

    // The tray popup: its border on a plain X server, and its rounded
    // corners and shadow where a compositor shows see-through windows,
    // laid over a desktop's ground to be seen.
    for (const bool shadow : {false, true}) {
        if (!language.isEmpty())
            break;
        FakeEngine engine;
        fillPanel(engine);
        PanelViewModel model(engine, nullptr);
        QQuickView view(&qml, nullptr);
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        // The offscreen platform has no compositor: the ground it would show
        // through the see-through margin is painted in instead.
        const QColor ground(0x5a, 0x6e, 0x82);
        // The same color fills the desktop image below, so the popup's margin runs into the ground
        // without a visible edge.
        if (shadow)
            view.setColor(ground);
        view.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&model)},
                                   {QStringLiteral("framed"), true},
                                   {QStringLiteral("withShadow"), shadow}});
        view.setSource(panelQmlUrl());
        const QString path =
            QStringLiteral("%1/%2%3.png").arg(folder, shadow ? QStringLiteral("popup-shadow") : QStringLiteral("popup"), suffix);
        // The steps of grab() are repeated here because the picture is needed in memory, to be
        // laid on the ground before it is saved.
        view.show();
        if (!QTest::qWaitForWindowExposed(&view)) {
            ++failures;
            continue;
        }
        QTest::qWait(100);
        const QImage popup = view.grabWindow();
        const int margin = 24; // logical pixels
        // Image sizes count device pixels while the margin is logical: at a ratio of 2 the 24
        // become 48, and the desktop grows by 96 pixels in each direction.
        const int pixels = int(margin * popup.devicePixelRatio());
        QImage desktop(popup.size() + QSize(2 * pixels, 2 * pixels), QImage::Format_ARGB32_Premultiplied);
        // Set before the painter is created, which then works in logical units. The popup carries
        // the same ratio, so it is drawn at its own size, 24 logical pixels from the top left
        // corner.
        desktop.setDevicePixelRatio(popup.devicePixelRatio());
        desktop.fill(ground);
        QPainter painter(&desktop);
        painter.drawImage(QPoint(margin, margin), popup);
        // Painting has to be finished before the image is saved, while the painter itself lives on
        // to the end of the loop body.
        painter.end();
        if (!desktop.save(path))
            ++failures;
        QTextStream(stdout) << path << '\n';
    }

    // The settings get an engine of their own without devices, offers or transfers. It stays alive
    // to the end of main, since the welcome below is built on the same settings model.
    FakeEngine engine;
    SettingsViewModel settings(engine, AutostartEntry(QStringLiteral("/usr/bin/quillora")), nullptr);
    QQuickView view(&qml, nullptr);
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&settings)}});
    view.setSource(settingsQmlUrl());
    const QString path = QStringLiteral("%1/settings%2.png").arg(folder, suffix);
    if (!grab(view, path))
        ++failures;
    QTextStream(stdout) << path << '\n';

    // The first start's welcome.
    QTemporaryDir store;
    // The folder was created just now, so the configuration file named here does not exist yet, as
    // on a first start.
    WelcomeViewModel welcome(settings, store.filePath(QStringLiteral("quillora.conf")));
    QQuickView welcomeView(&qml, nullptr);
    welcomeView.setResizeMode(QQuickView::SizeViewToRootObject);
    welcomeView.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&welcome)}});
    welcomeView.setSource(welcomeQmlUrl());
    const QString welcomePath = QStringLiteral("%1/welcome%2.png").arg(folder, suffix);
    if (!grab(welcomeView, welcomePath))
        ++failures;
    QTextStream(stdout) << welcomePath << '\n';
    return failures == 0 ? 0 : 1;
}
