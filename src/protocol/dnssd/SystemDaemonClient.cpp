/*
 * Owns one avahi client and turns its callbacks into Qt signals. connectToDaemon() may probe the
 * daemon before connectClient() creates the client; state callbacks are then queued to
 * applyClientState(), which records the state and reports it. Browsers and publishers opened while
 * connected are kept in maps under the caller's id, and their signals go out again with that id.
 * Losing the daemon empties both maps and starts a new client, so the owner has to open everything
 * again.
 */
#include "protocol/dnssd/SystemDaemonClient.h"

#include "strings/LocalizedStrings.h"

#include "protocol/dnssd/SystemDaemonProbe.h"
#include "protocol/dnssd/SystemServiceBrowser.h"
#include "protocol/dnssd/SystemServicePublisher.h"

#include <avahi-common/error.h>

namespace quillora {

namespace {
QString daemonGone()
{
    return localized(QStringLiteral("dnssd_daemon_not_running"));
}
} // namespace

SystemDaemonClient::SystemDaemonClient() = default;

SystemDaemonClient::~SystemDaemonClient()
{
    freeClient();
}

void SystemDaemonClient::connectToDaemon(const std::optional<QList<LocalInterface>> &checkFirst)
{
    if (checkFirst) {
        // A daemon that is not running yet is waited for; one that serves
        // another network cannot be used.
        const SystemDaemonProbe::Result probe = SystemDaemonProbe::check(*checkFirst);
        if (probe.verdict == SystemDaemonProbe::Verdict::Unsuitable) {
            Q_EMIT stateChanged(AvahiStack::State::Failed, probe.reason);
            return;
        }
    }
    connectClient();
}

// Expects m_client to be null, as in a new object or after freeClient(), because it overwrites the
// pointer without freeing it.
void SystemDaemonClient::connectClient()
{
    int error = 0;
    // NO_FAIL: wait for a daemon that is not (yet) there instead of failing.
    m_clientState = AVAHI_CLIENT_CONNECTING;
    m_client = avahi_client_new(m_poll.poll(), AVAHI_CLIENT_NO_FAIL, &SystemDaemonClient::clientCallback, this, &error);
    if (!m_client) {
        const QString detail = QString::fromUtf8(avahi_strerror(error));
        Q_EMIT stateChanged(AvahiStack::State::Failed,
                            localizedFormat(QStringLiteral("dnssd_daemon_connect_failed_format"), detail));
    }
}

void SystemDaemonClient::clientCallback(AvahiClient *client, AvahiClientState state, void *userdata)
{
    // Also called from inside avahi_client_new, before m_client is set.
    auto *self = static_cast<SystemDaemonClient *>(userdata);
    // Read now and passed by value: by the time the queued call runs, this client may have been
    // freed.
    const int error = avahi_client_errno(client);
    // Queued because a disconnect makes applyClientState() free the client, which must not happen
    // while the library is still inside its callback. It also lets avahi_client_new return and
    // m_client be set first.
    QMetaObject::invokeMethod(self, [self, state, error] { self->applyClientState(state, error); },
                              Qt::QueuedConnection);
}

void SystemDaemonClient::applyClientState(AvahiClientState state, int error)
{
    if (!m_client) // avahi_client_new failed after reporting a state, or shut down
        return;
    m_clientState = state;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        Q_EMIT stateChanged(AvahiStack::State::Running, {});
        return;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        // The daemon (re)registers its host name; our entries follow later.
        Q_EMIT stateChanged(AvahiStack::State::Registering, {});
        return;
    case AVAHI_CLIENT_CONNECTING:
        Q_EMIT stateChanged(AvahiStack::State::Unavailable, daemonGone());
        return;
    case AVAHI_CLIENT_FAILURE:
        if (error == AVAHI_ERR_DISCONNECTED) {
            // The daemon went away and took our browsers and groups with it.
            // The owner drops its handles on Unavailable; a new client waits
            // for the daemon to come back.
            Q_EMIT stateChanged(AvahiStack::State::Unavailable, daemonGone());
            freeClient();
            // Example: when the daemon restarts, RUNNING is followed by FAILURE with
            // AVAHI_ERR_DISCONNECTED, the owner hears Unavailable, and this new client reports
            // RUNNING once the daemon is back.
            connectClient();
            return;
        }
        // Any other error is final here: the client is kept but not replaced, and m_clientState
        // stays at FAILURE, so later open requests are dropped.
        const QString detail = QString::fromUtf8(avahi_strerror(error));
        Q_EMIT stateChanged(AvahiStack::State::Failed,
                            localizedFormat(QStringLiteral("dnssd_daemon_failed_format"), detail));
        return;
    }
}

