/*
 * Shows notifications through the desktop's D-Bus notification service and reports the actions
 * users pick. Posts wait in a queue until the server has told its capabilities, then go out
 * through send(). The server names notifications by number and the app by identifier, so two maps
 * translate between them; they are filled when a post is answered and cleared on closing.
 */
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
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(handleActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this, SLOT(handleClosed(uint, uint)));
    queryCapabilities();
}

void FreedesktopNotifier::queryCapabilities()
{
    // Stands in for asking permission: the answer decides how bodies are sent.
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        const QDBusPendingReply<QStringList> reply = *watcher;
        watcher->deleteLater();
        // A server that does not answer is treated as plain text without
        // actions, the protocol's default.
        const QStringList capabilities = reply.isError() ? QStringList() : reply.value();
        // Must be set before the queue is sent: send() reads it.
        m_capabilities = Capabilities{capabilities.contains(QStringLiteral("body-markup")),
                                      capabilities.contains(QStringLiteral("actions"))};
        const QList<DesktopNotification> waiting = std::exchange(m_waiting, {});
        for (const DesktopNotification &notification : waiting)
            send(notification);
    });
}

void FreedesktopNotifier::post(const DesktopNotification &notification)
{
    // Until the capabilities are known, posts are only queued.
    if (!m_capabilities) {
        // Only the latest post of an identifier matters.
        m_waiting.removeIf([&](const DesktopNotification &n) { return n.identifier == notification.identifier; });
        m_waiting.append(notification);
        return;
    }
    // Cancels a close still pending for this identifier; otherwise the reply to a post would close
    // the new notification.
    m_closeWhenPosted.remove(notification.identifier);
    send(notification);
}

void FreedesktopNotifier::close(const QString &identifier)
{
    // Nothing has been sent yet, so dropping the queued post is all that closing needs.
    if (!m_capabilities) {
        m_waiting.removeIf([&](const DesktopNotification &n) { return n.identifier == identifier; });
        return;
    }
    const uint id = m_ids.value(identifier);
    // No number is known, perhaps because the post is still unanswered. The mark lets the reply
    // handler in send() close it then.
    if (id == 0) {
        m_closeWhenPosted.insert(identifier);
        return;
    }
    // Forgotten before the call, so the server's closing signal finds no entry and is ignored.
    forget(identifier);
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << id;
    m_bus.asyncCall(call);
}

void FreedesktopNotifier::send(const DesktopNotification &notification)
{
    // Escaped only for servers that read markup; others would show the escape sequences as text.
    const QString body = m_capabilities->bodyMarkup ? notification.body.toHtmlEscaped() : notification.body;
    // A flat list of keys and labels in turn: an offer with two actions gives six entries,
    // counting the default pair.
    QStringList actions;
    if (m_capabilities->actions) {
        // The default action (a click on the notification) opens the panel.
        actions << QStringLiteral("default") << QString();
        for (const NotificationAction &action : notification.actions)
            actions << action.key << action.label;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("quillora")}};
    // The second argument is the number to replace; an identifier not on screen gives 0, which
    // asks for a new notification. The final -1 leaves the display time to the server, and qint32
    // fixes the D-Bus type.
    call << QStringLiteral("Quillora") << m_ids.value(notification.identifier) << QStringLiteral("quillora")
         << notification.title << body << actions << hints << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const QString identifier = notification.identifier;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, identifier] {
        const QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        // A failed post is dropped: notifications are a courtesy, not state.
        const uint id = reply.isError() ? 0 : reply.value();
        if (id != 0) {
            m_ids.insert(identifier, id);
            m_identifiers.insert(id, identifier);
        }
        // Emitted for failed posts too, with id 0.
        Q_EMIT posted(identifier, id);
        // Comes after the maps are filled, because close() needs the number from m_ids.
        if (m_closeWhenPosted.remove(identifier))
            close(identifier);
    });
}

void FreedesktopNotifier::forget(const QString &identifier)
{
    const uint id = m_ids.take(identifier);
    // The number is released only if it still belongs to this identifier.
    if (m_identifiers.value(id) == identifier)
        m_identifiers.remove(id);
}

void FreedesktopNotifier::handleActionInvoked(uint id, const QString &action)
{
    const QString identifier = m_identifiers.value(id);
    // Numbers without an entry here are ignored. The default action takes the same path as the
    // buttons.
    if (!identifier.isEmpty() && m_actionHandler)
        m_actionHandler(identifier, action);
}

void FreedesktopNotifier::handleClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    // Whatever the reason, the entry goes, so the next post of this identifier starts a new
    // notification instead of replacing a closed one.
    const QString identifier = m_identifiers.value(id);
    if (!identifier.isEmpty())
        forget(identifier);
}

} // namespace quillora
