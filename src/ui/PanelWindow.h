#pragma once

#include <QElapsedTimer>
#include <QQuickView>
#include <QRect>

namespace quillora {

class PanelViewModel;

// The window that holds the panel. With a tray it is a frameless popup next
// to the tray icon that hides when it loses the focus; without one it is an
// ordinary window. Either way its size is fixed (minimum = maximum), which
// tiling compositors (sway, i3) take as a window to float at its own size
// rather than a tile. Each time it opens, the first useful control takes the
// keyboard focus.
class PanelWindow : public QQuickView
{
    Q_OBJECT

public:
    enum class Mode { Popup, Window };

    PanelWindow(QQmlEngine &engine, PanelViewModel &viewModel, Mode mode);

    Mode mode() const { return m_mode; }
    // Shows the panel; `anchor` is the tray icon's area on screen (or the
    // click on it), or an empty rectangle for opens that do not come from
    // the tray: then next to where the tray was last, or to where trays sit.
    void showPanel(const QRect &anchor = {});
    void togglePanel(const QRect &anchor = {});

private:
    void placeNear(const QRect &anchor);
    void handleActiveChanged();

    Mode m_mode;
    QRect m_trayAnchor;
    // The click on the tray icon that closes the popup first takes its
    // focus; such a click must not open the popup again.
    QElapsedTimer m_sinceHiddenByFocusLoss;
};

} // namespace quillora