// Registering and collision count as connected because the daemon is reachable in both; only its
// host name is not settled.
bool SystemDaemonClient::isConnected() const
{
    return m_client
           && (m_clientState == AVAHI_CLIENT_S_RUNNING || m_clientState == AVAHI_CLIENT_S_REGISTERING
               || m_clientState == AVAHI_CLIENT_S_COLLISION);
}

void SystemDaemonClient::freeClient()
{
    // The maps go first: avahi_client_free also frees the browsers and groups of its client, so
    // wrappers destroyed later would release them a second time.
    m_browsers.clear();
    m_publishers.clear();
    if (m_client)
        avahi_client_free(m_client);
    // Null makes a repeated call harmless, such as the destructor's after shutDown().
    m_client = nullptr;
    m_clientState = AVAHI_CLIENT_CONNECTING;
}

void SystemDaemonClient::openBrowser(quint64 id, const QString &type, const QList<LocalInterface> &interfaces)
{
    if (!isConnected())
        return;
    auto browser = std::make_unique<Browser>(m_client, interfaces);
    // Connected before start(), so that a signal emitted during start() is passed on too.
    connect(browser.get(), &ServiceBrowserBackend::resolved, this,
            [this, id](const ServiceResolution &resolution) { Q_EMIT browserResolved(id, resolution); });
    connect(browser.get(), &ServiceBrowserBackend::removed, this,
            [this, id](const ServiceSighting &sighting) { Q_EMIT browserRemoved(id, sighting); });
    connect(browser.get(), &ServiceBrowserBackend::failed, this,
            [this, id](const QString &error) { Q_EMIT browserFailed(id, error); });
    QString error;
    if (!browser->start(type, &error)) {
        Q_EMIT browserFailed(id, error);
        return;
    }
    // Stored only after a successful start; a failed browser is destroyed on return. Reusing an id
    // destroys the browser held under it.
    m_browsers[id] = std::move(browser);
}

void SystemDaemonClient::closeBrowser(quint64 id)
{
    // An unknown id is ignored, as when the browser failed to start or a reconnect has already
    // cleared the map.
    m_browsers.erase(id);
}

void SystemDaemonClient::callBrowser(quint64 id, const std::function<void(ServiceBrowserBackend &)> &call)
{
    if (const auto browser = m_browsers.find(id); browser != m_browsers.end())
        call(*browser->second);
}

// Follows the same steps as openBrowser(): check the connection, connect the signals, start, then
// store.
void SystemDaemonClient::openPublisher(quint64 id, const PublishRequest &request)
{
    if (!isConnected())
        return;
    auto publisher = std::make_unique<SystemServicePublisher>(m_client);
    connect(publisher.get(), &ServicePublisherBackend::established, this, [this, id] { Q_EMIT publisherEstablished(id); });
    connect(publisher.get(), &ServicePublisherBackend::nameInUse, this, [this, id] { Q_EMIT publisherNameInUse(id); });
    connect(publisher.get(), &ServicePublisherBackend::failed, this,
            [this, id](const QString &error) { Q_EMIT publisherFailed(id, error); });
    QString error;
    if (!publisher->start(request, &error)) {
        Q_EMIT publisherFailed(id, error);
        return;
    }
    m_publishers[id] = std::move(publisher);
}

void SystemDaemonClient::closePublisher(quint64 id)
{
    m_publishers.erase(id);
}

// With m_client null afterwards, state reports still queued are ignored and later open requests
// are dropped.
void SystemDaemonClient::shutDown()
{
    freeClient();
}

} // namespace quillora
