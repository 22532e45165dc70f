#pragma once

#include <QUrl>

class QQmlEngine;

namespace quillora {

// Prepares a QML engine for the app's views: the Quick Controls style and
// the string table, which QML reads as `strings.<key>`.
void prepareQmlEngine(QQmlEngine &engine);

QUrl panelQmlUrl();
QUrl settingsQmlUrl();

} // namespace quillora
