/*
 * Builds the panel's QML view for one of two modes and decides when and where it appears. The
 * constructor settles surface, root object and window size; after that togglePanel either hides
 * the panel or goes on to showPanel, which places a popup before showing it. Losing the focus
 * hides the popup and starts a timer, which togglePanel reads to tell a closing click from an
 * opening one.
 */
#include "ui/PanelWindow.h"

#include "strings/LocalizedStrings.h"
#include "ui/CompositorProbe.h"
#include "ui/PanelPlacement.h"
#include "ui/PanelViewModel.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QSurfaceFormat>

namespace quillora {
namespace {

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
        // The alpha channel has to be requested before the native window exists, because the
        // format is read when that window is created.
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
    }
    // The view takes its size from the root object, so this has to follow setSource.
    setMinimumSize(size());
    setMaximumSize(size());
}

void PanelWindow::showPanel(const QRect &anchor)
{
    if (anchor.isValid())
        m_trayAnchor = anchor;
    const bool opening = !isVisible();
    if (m_mode == Mode::Popup && opening)
        placeNear(m_trayAnchor);
    show();
    raise();
    requestActivate();
    if (opening && rootObject())
        QMetaObject::invokeMethod(rootObject(), "focusFirstControl");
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
    // The guard swallows one click: after a focus loss 120 ms ago this click opens nothing, but
    // the next one does, even within the 300 ms.
    m_sinceHiddenByFocusLoss.invalidate();
}

void PanelWindow::placeNear(const QRect &anchor)
{
    QScreen *screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    setPosition(panelPosition(anchor, size(), screen->geometry(), screen->availableGeometry(),
                              QGuiApplication::layoutDirection() == Qt::RightToLeft));
}

void PanelWindow::handleActiveChanged()
{
    // A hide() from togglePanel ends activity too, but the window is no longer visible by then, so
    // the timer is not started and the next click can open the panel.
    if (isActive() || !isVisible())
        return;
    hide();
    m_sinceHiddenByFocusLoss.start();
}

} // namespace quillora
