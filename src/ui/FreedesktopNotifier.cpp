#include "ui/FreedesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace quillora {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    queryCapabilities();
}

void FreedesktopNotifier::queryCapabilities()
{
    // Stands in for asking permission: the answer decides how bodies are sent.
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        const QDBusPendingReply<QStringList> reply = *watcher;
        // A server that does not answer is treated as plain text, the
        // protocol's default.
        m_bodyMarkup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
        watcher->deleteLater();
        const QList<DesktopNotification> waiting = std::exchange(m_waiting, {});
        for (const DesktopNotification &notification : waiting)
            send(notification);
    });
}

void FreedesktopNotifier::post(const DesktopNotification &notification)
{
    if (!m_bodyMarkup) {
        m_waiting.append(notification);
        return;
    }
    send(notification);
}

void FreedesktopNotifier::send(const DesktopNotification &notification)
{
    const QString body = *m_bodyMarkup ? notification.body.toHtmlEscaped() : notification.body;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("quillora")}};
    call << QStringLiteral("Quillora") << m_ids.value(notification.identifier) << QStringLiteral("quillora")
         << notification.title << body << QStringList() << hints << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const QString identifier = notification.identifier;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, identifier] {
        const QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        // A failed post is dropped: notifications are a courtesy, not state.
        const uint id = reply.isError() ? 0 : reply.value();
        if (id != 0)
            m_ids.insert(identifier, id);
        Q_EMIT posted(identifier, id);
    });
}

} // namespace quillora
