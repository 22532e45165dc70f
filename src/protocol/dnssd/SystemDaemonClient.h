#pragma once

#include "protocol/dnssd/AvahiQtPoll.h"
#include "protocol/dnssd/AvahiStack.h"

#include <avahi-client/client.h>

#include <functional>
#include <map>
#include <optional>

namespace quillora {

class SystemServicePublisher;
template <typename Calls> class ResolvingServiceBrowser;
struct SystemBrowseCalls;

// The avahi-daemon's client library with its browsers and entry groups, on
// a thread of its own. Nearly every call into the library is a D-Bus round
// trip that waits for the daemon's answer: seconds when the daemon is busy
// (many devices starting at once), up to the D-Bus timeout when it hangs.
// None of that may hold up the event loop that runs the connections and the
// UI, so SystemAvahiStack keeps this object on another thread, reaches it only
// through queued calls and hears from it only through its signals, which
// carry values and ids; no Avahi pointer leaves this thread.
class SystemDaemonClient : public QObject
{
    Q_OBJECT

public:
    SystemDaemonClient();
    ~SystemDaemonClient() override;

    // All of these run on the daemon thread.
    // checkFirst: see SystemAvahiStack.
    void connectToDaemon(const std::optional<QList<LocalInterface>> &checkFirst);
    // Requests made while the client is not connected are dropped: the state
    // report on its way tells the owner to make them again.
    void openBrowser(quint64 id, const QString &type, const QList<LocalInterface> &interfaces);
    void closeBrowser(quint64 id);
    // Runs call on the browser with this id, if it is open.
    void callBrowser(quint64 id, const std::function<void(ServiceBrowserBackend &)> &call);
    void openPublisher(quint64 id, const PublishRequest &request);
    void closePublisher(quint64 id);
    // Frees every browser, entry group and the client.
    void shutDown();

Q_SIGNALS:
    void stateChanged(quillora::AvahiStack::State state, const QString &error);
    void browserResolved(quint64 id, const quillora::ServiceResolution &resolution);
    void browserRemoved(quint64 id, const quillora::ServiceSighting &sighting);
    void browserFailed(quint64 id, const QString &error);
    void publisherEstablished(quint64 id);
    void publisherNameInUse(quint64 id);
    void publisherFailed(quint64 id, const QString &error);

private:
    using Browser = ResolvingServiceBrowser<SystemBrowseCalls>;

    static void clientCallback(AvahiClient *client, AvahiClientState state, void *userdata);
    void connectClient();
    void applyClientState(AvahiClientState state, int error);
    bool isConnected() const;
    void freeClient();

    AvahiQtPoll m_poll; // declared first: outlives the client
    AvahiClient *m_client = nullptr;
    AvahiClientState m_clientState = AVAHI_CLIENT_CONNECTING;
    // Declared after the client only for reading order: freeClient() frees
    // them before the client, as the library requires.
    std::map<quint64, std::unique_ptr<Browser>> m_browsers;
    std::map<quint64, std::unique_ptr<SystemServicePublisher>> m_publishers;
};

} // namespace quillora
