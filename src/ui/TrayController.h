#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

namespace quillora {

class EngineFacade;
class PanelWindow;

// The tray icon: a click toggles the panel next to it; its menu opens the
// panel or the settings and quits, for trays that only show menus. While
// offers wait, the tooltip counts them and the icon carries a badge.
class TrayController : public QObject
{
    Q_OBJECT

public:
    TrayController(PanelWindow &panel, EngineFacade &engine, QObject *parent = nullptr);

    static QIcon applicationIcon();
    // The icon with a badge that asks for attention.
    static QIcon attentionIcon();
    // The tooltip for this many waiting offers.
    static QString toolTip(qint64 waitingOffers);

Q_SIGNALS:
    void settingsRequested();
    void quitRequested();

private:
    void activated(QSystemTrayIcon::ActivationReason reason);
    QRect trayAnchor() const;
    void showWaitingOffers();

    PanelWindow &m_panel;
    EngineFacade &m_engine;
    QMenu m_menu;
    QSystemTrayIcon m_icon;
    // One update per burst of offers, not one per offer.
    QTimer m_update;
    bool m_attention = false;
};

} // namespace quillora
