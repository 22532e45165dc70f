#include "ui/TrayController.h"

#include "strings/LocalizedStrings.h"
#include "ui/PanelWindow.h"

namespace quillora {

TrayController::TrayController(PanelWindow &panel, QObject *parent)
    : QObject(parent)
    , m_panel(panel)
{
    m_menu.addAction(localized(QStringLiteral("desktop_open_panel")), this, [this] { m_panel.showPanel(m_icon.geometry()); });
    m_menu.addAction(localized(QStringLiteral("desktop_settings")), this, &TrayController::settingsRequested);
    m_menu.addSeparator();
    m_menu.addAction(localized(QStringLiteral("mac_quit")), this, &TrayController::quitRequested);

    m_icon.setIcon(applicationIcon());
    m_icon.setToolTip(localized(QStringLiteral("desktop_tray_tooltip")));
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, &TrayController::activated);
    m_icon.show();
}

QIcon TrayController::applicationIcon()
{
    // The installed theme icon where there is one; the bundled drawing keeps
    // the same colours everywhere else.
    return QIcon::fromTheme(QStringLiteral("quillora"), QIcon(QStringLiteral(":/quillora/icons/quillora.svg")));
}

void TrayController::activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        m_panel.togglePanel(m_icon.geometry());
}

} // namespace quillora
