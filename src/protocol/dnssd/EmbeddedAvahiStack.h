#pragma once

#include "protocol/dnssd/AvahiQtPoll.h"
#include "protocol/dnssd/AvahiStack.h"

#include <avahi-core/core.h>

namespace quillora {

// An mDNS responder inside this process (libavahi-core), for hosts without
// a usable avahi-daemon. Several of them may run on one host (several
// instances, or an instance next to a daemon): each gets its own random
// host name and publishes its addresses without reverse-lookup records, so
// they never claim the same record and knock each other out.
class EmbeddedAvahiStack : public AvahiStack
{
    Q_OBJECT

public:
    // interfaces: where to run; restrict: pass them to Avahi as the only
    // allowed ones (else Avahi picks every suitable interface itself).
    EmbeddedAvahiStack(const QList<LocalInterface> &interfaces, bool restrict, const QString &hostLabel,
                       QObject *parent = nullptr);
    ~EmbeddedAvahiStack() override;

    State state() const override { return m_state; }
    QString errorText() const override { return m_error; }
    QString backendName() const override { return QStringLiteral("embedded"); }

    std::unique_ptr<ServiceBrowserBackend> createBrowser(const QString &type, const QList<LocalInterface> &interfaces,
                                                         QString *error) override;
    std::unique_ptr<ServicePublisherBackend> createPublisher(const PublishRequest &request, QString *error) override;

private:
    static void serverCallback(AvahiServer *server, AvahiServerState state, void *userdata);
    void applyServerState(AvahiServerState state);

    AvahiQtPoll m_poll; // declared first: outlives the server
    AvahiServer *m_server = nullptr;
    State m_state = State::Starting;
    QString m_error;
    QString m_hostLabel;
};

} // namespace quillora
