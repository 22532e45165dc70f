#include "ui/WelcomeWindow.h"

#include "strings/LocalizedStrings.h"
#include "ui/QmlSetup.h"
#include "ui/WelcomeViewModel.h"

#include <QQuickItem>
#include <QtMath>

namespace quillora {

std::unique_ptr<QQuickView> makeWelcomeWindow(QQmlEngine &engine, WelcomeViewModel &viewModel)
{
    auto window = std::make_unique<QQuickView>(&engine, nullptr);
    window->setTitle(localized(QStringLiteral("welcome_window_title")));
    window->setResizeMode(QQuickView::SizeViewToRootObject);
    window->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}});
    window->setSource(welcomeQmlUrl());
    // A size fixed once would go stale: the first layout pass may be a pixel
    // off, and the address line changes once the device listens. A stale
    // size cuts the content off or leaves a row of the window unpainted.
    if (QQuickItem *root = window->rootObject()) {
        const auto fitContent = [view = window.get(), root] {
            const QSize size(qCeil(root->width()), qCeil(root->height()));
            view->setMinimumSize(size);
            view->setMaximumSize(size);
            view->resize(size);
        };
        fitContent();
        QObject::connect(root, &QQuickItem::widthChanged, window.get(), fitContent);
        QObject::connect(root, &QQuickItem::heightChanged, window.get(), fitContent);
    }
    QObject::connect(&viewModel, &WelcomeViewModel::closeRequested, window.get(), &QWindow::hide);
    QObject::connect(window.get(), &QWindow::visibleChanged, &viewModel, [&viewModel](bool visible) {
        if (!visible)
            viewModel.dismiss();
    });
    return window;
}

} // namespace quillora
