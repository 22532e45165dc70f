#include "ui/QmlSetup.h"

#include "strings/LocalizedStrings.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickStyle>

namespace quillora {

void prepareQmlEngine(QQmlEngine &engine)
{
    // Fusion follows the desktop's palette and looks the same everywhere;
    // a user's own choice of style still wins.
    // The style can be chosen once per process, before the first view.
    static const bool styleChosen = [] {
        if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
            QQuickStyle::setStyle(QStringLiteral("Fusion"));
        return true;
    }();
    Q_UNUSED(styleChosen);

    auto *strings = new QQmlPropertyMap(&engine);
    for (const QString &key : localizedKeys())
        strings->insert(key, localized(key));
    engine.rootContext()->setContextProperty(QStringLiteral("strings"), strings);
}

QUrl panelQmlUrl()
{
    return QUrl(QStringLiteral("qrc:/quillora/qml/Panel.qml"));
}

QUrl settingsQmlUrl()
{
    return QUrl(QStringLiteral("qrc:/quillora/qml/Settings.qml"));
}

} // namespace quillora
