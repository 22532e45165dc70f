#pragma once

#include <QUrl>

class QQmlEngine;

namespace quillora {

// Prepares a QML engine for the app's views: the Quick Controls style, the
// string table, which QML reads as `strings.<key>`, and the layout direction
// of the texts' language.
void prepareQmlEngine(QQmlEngine &engine);

QUrl panelQmlUrl();
QUrl settingsQmlUrl();
QUrl welcomeQmlUrl();

} // namespace quillora
