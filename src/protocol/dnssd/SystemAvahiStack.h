#pragma once

#include "protocol/dnssd/AvahiStack.h"

#include <QHash>

#include <optional>

class QThread;

namespace quillora {

class SystemDaemonClient;

// The system avahi-daemon, reached through avahi-client on the system
// D-Bus. Waits (Unavailable) while the daemon is not there and reconnects
// when it comes back. The client runs on a thread of its own (see
// SystemDaemonClient); browsers and publishers made here are handles that
// forward to it, so nothing on this thread ever waits for the daemon.
class SystemAvahiStack : public AvahiStack
{
    Q_OBJECT

public:
    // checkFirst: the daemon is first checked to serve these interfaces (see
    // SystemDaemonProbe; on the daemon's thread, since the checks wait for
    // it); one that serves another network leaves the stack Failed. nullopt:
    // the caller has checked already.
    explicit SystemAvahiStack(const std::optional<QList<LocalInterface>> &checkFirst, QObject *parent = nullptr);
    ~SystemAvahiStack() override;

    State state() const override { return m_state; }
    QString errorText() const override { return m_error; }
    QString backendName() const override { return QStringLiteral("system"); }

    std::unique_ptr<ServiceBrowserBackend> createBrowser(const QString &type, const QList<LocalInterface> &interfaces,
                                                         QString *error) override;
    std::unique_ptr<ServicePublisherBackend> createPublisher(const PublishRequest &request, QString *error) override;

private:
    // Passes the client's report for handle id on as the handle's signal.
    template <typename Backend, typename... Args>
    void forward(void (SystemDaemonClient::*report)(quint64, Args...), QHash<quint64, Backend *> &live,
                 void (Backend::*signal)(Args...));
    // Runs call on the daemon thread, after every call posted before it.
    template <typename Call> void post(Call call);
    void followClient(State state, const QString &error);
    void setState(State state, const QString &error = {});

    State m_state = State::Starting;
    QString m_error;
    QThread *m_thread = nullptr;          // see the destructor for who deletes it
    SystemDaemonClient *m_client = nullptr; // lives on m_thread, deleted there
    quint64 m_lastHandleId = 0;
    QHash<quint64, ServiceBrowserBackend *> m_browsers;     // live handles by id
    QHash<quint64, ServicePublisherBackend *> m_publishers; // live handles by id
};

} // namespace quillora
