#pragma once

#include "protocol/dnssd/AvahiQtPoll.h"
#include "protocol/dnssd/AvahiStack.h"

#include <avahi-client/client.h>

namespace quillora {

// The system avahi-daemon, reached through avahi-client on the system
// D-Bus. Waits (Unavailable) while the daemon is not there and reconnects
// when it comes back.
class SystemAvahiStack : public AvahiStack
{
    Q_OBJECT

public:
    // refusal: when not empty the daemon must not be used; the stack stays
    // Failed with this text.
    explicit SystemAvahiStack(const QString &refusal, QObject *parent = nullptr);
    ~SystemAvahiStack() override;

    State state() const override { return m_state; }
    QString errorText() const override { return m_error; }
    QString backendName() const override { return QStringLiteral("system"); }

    std::unique_ptr<ServiceBrowserBackend> createBrowser(const QString &type, const QList<LocalInterface> &interfaces,
                                                         QString *error) override;
    std::unique_ptr<ServicePublisherBackend> createPublisher(const PublishRequest &request, QString *error) override;

private:
    static void clientCallback(AvahiClient *client, AvahiClientState state, void *userdata);
    void connectClient();
    void applyClientState(AvahiClientState state, int error);
    void setState(State state, const QString &error = {});

    AvahiQtPoll m_poll; // declared first: outlives the client
    AvahiClient *m_client = nullptr;
    State m_state = State::Starting;
    QString m_error;
};

} // namespace quillora
