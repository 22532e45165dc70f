#pragma once

#include <QElapsedTimer>
#include <QQuickView>
#include <QRect>

namespace quillora {

class PanelViewModel;

// The window that holds the panel. With a tray it is a frameless popup next
// to the tray icon that hides when it loses the focus; without one it is an
// ordinary window.
class PanelWindow : public QQuickView
{
    Q_OBJECT

public:
    enum class Mode { Popup, Window };

    PanelWindow(QQmlEngine &engine, PanelViewModel &viewModel, Mode mode);

    Mode mode() const { return m_mode; }
    // Shows the panel; `anchor` is the tray icon's area on screen, or an
    // empty rectangle when the tray does not tell (then the mouse position).
    void showPanel(const QRect &anchor = {});
    void togglePanel(const QRect &anchor = {});

private:
    void placeNear(const QRect &anchor);
    void handleActiveChanged();

    Mode m_mode;
    // The click on the tray icon that closes the popup first takes its
    // focus; such a click must not open the popup again.
    QElapsedTimer m_sinceHiddenByFocusLoss;
};

} // namespace quillora
