// What the desktop shows of trust: each device row's protection and the
// actions it offers, the verification dialog on both devices of a check
// (driven by the steps an engine reports), a device's security popup and
// the "Require encryption" setting.
#include "FakeEngine.h"
#include "control/EngineSetup.h"
#include "ui/PanelViewModel.h"
#include "ui/QmlSetup.h"
#include "ui/SettingsViewModel.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillora;
using namespace quillora::test;

namespace {

// Shared by the whole run: the message handler fills it, init() empties it and cleanup() fails the
// test if anything is left in it.
QStringList qmlWarnings;
// The handler that was active before; recordQmlWarnings() passes each message on to it.
QtMessageHandler previousHandler = nullptr;

// Collects warnings that come from QML or its scripts, so that a broken binding fails a test even
// when the checked values happen to be right.
void recordQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category pointer can be null, and building a string from it has to allow for that.
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    // Besides the categories, a message that names a file in the resources counts, since that is
    // how QML errors refer to their source.
    const bool fromQml = category.startsWith(QLatin1String("qml")) || category.startsWith(QLatin1String("js"))
                         || category.startsWith(QLatin1String("qt.qml")) || message.contains(QLatin1String("qrc:/"));
    // Debug and info output is allowed; warnings and anything more severe count against the test.
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        qmlWarnings.append(message);
    // Forwarded in every case, so the test log still shows the messages and their usual handling
    // stays in place.
    previousHandler(type, context, message);
}

// 64 hex digits. The security popup is expected to show them in 16 groups of four.
const QString fingerprint = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

// Builds a peer whose id is "id-" plus its name, so "Anna" becomes "id-Anna". The recorded engine
// calls are compared with that id, and step() uses the same scheme.
PeerInfo device(const QString &name, PeerConnectionState state, PeerSecurity security, bool verified = false,
                bool claimsVerifiedName = false)
{
    PeerInfo info = peer(QStringLiteral("id-") + name, name, state);
    info.security = security;
    info.verified = verified;
    info.claimsVerifiedName = claimsVerifiedName;
    // A fingerprint is given only where a key is known: for a verified device, an encrypted link
    // or a blocked one. An unverified device whose security is unknown or not encrypted gets none,
    // and its row is expected to offer no details button.
    if (verified || (security != PeerSecurity::notEncrypted && security != PeerSecurity::unknown))
        info.fingerprint = fingerprint;
    return info;
}

QList<QQuickItem *> allItems(QQuickItem *root)
{
    // Starts with root itself, so a search from a row can also match the row; parents come before
    // their children.
    QList<QQuickItem *> items{root};
    for (QQuickItem *child : root->childItems())
        items.append(allItems(child));
    return items;
}

// The first item of this name under root (delegates and popups included).
QQuickItem *item(QQuickItem *root, const QString &name)
{
    // The search stays below the given root. Passing one row's item finds that row's button, even
    // if other rows have buttons of the same name.
    for (QQuickItem *candidate : allItems(root)) {
        if (candidate->objectName() == name)
            return candidate;
    }
    return nullptr;
}

