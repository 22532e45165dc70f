// Renders the panel in its main states and the settings window to PNG files
// on the offscreen platform: quillora_screenshots <folder> [suffix]
#include "FakeEngine.h"
#include "ui/PanelViewModel.h"
#include "ui/QmlSetup.h"
#include "ui/SettingsViewModel.h"

#include <QApplication>
#include <QDir>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <functional>

using namespace quillora;
using namespace quillora::test;

namespace {

void fillPanel(FakeEngine &engine)
{
    engine.message = QStringLiteral("Connected to 2 device(s)");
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
    done.locationURL = QUrl::fromLocalFile(QStringLiteral("/tmp/IMG_2041.HEIC"));
    TransferRecord failed = record(QStringLiteral("notes.txt"), TransferDirection::sending,
                                   TransferState::failed(QStringLiteral("gone")), QStringLiteral("Living Room iPad"));
    engine.records = {moving, done, failed};
}

bool grab(QQuickView &view, const QString &path)
{
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return false;
    QTest::qWait(100);
    return view.grabWindow().save(path);
}

} // namespace

int main(int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString folder = args.value(1, QStringLiteral("screenshots"));
    const QString suffix = args.value(2);
    QDir().mkpath(folder);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

    QQmlEngine qml;
    prepareQmlEngine(qml);

    struct PanelState
    {
        QString name;
        std::function<void(FakeEngine &, PanelViewModel &)> setUp;
    };
    const QList<PanelState> states{
        {QStringLiteral("panel-empty"), [](FakeEngine &, PanelViewModel &) {}},
        {QStringLiteral("panel-full"), [](FakeEngine &e, PanelViewModel &) { fillPanel(e); }},
        {QStringLiteral("panel-error"),
         [](FakeEngine &e, PanelViewModel &) {
             fillPanel(e);
             e.error = QStringLiteral("Could not offer the file: the file could not be read because it was moved "
                                      "or deleted after it was chosen.");
         }},
        {QStringLiteral("panel-composer"),
         [](FakeEngine &e, PanelViewModel &m) {
             fillPanel(e);
             e.setPeers(e.peers);
             m.composeTextTo(QStringLiteral("b"));
             m.setComposerText(QStringLiteral("See you at the station at 6?"));
         }},
        {QStringLiteral("panel-drop"),
         [](FakeEngine &e, PanelViewModel &m) {
             fillPanel(e);
             e.setPeers(e.peers);
             m.setDropTargeted(true);
         }},
    };

    int failures = 0;
    for (const PanelState &state : states) {
        FakeEngine engine;
        PanelViewModel model(engine, nullptr);
        state.setUp(engine, model);
        // Hand the filled lists to the view model as the engine would.
        Q_EMIT engine.nearbyPeersChanged();
        Q_EMIT engine.connectedPeerNamesChanged();
        Q_EMIT engine.incomingFileOffersChanged();
        Q_EMIT engine.incomingTextMessagesChanged();
        Q_EMIT engine.transfersChanged();
        Q_EMIT engine.connectionMessageChanged();
        Q_EMIT engine.lastErrorChanged();
        QQuickView view(&qml, nullptr);
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&model)}});
        view.setSource(panelQmlUrl());
        const QString path = QStringLiteral("%1/%2%3.png").arg(folder, state.name, suffix);
        if (!grab(view, path))
            ++failures;
        QTextStream(stdout) << path << '\n';
    }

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
    return failures == 0 ? 0 : 1;
}
