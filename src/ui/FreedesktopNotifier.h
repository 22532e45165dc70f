#pragma once

#include "ui/Notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>

#include <optional>

namespace quillora {

// Notifications over org.freedesktop.Notifications. Each identifier keeps
// the id the server gave it, so posting it again replaces the notification.
// Posts wait until the server's capabilities are known: a server that
// renders markup gets escaped bodies, since file names come from peers.
class FreedesktopNotifier final : public QObject, public Notifier
{
    Q_OBJECT

public:
    explicit FreedesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    void post(const DesktopNotification &notification) override;

    // The notification id last given to an identifier; 0 when none.
    uint notificationId(const QString &identifier) const { return m_ids.value(identifier); }

Q_SIGNALS:
    // A Notify call was answered (or failed); for tests and diagnostics.
    void posted(const QString &identifier, uint notificationId);

private:
    void queryCapabilities();
    void send(const DesktopNotification &notification);

    QDBusConnection m_bus;
    std::optional<bool> m_bodyMarkup; // unknown until GetCapabilities answers
    QList<DesktopNotification> m_waiting;
    QHash<QString, uint> m_ids;
};

} // namespace quillora
