#pragma once

#include <QQuickView>

#include <memory>

class QQmlEngine;

namespace quillora {

class WelcomeViewModel;

// The first start's welcome as a window of its own: its size is its
// content's, fixed (minimum = maximum, so tiling compositors float it) and
// following the content when that changes. Closing it dismisses it as
// "Done" does.
std::unique_ptr<QQuickView> makeWelcomeWindow(QQmlEngine &engine, WelcomeViewModel &viewModel);

} // namespace quillora