// A popup of this name: popups are objects beside the items they show.
QObject *popup(QQuickItem *root, const QString &name)
{
    // A popup is not a visual item and so does not turn up in childItems(). It is looked for among
    // the direct object children of each visual item, which finds it before it has been opened.
    for (QQuickItem *candidate : allItems(root)) {
        if (QObject *found = candidate->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
            return found;
    }
    return nullptr;
}

// What a screen reader would say for the item, or an empty string if the item has no accessible
// interface.
QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// Keys one by one, as a user types them (keyClicks takes widgets only).
void typeText(QWindow *window, const QString &text)
{
    // toLatin1() can only carry Latin-1 characters, so this suits the digits and blanks used here
    // but not text in other scripts.
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// Emits the button's clicked signal by name instead of sending a mouse event. It works wherever
// the button lies, but it checks neither that the button is visible nor that it is enabled, so
// tests that care ask for that themselves.
void click(QQuickItem *button)
{
    QVERIFY(button);
    // Fails if the item has no such signal, for example when the name belongs to something other
    // than a button.
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
}

// The panel over a fake engine, on screen and with the keyboard.
struct Panel
{
    // The order of these members matters: they are destroyed from the last to the first, so the
    // view goes before the model it shows, and the model before the engine it refers to.
    FakeEngine engine;
    QQmlEngine qml;
    std::unique_ptr<PanelViewModel> model;
    std::unique_ptr<QQuickView> view;

    // The peers are in place before the model is built, so the first rows are there without a
    // change signal. The caller can still adjust the engine before show().
    explicit Panel(const QList<PeerInfo> &peers)
    {
        engine.peers = peers;
        prepareQmlEngine(qml);
        model = std::make_unique<PanelViewModel>(engine, nullptr);
    }

    // Loads and shows the panel, and must succeed before root(), find(), findPopup() or
    // focusedName() are used, because the view is null until then. Returns false if the QML does
    // not load or the window does not become active.
    bool show()
    {
        view = std::make_unique<QQuickView>(&qml, nullptr);
        // Has to precede setSource(), which creates the root object and applies these properties
        // to it.
        view->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(model.get())}});
        view->setSource(panelQmlUrl());
        if (view->status() != QQuickView::Ready)
            return false;
        view->show();
        // Being visible is not enough: the focus and key checks need the window to be the active
        // one.
        view->requestActivate();
        return QTest::qWaitForWindowActive(view.get());
    }

    QQuickItem *root() const { return view->contentItem(); }
    QQuickItem *find(const QString &name) const { return item(root(), name); }
    QObject *findPopup(const QString &name) const { return popup(root(), name); }
    // Empty when nothing has the focus, so a comparison fails with a readable name instead of a
    // null pointer being followed.
    QString focusedName() const { return view->activeFocusItem() ? view->activeFocusItem()->objectName() : QString(); }
};

// One report of a check as the engine would send it. The peer and row ids follow the scheme of
// device(), so the report belongs to that device's row. The code, the wrong tries and the failure
// text keep their defaults until a test sets them.
VerificationState step(const QString &id, bool startedHere, VerificationStep at, const QString &name)
{
    VerificationState state;
    state.id = id;
    state.peerId = QStringLiteral("id-") + name;
    state.rowId = state.peerId;
    state.peerName = name;
    state.startedHere = startedHere;
    state.step = at;
    state.triesLeft = 3;
    return state;
}

} // namespace

