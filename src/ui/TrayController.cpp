/*
 * Shows the tray icon with its menu and turns clicks into opening the panel or into signals for
 * settings and quitting. Offers that come or go only start a short timer; when it ends, the
 * waiting offers are counted afresh and the tooltip and icon follow that count. The panel is
 * placed by a rectangle worked out at the moment of the click.
 */
#include "ui/TrayController.h"

#include "strings/LocalizedStrings.h"
#include "ui/DisplayTexts.h"
#include "ui/EngineFacade.h"
#include "ui/PanelWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>

namespace quillora {

TrayController::TrayController(PanelWindow &panel, EngineFacade &engine, QObject *parent)
    : QObject(parent)
    , m_panel(panel)
    , m_engine(engine)
{
    m_menu.addAction(localized(QStringLiteral("desktop_open_panel")), this, [this] { m_panel.showPanel(trayAnchor()); });
    m_menu.addAction(localized(QStringLiteral("desktop_settings")), this, &TrayController::settingsRequested);
    m_menu.addSeparator();
    m_menu.addAction(localized(QStringLiteral("mac_quit")), this, &TrayController::quitRequested);

    m_icon.setIcon(applicationIcon());
    m_icon.setToolTip(toolTip(0));
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, &TrayController::activated);

    m_update.setSingleShot(true);
    m_update.setInterval(100);
    connect(&m_update, &QTimer::timeout, this, &TrayController::showWaitingOffers);
    const auto schedule = [this] {
        // A running timer is not started again, or a steady stream of offers could put the update
        // off for ever. Offers at 0, 60 and 90 ms lead to one count at about 100 ms.
        if (!m_update.isActive())
            m_update.start();
    };
    connect(&engine, &EngineFacade::offerAdded, this, schedule);
    connect(&engine, &EngineFacade::offerRemoved, this, schedule);
    // Offers already waiting send no signal any more, so they are counted once here, before the
    // icon appears.
    showWaitingOffers();
    m_icon.show();
}

QIcon TrayController::applicationIcon()
{
    // The installed theme icon where there is one; the bundled drawing keeps
    // the same colours everywhere else.
    return QIcon::fromTheme(QStringLiteral("quillora"), QIcon(QStringLiteral(":/quillora/icons/quillora.svg")));
}

QIcon TrayController::attentionIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = applicationIcon().pixmap(size, size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // At size 32 the badge is 14.4 wide and starts at x = 17.1, which leaves half a pixel to
        // the right and top edges; its outline is 2 wide, and 1 at size 16.
        const qreal badge = size * 0.45;
        painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
        painter.setBrush(QColor(0xc0, 0x1c, 0x28));
        painter.drawEllipse(QRectF(size - badge - 0.5, 0.5, badge, badge));
        // Painting has to end before the icon takes the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString TrayController::toolTip(qint64 waitingOffers)
{
    if (waitingOffers == 0)
        return localized(QStringLiteral("desktop_tray_tooltip"));
    return countedText(QStringLiteral("desktop_tray_waiting"), waitingOffers);
}

void TrayController::showWaitingOffers()
{
    const qint64 waiting = m_engine.incomingFileOffers().size();
    m_icon.setToolTip(toolTip(waiting));
    const bool attention = waiting > 0;
    // The tooltip follows every count, the icon only the change between none and some: going from
    // 1 offer to 3 draws no new badge.
    if (attention == m_attention)
        return;
    m_attention = attention;
    m_icon.setIcon(attention ? attentionIcon() : applicationIcon());
}

void TrayController::activated(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons, such as a double click or a call for the context menu, leave the panel alone.
    if (reason == QSystemTrayIcon::Trigger)
        m_panel.togglePanel(trayAnchor());
}

QRect TrayController::trayAnchor() const
{
    // Trays that speak StatusNotifierItem do not tell where the icon is; the
    // click on it was made there a moment ago. (On Wayland the pointer's
    // position is unknown, and so is any window's: there it does not matter.)
    const QRect icon = m_icon.geometry();
    if (icon.isValid())
        return icon;
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        return {};
    // One pixel in size, because a rectangle of size zero would not be valid.
    return {QCursor::pos(), QSize(1, 1)};
}

} // namespace quillora
