/*
 * Asks the session's file manager over D-Bus to show an item, and opens the parent folder if that
 * fails. The call is asynchronous, so its outcome arrives after the function has returned.
 */
#include "ui/FolderRevealer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace quillora {

void revealInFileManager(const QString &path, std::function<void()> onFailure)
{
    const QUrl url = QUrl::fromLocalFile(path);
    const QUrl parent = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto openParent = [parent, onFailure = std::move(onFailure)] {
        if (!QDesktopServices::openUrl(parent) && onFailure)
            onFailure();
    };
    // Without a session bus the fallback runs at once, so onFailure may be called before this
    // function returns.
    if (!bus.isConnected()) {
        openParent();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{url.toString()} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The lambda holds its own copy of openParent, because the local one is gone by the time the
    // reply comes.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openParent] {
        if (watcher->isError())
            openParent();
        watcher->deleteLater();
    });
}

} // namespace quillora
