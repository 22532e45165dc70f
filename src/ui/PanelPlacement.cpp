#include "ui/PanelPlacement.h"

#include <algorithm>

namespace quillora {
namespace {

constexpr int gapToTray = 6;

// A point on the reserved edge where a tray would be.
QRect guessedTray(const QRect &screen, const QRect &available, bool rightToLeft)
{
    const int x = rightToLeft ? available.left() : available.right();
    if (available.top() > screen.top())
        return {QPoint(x, screen.top()), QPoint(x, available.top() - 1)};
    // A panel at the bottom, or none reserving an edge: trays mostly sit there.
    return {QPoint(x, available.bottom() + 1), QPoint(x, std::max(available.bottom() + 1, screen.bottom()))};
}

} // namespace

QPoint panelPosition(const QRect &anchor, const QSize &panel, const QRect &screen, const QRect &available,
                     bool rightToLeft)
{
    const QRect tray = anchor.isValid() ? anchor : guessedTray(screen, available, rightToLeft);
    const QPoint point = tray.center();
    // Hang below a tray at the top of the screen, stand above one at the bottom.
    const bool trayAtTop = point.y() < available.center().y();
    int y = trayAtTop ? tray.bottom() + gapToTray : tray.top() - gapToTray - panel.height();
    int x = point.x() - panel.width() / 2;
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() - panel.width() + 1));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() - panel.height() + 1));
    return {x, y};
}

} // namespace quillora
