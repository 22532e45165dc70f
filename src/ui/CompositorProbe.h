#pragma once

namespace quillora {

// Whether windows can be see-through here, so that a popup can cast its own
// shadow: always on Wayland, on X11 while a compositing manager runs (it
// owns the _NET_WM_CM_Sn selection of the screen). Asked once, when the
// popup is made: its window keeps the surface it was created with.
bool windowsCanBeTranslucent();

} // namespace quillora
