#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace quillora {

// Where the panel goes on a screen: next to the tray icon (`anchor`), below
// a tray at the top and above one at the bottom, inside the area windows may
// use. Without an anchor (no click on the tray yet), next to the edge the
// desktop's panel reserves (where available and full geometry differ), at
// its end where trays sit: right, or left in right-to-left languages. Never
// under the mouse pointer, which after a file dialog or a second start can
// be anywhere.
QPoint panelPosition(const QRect &anchor, const QSize &panel, const QRect &screen, const QRect &available,
                     bool rightToLeft);

} // namespace quillora
