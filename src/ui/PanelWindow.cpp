#include "ui/PanelWindow.h"

#include "strings/LocalizedStrings.h"
#include "ui/CompositorProbe.h"
#include "ui/PanelViewModel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSurfaceFormat>

namespace quillora {
namespace {

constexpr int gapToTray = 6;
constexpr qint64 reopenGuardMs = 300;

} // namespace

PanelWindow::PanelWindow(QQmlEngine &engine, PanelViewModel &viewModel, Mode mode)
    : QQuickView(&engine, nullptr)
    , m_mode(mode)
{
    setTitle(localized(QStringLiteral("desktop_panel_title")));
    setResizeMode(QQuickView::SizeViewToRootObject);
    const bool popup = mode == Mode::Popup;
    // The popup draws its own border; its shadow only where a compositor
    // shows see-through windows (without one, the corners would be opaque).
    const bool shadow = popup && windowsCanBeTranslucent();
    if (shadow) {
        QSurfaceFormat translucent = format();
        translucent.setAlphaBufferSize(8);
        setFormat(translucent);
        setColor(Qt::transparent);
    }
    setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)},
                          {QStringLiteral("framed"), popup},
                          {QStringLiteral("withShadow"), shadow}});
    setSource(QUrl(QStringLiteral("qrc:/quillora/qml/Panel.qml")));
    if (mode == Mode::Popup) {
        setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        connect(this, &QWindow::activeChanged, this, &PanelWindow::handleActiveChanged);
        connect(&viewModel, &PanelViewModel::closePanelRequested, this, &QWindow::hide);
    } else {
        setMinimumSize(size());
        setMaximumSize(size());
    }
}

void PanelWindow::showPanel(const QRect &anchor)
{
    if (m_mode == Mode::Popup && !isVisible())
        placeNear(anchor);
    show();
    raise();
    requestActivate();
}

void PanelWindow::togglePanel(const QRect &anchor)
{
    const bool justClosedByThisClick =
        m_sinceHiddenByFocusLoss.isValid() && m_sinceHiddenByFocusLoss.elapsed() < reopenGuardMs;
    if (isVisible()) {
        hide();
    } else if (!justClosedByThisClick) {
        showPanel(anchor);
    }
    m_sinceHiddenByFocusLoss.invalidate();
}

void PanelWindow::placeNear(const QRect &anchor)
{
    const QPoint point = anchor.isValid() ? anchor.center() : QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize panel = size();
    // Hang below a tray at the top of the screen, stand above one at the bottom.
    const bool trayAtTop = point.y() < available.center().y();
    const int edge = anchor.isValid() ? (trayAtTop ? anchor.bottom() : anchor.top()) : point.y();
    int y = trayAtTop ? edge + gapToTray : edge - gapToTray - panel.height();
    int x = point.x() - panel.width() / 2;
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() - panel.width() + 1));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() - panel.height() + 1));
    setPosition(x, y);
}

void PanelWindow::handleActiveChanged()
{
    if (isActive() || !isVisible())
        return;
    hide();
    m_sinceHiddenByFocusLoss.start();
}

} // namespace quillora
