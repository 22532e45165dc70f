#pragma once

#include "ui/Notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <optional>

namespace quillora {

// Notifications over org.freedesktop.Notifications. Each identifier keeps
// the id the server gave it, so posting it again replaces the notification
// and closing it takes the right one away. Posts wait until the server's
// capabilities are known: a server that renders markup gets escaped bodies,
// since file names come from peers, and only a server with actions gets them.
class FreedesktopNotifier final : public QObject, public Notifier
{
    Q_OBJECT

public:
    explicit FreedesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    void post(const DesktopNotification &notification) override;
    void close(const QString &identifier) override;
    void setActionHandler(ActionHandler handler) override { m_actionHandler = std::move(handler); }

    // The notification id last given to an identifier; 0 when none.
    uint notificationId(const QString &identifier) const { return m_ids.value(identifier); }

Q_SIGNALS:
    // A Notify call was answered (or failed); for tests and diagnostics.
    void posted(const QString &identifier, uint notificationId);

private Q_SLOTS:
    void handleActionInvoked(uint id, const QString &action);
    void handleClosed(uint id, uint reason);

private:
    struct Capabilities
    {
        bool bodyMarkup = false;
        bool actions = false;
    };

    void queryCapabilities();
    void send(const DesktopNotification &notification);
    void forget(const QString &identifier);

    QDBusConnection m_bus;
    std::optional<Capabilities> m_capabilities; // unknown until GetCapabilities answers
    QList<DesktopNotification> m_waiting;
    QHash<QString, uint> m_ids;
    QHash<uint, QString> m_identifiers;
    // Closed while their Notify call was still on its way.
    QSet<QString> m_closeWhenPosted;
    ActionHandler m_actionHandler;
};

} // namespace quillora
