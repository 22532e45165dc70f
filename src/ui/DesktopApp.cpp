#include "ui/DesktopApp.h"

#include "ui/AutostartEntry.h"
#include "control/CommandLine.h"
#include "control/ControlClient.h"
#include "control/ControlServer.h"
#include "control/ControlSocketPath.h"
#include "control/OfferAutoAccept.h"
#include "control/UnixSignalWatcher.h"
#include "ui/FileChooser.h"
#include "ui/FolderRevealer.h"
#include "ui/FreedesktopNotifier.h"
#include "control/EngineSetup.h"
#include "strings/LocalizedStrings.h"
#include "ui/NetworkWatch.h"
#include "ui/NotificationPipeline.h"
#include "ui/PanelViewModel.h"
#include "ui/PanelWindow.h"
#include "ui/PicturesProbe.h"
#include "ui/PlatformChoice.h"
#include "ui/QmlSetup.h"
#include "ui/SettingsViewModel.h"
#include "engine/TransferManager.h"
#include "ui/TransferManagerFacade.h"
#include "ui/TrayController.h"
#include "ui/WelcomeViewModel.h"
#include "ui/WelcomeWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QQmlEngine>
#include <QQuickView>
#include <QSettings>
#include <QTextStream>

#include <memory>

namespace quillora {
namespace {

std::unique_ptr<QQuickView> makeSettingsWindow(QQmlEngine &engine, SettingsViewModel &viewModel)
{
    auto window = std::make_unique<QQuickView>(&engine, nullptr);
    // The desktop adds the application's name to every title.
    window->setTitle(localized(QStringLiteral("desktop_settings")));
    // It opens at the size its content asks for and can be made larger; the
    // content then follows the window.
    window->setResizeMode(QQuickView::SizeRootObjectToView);
    window->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}});
    window->setSource(settingsQmlUrl());
    window->setMinimumSize(window->size());
    return window;
}

// Whether a running desktop app opened its panel when asked. A headless
// instance (`quillora serve`) has none: this start then runs beside it.
bool runningInstanceShowedPanel(const QString &controlPath)
{
    using namespace std::chrono_literals;
    const auto answer = ControlClient::askToShowPanel(controlPath, 3s);
    return answer && answer->exitCode == SendOutcome::succeeded;
}

} // namespace

bool environmentSwitchOn(const char *name)
{
    return qgetenv(name) == "1";
}

