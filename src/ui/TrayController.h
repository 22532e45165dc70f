#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace quillora {

class PanelWindow;

// The tray icon: a click toggles the panel next to it; its menu opens the
// panel or the settings and quits, for trays that only show menus.
class TrayController : public QObject
{
    Q_OBJECT

public:
    explicit TrayController(PanelWindow &panel, QObject *parent = nullptr);

    static QIcon applicationIcon();

Q_SIGNALS:
    void settingsRequested();
    void quitRequested();

private:
    void activated(QSystemTrayIcon::ActivationReason reason);

    PanelWindow &m_panel;
    QMenu m_menu;
    QSystemTrayIcon m_icon;
};

} // namespace quillora
