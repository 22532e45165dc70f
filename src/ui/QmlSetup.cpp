#include "ui/QmlSetup.h"

#include "strings/LocalizedStrings.h"
#include "strings/MessageLanguage.h"
#include "ui/QmlStringTable.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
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

    engine.rootContext()->setContextProperty(QStringLiteral("strings"), new QmlStringTable(&engine));
    // Arabic and Hebrew lay every view out from the right: the views mirror
    // themselves when the application's direction is right to left.
    QGuiApplication::setLayoutDirection(messagesRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
}

QUrl panelQmlUrl()
{
    return QUrl(QStringLiteral("qrc:/quillora/qml/Panel.qml"));
}

QUrl settingsQmlUrl()
{
    return QUrl(QStringLiteral("qrc:/quillora/qml/Settings.qml"));
}

QUrl welcomeQmlUrl()
{
    return QUrl(QStringLiteral("qrc:/quillora/qml/Welcome.qml"));
}

} // namespace quillora