int runDesktopApp(int &argc, char **argv, const CommandLine &line)
{
    if (!preparePlatform())
        return 1;
    QApplication app(argc, argv);
    restoreInheritedPlatform();
    QGuiApplication::setDesktopFileName(QStringLiteral("quillora"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quillora"));
    QApplication::setWindowIcon(TrayController::applicationIcon());

    // A second start opens the running instance's panel and ends.
    const QString controlPath = defaultControlSocketPath();
    if (runningInstanceShowedPanel(controlPath))
        return 0;

    const EngineConfig config = userEngineConfig(line);
    TransferManager manager(config);
    TransferManagerFacade engine(manager);
    // The desktop has no other place to show that discovery cannot run.
    QObject::connect(&manager, &TransferManager::serviceProblem, &manager, &TransferManager::setLastError);
    // `quillora send` (and so "Send with Quillora" in the file manager) hands
    // its files to this instance, and later starts ask it for its panel.
    ControlServer controlServer(manager);
    QString controlError;
    if (!controlServer.listen(&controlError, controlPath)) {
        // Another start may have won the race since we asked.
        if (runningInstanceShowedPanel(controlPath))
            return 0;
        QTextStream(stderr) << "quillora: " << controlError << '\n';
    }

    QQmlEngine qml;
    prepareQmlEngine(qml);
    PanelViewModel panelModel(engine, std::make_unique<DialogFileChooser>());
    SettingsViewModel settingsModel(engine, AutostartEntry(), [&engine](const QString &path) {
        revealInFileManager(path, [&engine] { engine.setLastError(localized(QStringLiteral("desktop_no_file_manager"))); });
    });
    settingsModel.setStore(config.settingsPath);
    settingsModel.setFolderChooser([](const QString &current) {
        return QFileDialog::getExistingDirectory(nullptr, localized(QStringLiteral("mac_receive_folder")), current);
    });
    QObject::connect(&panelModel, &PanelViewModel::showInFolderRequested, &app, [&engine](const QUrl &file) {
        revealInFileManager(file.toLocalFile(),
                            [&engine] { engine.setLastError(localized(QStringLiteral("desktop_no_file_manager"))); });
    });
    NetworkWatch network(manager.interfaceWatcher());
    panelModel.setNetworkAvailable(network.isAvailable());
    QObject::connect(&network, &NetworkWatch::availableChanged, &panelModel, &PanelViewModel::setNetworkAvailable);
    QObject::connect(&manager, &TransferManager::serviceProblem, &panelModel, &PanelViewModel::setServiceProblem);

    const bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
    PanelWindow panel(qml, panelModel, hasTray ? PanelWindow::Mode::Popup : PanelWindow::Mode::Window);
    const std::unique_ptr<QQuickView> settingsWindow = makeSettingsWindow(qml, settingsModel);
    const auto showSettings = [&] {
        settingsModel.reload();
        settingsWindow->show();
        settingsWindow->raise();
        settingsWindow->requestActivate();
    };

    std::unique_ptr<TrayController> tray;
    if (hasTray) {
        app.setQuitOnLastWindowClosed(false);
        tray = std::make_unique<TrayController>(panel, engine);
        QObject::connect(tray.get(), &TrayController::settingsRequested, &app, showSettings);
        // The tray's Quit asks in the panel while transfers run, as the panel's does.
        QObject::connect(tray.get(), &TrayController::quitRequested, &app, [&panel, &panelModel] {
            panelModel.quit();
            if (panelModel.quitConfirmationOpen())
                panel.showPanel();
        });
    } else {
        // Without a tray the panel is the main window and closing it quits.
        app.setQuitOnLastWindowClosed(true);
        panel.showPanel();
    }
    QObject::connect(&panelModel, &PanelViewModel::settingsRequested, &app, showSettings);
    QObject::connect(&panelModel, &PanelViewModel::quitRequested, &app, &QCoreApplication::quit);
    QObject::connect(&panelModel, &PanelViewModel::reopenPanelRequested, &panel, [&panel] { panel.showPanel(); });
    controlServer.setPanelActions({[&panel] { panel.showPanel(); },
                                   [&panel, &panelModel](const QStringList &files) {
                                       QList<QUrl> urls;
                                       for (const QString &file : files)
                                           urls.append(QUrl::fromLocalFile(file));
                                       panel.showPanel();
                                       panelModel.sendFilesAskingForDevice(urls);
                                   }});

    // The first start explains itself, until the user dismisses it.
    WelcomeViewModel welcomeModel(settingsModel, config.settingsPath);
    std::unique_ptr<QQuickView> welcomeWindow;
    if (welcomeModel.pending() && !environmentSwitchOn("QUILLORA_NO_WELCOME")) {
        welcomeWindow = makeWelcomeWindow(qml, welcomeModel);
        QObject::connect(&welcomeModel, &WelcomeViewModel::panelRequested, &panel, [&panel] { panel.showPanel(); });
        welcomeWindow->show();
    }

    // The session's end (logout, a service manager) asks with SIGTERM or
    // SIGINT: the app ends as Quit does, not killed midway.
    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &app, &QCoreApplication::quit);

    manager.start();
    FreedesktopNotifier notifier;
    NotificationPipeline notifications(engine, notifier);
    QObject::connect(&notifications, &NotificationPipeline::panelRequested, &panel, [&panel] { panel.showPanel(); });
    // Another device asks to verify this one: its code is in the panel. A
    // closed panel is opened, and a notification says why it opened.
    QObject::connect(panelModel.verification(), &VerificationViewModel::attentionRequested, &panel,
                     [&panel, &notifier](const QString &peerName) {
                         if (!panel.isVisible()) {
                             notifier.post({QStringLiteral("verification"),
                                            localized(QStringLiteral("verify_notification_title")),
                                            localizedFormat(QStringLiteral("verify_notification_body_format"), peerName),
                                            {}});
                         }
                         panel.showPanel();
                     });
    const OfferAutoAccept autoAccept(
        manager, OfferAutoAccept::requestedByEnvironment().value_or(OfferAutoAccept::From::chosenDevices));
    if (environmentSwitchOn("QUILLORA_PHOTO_PROBE"))
        startPicturesProbe();

    return app.exec();
}

} // namespace quillora