// Most tests go through Panel and act as both user and engine: they press or type, read the
// recorded call, then report the next step by hand and look at what the dialog shows.
class TrustViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The renderer has to be chosen before the first window is created. The software one needs
        // no graphics hardware.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        previousHandler = qInstallMessageHandler(recordQmlWarnings);
    }
    // Runs before each test function and each data row, so a warning is charged to the row that
    // caused it.
    void init() { qmlWarnings.clear(); }
    // A failure here fails the test that has just run, with the collected warnings as its message.
    void cleanup() { QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join(QLatin1Char('\n')))); }

    // Each row says how its link is protected, offers what fits (Verify,
    // Forget, the security popup), warns of a device posing under a
    // verified one's name, and says all of it to a screen reader.
    void rowsSayHowEachLinkIsProtected_data()
    {
        // An empty label means the row shows no protection line at all. The actions list names the
        // buttons that must be visible; the ones it leaves out must be hidden.
        QTest::addColumn<PeerInfo>("row");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("actions"); // visible, by object name
        QTest::addColumn<QString>("rowName");     // what a screen reader says
        const auto connected = PeerConnectionState::connected;
        const auto found = PeerConnectionState::discovered;
        const QString details = QStringLiteral("deviceDetails");
        const QString verify = QStringLiteral("verifyDevice");
        const QString forget = QStringLiteral("forgetBlockedDevice");

        QTest::newRow("verified") << device(QStringLiteral("Anna"), connected, PeerSecurity::encrypted, true)
                                  << "Encrypted · verified" << QStringList{details}
                                  << "Anna, Connected, Encrypted · verified";
        // The same link as above but not verified: the label changes and Verify is offered beside
        // the details.
        QTest::newRow("not verified") << device(QStringLiteral("Anna"), connected, PeerSecurity::encrypted)
                                      << "Encrypted · not verified" << QStringList{details, verify}
                                      << "Anna, Connected, Encrypted · not verified";
        // Without encryption there is no key to show or to compare, so neither the details nor
        // Verify is offered.
        QTest::newRow("cannot encrypt") << device(QStringLiteral("Anna"), connected, PeerSecurity::notEncrypted)
                                        << "Not encrypted" << QStringList{} << "Anna, Connected, Not encrypted";
        // A blocked device can be forgotten, but Verify is not offered for it.
        QTest::newRow("key changed") << device(QStringLiteral("Anna"), found, PeerSecurity::blockedKeyChanged)
                                     << "Blocked: key changed" << QStringList{details, forget}
                                     << "Anna, Found, Blocked: key changed";
        QTest::newRow("encryption expected")
            << device(QStringLiteral("Anna"), found, PeerSecurity::blockedEncryptionExpected)
            << "Blocked: encryption expected" << QStringList{details, forget}
            << "Anna, Found, Blocked: encryption expected";
        // With no link there is no current protection to report, so the row speaks of the known
        // key, and there is nothing left to verify.
        QTest::newRow("verified, not connected now") << device(QStringLiteral("Anna"), found, PeerSecurity::unknown, true)
                                                     << "Key known · verified" << QStringList{details}
                                                     << "Anna, Found, Key known · verified";
        // Neither a link nor a known key: no label and no buttons, and the spoken name ends after
        // the state.
        QTest::newRow("found, never met") << device(QStringLiteral("Anna"), found, PeerSecurity::unknown)
                                          << "" << QStringList{} << "Anna, Found";
        // The warning comes first in the spoken name, ahead of the device's own name, so a
        // listener hears it before taking the row for the real device. The link itself is
        // encrypted, so the label is the ordinary one.
        QTest::newRow("posing as a verified device")
            << device(QStringLiteral("Anna"), connected, PeerSecurity::encrypted, false, true)
            << "Encrypted · not verified" << QStringList{details, verify}
            << "Not your verified Anna: another device uses its name. Do not send it anything private until you "
               "verify it., Anna, Connected, Encrypted · not verified";
    }
    void rowsSayHowEachLinkIsProtected()
    {
        QFETCH(PeerInfo, row);
        QFETCH(QString, label);
        QFETCH(QStringList, actions);
        QFETCH(QString, rowName);
        Panel panel({row});
        QVERIFY(panel.show());
        // Rows are named "device:" plus the device's name.
        QQuickItem *rowItem = panel.find(QStringLiteral("device:Anna"));
        QVERIFY(rowItem);
        QCOMPARE(accessibleName(rowItem), rowName);
        // Line and text are checked apart: with an empty label the line must be hidden, not merely
        // blank.
        QCOMPARE(item(rowItem, QStringLiteral("trustLine"))->isVisible(), !label.isEmpty());
        QCOMPARE(item(rowItem, QStringLiteral("trustState"))->property("text").toString(), label);
        QCOMPARE(item(rowItem, QStringLiteral("nameWarning"))->isVisible(), row.claimsVerifiedName);
        // All three buttons are looked up for each row. A hidden one must still exist, so a
        // renamed button fails here instead of passing as invisible.
        for (const QString &action : {QStringLiteral("deviceDetails"), QStringLiteral("verifyDevice"),
                                      QStringLiteral("forgetBlockedDevice")}) {
            QQuickItem *button = item(rowItem, action);
            QVERIFY2(button, qPrintable(action));
            QCOMPARE(button->isVisible(), actions.contains(action));
        }
        // Every control says what it does and to which device.
        const QHash<QString, QString> names{{QStringLiteral("deviceDetails"), QStringLiteral("Security of Anna")},
                                            {QStringLiteral("verifyDevice"), QStringLiteral("Verify Anna")},
                                            {QStringLiteral("forgetBlockedDevice"), QStringLiteral("Forget Anna")}};
        // as_const keeps the loop from detaching the fetched list, which is not const.
        for (const QString &action : std::as_const(actions))
            QCOMPARE(accessibleName(item(rowItem, action)), names.value(action));

        if (actions.contains(QStringLiteral("verifyDevice"))) {
            click(item(rowItem, QStringLiteral("verifyDevice")));
            // The call carries the device's id and not the shown name, which another device may
            // share.
            QVERIFY(panel.engine.calls.contains(QStringLiteral("startVerification:id-Anna")));
        }
        if (actions.contains(QStringLiteral("forgetBlockedDevice"))) {
            click(item(rowItem, QStringLiteral("forgetBlockedDevice")));
            QVERIFY(panel.engine.calls.contains(QStringLiteral("forgetKnownDevice:id-Anna")));
        }
    }

    // The row follows the engine's reports: verified after the check.
    void rowFollowsItsDevice()
    {
        // Kept as a variable so that the same device, with the same id, can be reported again with
        // one field changed.
        PeerInfo anna = device(QStringLiteral("Anna"), PeerConnectionState::connected, PeerSecurity::encrypted);
        Panel panel({anna});
        QVERIFY(panel.show());
        QQuickItem *rowItem = panel.find(QStringLiteral("device:Anna"));
        QVERIFY(item(rowItem, QStringLiteral("verifyDevice"))->isVisible());
        anna.verified = true;
        // rowItem is used again after this, so the row has to be updated in place. A row that was
        // destroyed and built anew would leave the pointer dangling.
        panel.engine.setPeers({anna});
        QCOMPARE(accessibleName(rowItem), QStringLiteral("Anna, Connected, Encrypted · verified"));
        QVERIFY(!item(rowItem, QStringLiteral("verifyDevice"))->isVisible());
    }

    // Where Verify was pressed: the code field has the focus, Return
    // submits, a wrong code says how many tries are left and the field
    // takes the next one, an incomplete code costs no try, Esc cancels.
    void typingTheCodeByKeyboard()
    {
        Panel panel({device(QStringLiteral("Anna"), PeerConnectionState::connected, PeerSecurity::encrypted)});
        QVERIFY(panel.show());
        click(panel.find(QStringLiteral("verifyDevice")));
        QObject *dialog = panel.findPopup(QStringLiteral("verificationDialog"));
        QVERIFY(dialog);
        // A popup counts as opened only once its opening transition has ended, hence the wait.
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(panel.find(QStringLiteral("verificationTitle"))->property("text").toString(), QStringLiteral("Verify Anna"));
        // No step has been reported yet, so the dialog fills the gap with a text of its own.
        QCOMPARE(panel.find(QStringLiteral("verificationMessage"))->property("text").toString(),
                 QStringLiteral("Starting the check with Anna…"));

        // The id has to be the one the engine gave the check when Verify was pressed; the view
        // model takes up a report by its id.
        VerificationState typing = step(QStringLiteral("check-1"), true, VerificationStep::typeCode, QStringLiteral("Anna"));
        panel.engine.reportVerification(typing);
        // The field appears with this step and may get the focus a little later. Typing before
        // that would lose the keys.
        QTRY_COMPARE(panel.focusedName(), QStringLiteral("verificationCodeField"));
        QCOMPARE(accessibleName(panel.view->activeFocusItem()), QStringLiteral("Verification code"));

        // Typed with a blank, as the other device shows it. The submitted code is the six digits
        // alone: "123 456" arrives as 123456.
        typeText(panel.view.get(), QStringLiteral("123 456"));
        QTest::keyClick(panel.view.get(), Qt::Key_Return);
        QCOMPARE(panel.engine.calls.last(), QStringLiteral("submitVerificationCode:check-1:123456"));
        // The engine's answer to a wrong code is the same step again with new counts: one wrong
        // try of three leaves two.
        typing.wrongCodes = 1;
        typing.triesLeft = 2;
        panel.engine.reportVerification(typing);
        QQuickItem *problem = panel.find(QStringLiteral("verificationProblem"));
        QCOMPARE(problem->property("text").toString(),
                 QStringLiteral("That is not the code the other device shows. 2 tries left."));
        QVERIFY(problem->isVisible());
        QCOMPARE(panel.focusedName(), QStringLiteral("verificationCodeField"));

        // Typing over the selected wrong code; too short costs no try.
        const qsizetype callsBefore = panel.engine.calls.size();
        typeText(panel.view.get(), QStringLiteral("12"));
        QTest::keyClick(panel.view.get(), Qt::Key_Return);
        QCOMPARE(panel.engine.calls.size(), callsBefore);
        QCOMPARE(problem->property("text").toString(), QStringLiteral("The code has 6 digits."));

        // Set up before Esc is pressed, so a request to close the panel that the same key causes
        // would be caught.
        QSignalSpy panelClosing(panel.model.get(), &PanelViewModel::closePanelRequested);
        QTest::keyClick(panel.view.get(), Qt::Key_Escape);
        QCOMPARE(panel.engine.calls.last(), QStringLiteral("cancelVerification:check-1"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(panelClosing.size(), 0); // Esc was the dialog's, not the panel's
        QVERIFY(!panel.model->verification()->isOpen());

        // Again, typed right this time: the dialog says so and closes with Return.
        panel.engine.nextStart = {QStringLiteral("check-2"), {}};
        click(panel.find(QStringLiteral("verifyDevice")));
        panel.engine.reportVerification(step(QStringLiteral("check-2"), true, VerificationStep::typeCode, QStringLiteral("Anna")));
        QTRY_COMPARE(panel.focusedName(), QStringLiteral("verificationCodeField"));
        // The leading zero matters: the code is text, and handled as a number it would arrive as
        // 42917.
        typeText(panel.view.get(), QStringLiteral("042917"));
        // Enter on the keypad is a different key from Return, which was used above. Both must
        // submit.
        QTest::keyClick(panel.view.get(), Qt::Key_Enter);
        QCOMPARE(panel.engine.calls.last(), QStringLiteral("submitVerificationCode:check-2:042917"));
        panel.engine.reportVerification(step(QStringLiteral("check-2"), true, VerificationStep::verified, QStringLiteral("Anna")));
        QCOMPARE(panel.find(QStringLiteral("verificationMessage"))->property("text").toString(),
                 QStringLiteral("Anna is verified. Its key is checked at every connection."));
        // Once the check has ended the focus moves to the Close button, which is why Return alone
        // can close the dialog.
        QTRY_COMPARE(panel.focusedName(), QStringLiteral("verificationClose"));
        QTest::keyClick(panel.view.get(), Qt::Key_Return);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Closing after success takes the same dialog away as Esc did before, but must not cancel
        // a check that is already complete.
        QVERIFY(!panel.engine.calls.contains(QStringLiteral("cancelVerification:check-2")));
    }

    // No check can start: the dialog says why.
    void aCheckThatCannotStartSaysWhy()
    {
        Panel panel({device(QStringLiteral("Anna"), PeerConnectionState::connected, PeerSecurity::encrypted)});
        // An empty id with an error text is the engine's answer when no check can start. It is set
        // before the click that asks for one.
        panel.engine.nextStart = {{}, QStringLiteral("This device is not connected. Verify it while it is connected.")};
        QVERIFY(panel.show());
        click(panel.find(QStringLiteral("verifyDevice")));
        QTRY_VERIFY(panel.findPopup(QStringLiteral("verificationDialog"))->property("opened").toBool());
        // The engine's reason is shown word for word, while the message line above it says where
        // things stand.
        QCOMPARE(panel.find(QStringLiteral("verificationProblem"))->property("text").toString(),
                 panel.engine.nextStart.error);
        QCOMPARE(panel.find(QStringLiteral("verificationMessage"))->property("text").toString(),
                 QStringLiteral("Anna is not verified."));
    }

    // On the other device: the panel is asked for, the code shows large and
    // is read digit by digit; once typed right there, this user confirms or
    // refuses, and a failure says why.
    void theOtherDeviceShowsTheCodeAndAsks_data()
    {
        // Both rows take the same path up to the question and part only at the answer.
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("confirmed") << true;
        QTest::newRow("refused") << false;
    }
    void theOtherDeviceShowsTheCodeAndAsks()
    {
        QFETCH(bool, confirmed);
        Panel panel({device(QStringLiteral("Bruno"), PeerConnectionState::connected, PeerSecurity::encrypted)});
        QVERIFY(panel.show());
        // Connected before the first report, because the request for attention is expected as soon
        // as that report arrives.
        QSignalSpy attention(panel.model->verification(), &VerificationViewModel::attentionRequested);
        // startedHere is false: this device did not ask for the check, so the dialog has to open
        // without anything being pressed here.
        VerificationState shown = step(QStringLiteral("r-1"), false, VerificationStep::showCode, QStringLiteral("Bruno"));
        shown.code = QStringLiteral("042 917");
        panel.engine.reportVerification(shown);
        QCOMPARE(attention.size(), 1);
        // The signal's first argument is the name of the device that asks.
        QCOMPARE(attention.first().first().toString(), QStringLiteral("Bruno"));
        QObject *dialog = panel.findPopup(QStringLiteral("verificationDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(panel.find(QStringLiteral("verificationTitle"))->property("text").toString(),
                 QStringLiteral("Bruno wants to verify this device"));
        QQuickItem *code = panel.find(QStringLiteral("verificationCode"));
        QVERIFY(code->isVisible());
        QCOMPARE(code->property("text").toString(), QStringLiteral("042 917"));
        // The digits are separated by blanks so that a screen reader reads them one at a time:
        // "042 917" becomes "0 4 2 9 1 7" and not two numbers.
        QCOMPARE(accessibleName(code), QStringLiteral("Code: 0 4 2 9 1 7"));
        // This side only shows the code, so the field for typing one must be hidden.
        QVERIFY(!panel.find(QStringLiteral("verificationCodeField"))->isVisible());

        // A copy keeps the id, so this is the next step of the same check and not a second one.
        VerificationState asking = shown;
        asking.step = VerificationStep::confirm;
        panel.engine.reportVerification(asking);
        QCOMPARE(panel.find(QStringLiteral("verificationMessage"))->property("text").toString(),
                 QStringLiteral("The code was typed right on Bruno. Mark Bruno as verified?"));
        // The confirm button gets the focus, so Return in the confirmed row answers yes without a
        // mouse.
        QTRY_COMPARE(panel.focusedName(), QStringLiteral("verificationConfirm"));
        if (confirmed)
            QTest::keyClick(panel.view.get(), Qt::Key_Return);
        else
            click(panel.find(QStringLiteral("verificationDecline")));
        // The answer is formatted as a number: 1 for confirmed, 0 for refused.
        QCOMPARE(panel.engine.calls.last(), QStringLiteral("answerVerification:r-1:%1").arg(confirmed));

        VerificationState ended = shown;
        // The code is dropped from the final report, and the dialog must no longer show it either.
        ended.code.clear();
        ended.step = confirmed ? VerificationStep::verified : VerificationStep::failed;
        ended.failure = confirmed ? QString() : QStringLiteral("Not verified: you did not confirm.");
        panel.engine.reportVerification(ended);
        // After success the failure text is empty, and so must be the problem line.
        QCOMPARE(panel.find(QStringLiteral("verificationProblem"))->property("text").toString(), ended.failure);
        QVERIFY(!code->isVisible());
        // Still one request: the later steps of a check that is already open do not call for
        // attention again.
        QCOMPARE(attention.size(), 1);
    }

    // One dialog at a time: a second device's check waits for the first to
    // close; a check this device's command line started is its terminal's.
    void checksWaitTheirTurn()
    {
        FakeEngine engine;
        // The view model alone is enough here; the queue of checks needs no window.
        VerificationViewModel model(engine);
        QSignalSpy attention(&model, &VerificationViewModel::attentionRequested);
        // Marked as started here, but not through this view model, which therefore leaves it
        // alone.
        engine.reportVerification(step(QStringLiteral("cli"), true, VerificationStep::typeCode, QStringLiteral("Anna")));
        QVERIFY(!model.isOpen());
        engine.reportVerification(step(QStringLiteral("first"), false, VerificationStep::showCode, QStringLiteral("Bruno")));
        // Arrives while the first check is open and has to wait, so the name shown stays Bruno.
        engine.reportVerification(step(QStringLiteral("second"), false, VerificationStep::showCode, QStringLiteral("Carla")));
        QCOMPARE(model.peerName(), QStringLiteral("Bruno"));
        // Cancels the open check only. The waiting one takes its place at once, without a further
        // report from the engine.
        model.cancel();
        QCOMPARE(engine.calls.last(), QStringLiteral("cancelVerification:first"));
        QCOMPARE(model.peerName(), QStringLiteral("Carla"));
        // One request for Bruno and one for Carla; the check from the command line made none.
        QCOMPARE(attention.size(), 2);
        // A waiting check that ended meanwhile is not shown.
        engine.reportVerification(step(QStringLiteral("third"), false, VerificationStep::showCode, QStringLiteral("Dora")));
        // Ends while Carla's check is still on screen, so it has to leave the queue without having
        // been shown.
        engine.reportVerification(step(QStringLiteral("third"), false, VerificationStep::failed, QStringLiteral("Dora")));
        // Closes Carla's check. Nothing is waiting any more, so the dialog must close instead of
        // moving on to Dora.
        model.cancel();
        QVERIFY(!model.isOpen());
    }

    // The security popup: the fingerprint, and "Accept files automatically"
    // only for a verified device.
    void autoAcceptOnlyForVerifiedDevices_data()
    {
        // The two rows differ only in whether the device is verified; the link is encrypted in
        // both.
        QTest::addColumn<bool>("verified");
        QTest::newRow("verified") << true;
        QTest::newRow("not verified") << false;
    }
    void autoAcceptOnlyForVerifiedDevices()
    {
        QFETCH(bool, verified);
        Panel panel({device(QStringLiteral("Anna"), PeerConnectionState::connected, PeerSecurity::encrypted, verified)});
        QVERIFY(panel.show());
        click(panel.find(QStringLiteral("deviceDetails")));
        QObject *details = panel.findPopup(QStringLiteral("deviceDetailsDialog"));
        QVERIFY(details);
        QTRY_VERIFY(details->property("opened").toBool());
        // The same 64 digits as the constant, with a blank after every four, which makes them
        // easier to compare by eye.
        QCOMPARE(panel.find(QStringLiteral("detailsFingerprint"))->property("text").toString(),
                 QStringLiteral("9f86 d081 884c 7d65 9a2f eaa0 c55a d015 a3bf 4f1b 2b0b 822c d15d 6c15 b0f0 0a08"));
        QQuickItem *toggle = panel.find(QStringLiteral("autoAcceptSwitch"));
        QCOMPARE(toggle->isEnabled(), verified);
        // Off at first for a verified device too: being verified permits the setting but does not
        // turn it on.
        QCOMPARE(toggle->property("checked").toBool(), false);
        QCOMPARE(accessibleName(toggle), QStringLiteral("Accept files automatically from Anna"));
        // The note shows just when the switch is disabled, so the user is told why it cannot be
        // used.
        QCOMPARE(panel.find(QStringLiteral("autoAcceptNote"))->isVisible(), !verified);
        if (verified) {
            // Only an enabled switch can take the focus, so the keyboard part is limited to the
            // verified row. The recorded call ends in 1 for on.
            QTRY_COMPARE(panel.focusedName(), QStringLiteral("autoAcceptSwitch"));
            QTest::keyClick(panel.view.get(), Qt::Key_Space);
            QCOMPARE(panel.engine.calls.last(), QStringLiteral("setDeviceAutoAccept:id-Anna:1"));
        }
        QTest::keyClick(panel.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!details->property("visible").toBool());
    }

    // "Require encryption": off by default, stored, and handed to the engine at once.
    void requireEncryptionIsStoredAndApplied()
    {
        QTemporaryDir config;
        const QString path = config.filePath(QStringLiteral("quillora.conf"));
        FakeEngine engine;
        QQmlEngine qml;
        prepareQmlEngine(qml);
        SettingsViewModel model(engine, AutostartEntry(QStringLiteral("/usr/bin/quillora")), nullptr);
        // The store is a file in the temporary folder. It is set before the QML loads, so the
        // switch starts from what this file holds.
        model.setStore(path);
        QQuickView view(&qml, nullptr);
        view.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&model)}});
        view.setSource(settingsQmlUrl());
        QCOMPARE(view.status(), QQuickView::Ready);
        // The window is not shown in this test. The items exist once the source has loaded, and
        // neither focus nor keys are needed.
        QQuickItem *toggle = item(view.contentItem(), QStringLiteral("requireEncryptionSwitch"));
        QVERIFY(toggle);
        QCOMPARE(toggle->property("checked").toBool(), false);
        QCOMPARE(accessibleName(toggle), QStringLiteral("Require encryption"));

        // Setting the property from code does not emit toggled, which stands for a user's action,
        // so the signal is invoked separately below.
        toggle->setProperty("checked", true);
        QVERIFY(QMetaObject::invokeMethod(toggle, "toggled"));
        // The whole list is compared, so loading the window must not have sent the setting to the
        // engine.
        QCOMPARE(engine.calls, QStringList{QStringLiteral("setRequireEncryption:1")});
        QVERIFY(QSettings(path, QSettings::IniFormat).value(requireEncryptionSetting).toBool());
        // A second view model over the same file stands for the next time the settings are opened.
        // It has to take the value from the store.
        SettingsViewModel reopened(engine, AutostartEntry(QStringLiteral("/usr/bin/quillora")), nullptr);
        reopened.setStore(path);
        QVERIFY(reopened.requireEncryption());
    }
};

// The views need a GUI application, which this main creates before the tests run.
QTEST_MAIN(TrustViewsTest)
#include "tst_trustviews.moc"
