#include "protocol/dnssd/SystemAvahiStack.h"

#include "strings/LocalizedStrings.h"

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

SystemAvahiStack::SystemAvahiStack(const QString &refusal, QObject *parent)
    : AvahiStack(parent)
{
    if (!refusal.isEmpty()) {
        m_state = State::Failed;
        m_error = refusal;
        QMetaObject::invokeMethod(this, &AvahiStack::stateChanged, Qt::QueuedConnection);
        return;
    }
    connectClient();
}

SystemAvahiStack::~SystemAvahiStack()
{
    if (m_client)
        avahi_client_free(m_client);
}

void SystemAvahiStack::connectClient()
{
    int error = 0;
    // NO_FAIL: wait for a daemon that is not (yet) there instead of failing.
    m_client = avahi_client_new(m_poll.poll(), AVAHI_CLIENT_NO_FAIL, &SystemAvahiStack::clientCallback, this, &error);
    if (!m_client) {
        const QString detail = QString::fromUtf8(avahi_strerror(error));
        setState(State::Failed, localizedFormat(QStringLiteral("dnssd_daemon_connect_failed_format"), detail));
    }
}

void SystemAvahiStack::clientCallback(AvahiClient *client, AvahiClientState state, void *userdata)
{
    auto *self = static_cast<SystemAvahiStack *>(userdata);
    const int error = avahi_client_errno(client);
    QMetaObject::invokeMethod(self, [self, state, error] { self->applyClientState(state, error); },
                              Qt::QueuedConnection);
}

void SystemAvahiStack::applyClientState(AvahiClientState state, int error)
{
    if (!m_client) // avahi_client_new failed after reporting a state
        return;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        setState(State::Running);
        return;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        // The daemon (re)registers its host name; our entries follow later.
        setState(m_state == State::Starting ? State::Starting : State::Registering);
        return;
    case AVAHI_CLIENT_CONNECTING:
        setState(State::Unavailable, daemonGone());
        return;
    case AVAHI_CLIENT_FAILURE:
        if (error == AVAHI_ERR_DISCONNECTED) {
            // The daemon went away. Sessions drop their browsers and
            // publishers on Unavailable, then a new client waits for it.
            setState(State::Unavailable, daemonGone());
            if (m_client && m_state == State::Unavailable) {
                avahi_client_free(m_client);
                m_client = nullptr;
                connectClient();
            }
            return;
        }
        const QString detail = QString::fromUtf8(avahi_strerror(error));
        setState(State::Failed, localizedFormat(QStringLiteral("dnssd_daemon_failed_format"), detail));
        return;
    }
}

void SystemAvahiStack::setState(State state, const QString &error)
{
    if (state == m_state && error == m_error)
        return;
    m_state = state;
    m_error = error;
    Q_EMIT stateChanged();
}

std::unique_ptr<ServiceBrowserBackend> SystemAvahiStack::createBrowser(const QString &type,
                                                                       const QList<LocalInterface> &interfaces,
                                                                       QString *error)
{
    auto browser = std::make_unique<SystemServiceBrowser>(m_client, interfaces);
    if (!browser->start(type, error))
        return nullptr;
    return browser;
}

std::unique_ptr<ServicePublisherBackend> SystemAvahiStack::createPublisher(const PublishRequest &request,
                                                                           QString *error)
{
    auto publisher = std::make_unique<SystemServicePublisher>(m_client);
    if (!publisher->start(request, error))
        return nullptr;
    return publisher;
}

} // namespace quillora
