#include "protocol/dnssd/EmbeddedAvahiStack.h"

#include "strings/LocalizedStrings.h"

#include "protocol/dnssd/EmbeddedServiceBrowser.h"
#include "protocol/dnssd/EmbeddedServicePublisher.h"
#include "protocol/dnssd/ServiceInstanceName.h"

#include <avahi-common/error.h>
#include <avahi-core/log.h>
#include <avahi-common/malloc.h>

namespace quillora {

namespace {
// avahi-core logs every interface change to stderr; this program has no log.
void discardAvahiLog(AvahiLogLevel, const char *) {}
} // namespace

EmbeddedAvahiStack::EmbeddedAvahiStack(const QList<LocalInterface> &interfaces, bool restrict,
                                       const QString &hostLabel, QObject *parent)
    : AvahiStack(parent)
    , m_hostLabel(hostLabel)
{
    // The log function is global to the process, so this silences avahi-core for every server in
    // it.
    avahi_set_log_function(&discardAvahiLog);
    AvahiServerConfig config;
    avahi_server_config_init(&config);
    const QByteArray host = hostLabel.toUtf8();
    // avahi_server_config_free releases this string, so it must come from Avahi's own allocator.
    config.host_name = avahi_strdup(host.constData());
    config.use_ipv4 = 1;
    config.use_ipv6 = 1;
    // Our publisher adds the address records itself, without reverse
    // (PTR) records: those would clash with any other responder on the host.
    config.publish_addresses = 0;
    config.publish_hinfo = 0;
    config.publish_workstation = 0;
    config.publish_domain = 0;
    config.enable_wide_area = 0;
    config.enable_reflector = 0;
    config.disallow_other_stacks = 0;
    if (restrict) {
        // avahi_string_list_add copies the text, so the temporary bytes may go, and returns the
        // new head of the list. Without restrict the list stays null, which Avahi takes as no
        // restriction.
        for (const LocalInterface &interface : interfaces)
            config.allow_interfaces = avahi_string_list_add(config.allow_interfaces, interface.name.toUtf8().constData());
    }

    int error = 0;
    // The callback may have set m_server during this call; the assignment then overwrites it, with
    // null on failure, which applyServerState checks for. The server keeps its own copy of the
    // config, so it can be freed right after.
    m_server = avahi_server_new(m_poll.poll(), &config, &EmbeddedAvahiStack::serverCallback, this, &error);
    avahi_server_config_free(&config);
    if (!m_server) {
        m_state = State::Failed;
        const QString detail = QString::fromUtf8(avahi_strerror(error));
        m_error = localizedFormat(QStringLiteral("dnssd_embedded_start_failed_format"), detail);
        // Queued because nobody can have connected to the signal while the constructor runs.
        QMetaObject::invokeMethod(this, &AvahiStack::stateChanged, Qt::QueuedConnection);
    }
}

EmbeddedAvahiStack::~EmbeddedAvahiStack()
{
    if (m_server)
        avahi_server_free(m_server); // sends goodbye packets for what is still published
}

void EmbeddedAvahiStack::serverCallback(AvahiServer *server, AvahiServerState state, void *userdata)
{
    auto *self = static_cast<EmbeddedAvahiStack *>(userdata);
    // Called from inside avahi_server_new too, before m_server is set.
    if (!self->m_server)
        self->m_server = server;
    // The queued call is bound to self, so Qt discards it if the stack is destroyed first.
    QMetaObject::invokeMethod(self, [self, state] { self->applyServerState(state); }, Qt::QueuedConnection);
}

void EmbeddedAvahiStack::applyServerState(AvahiServerState state)
{
    if (!m_server) // avahi_server_new failed after reporting a state
        return;
    State next = m_state;
    switch (state) {
    case AVAHI_SERVER_RUNNING:
        next = State::Running;
        break;
    case AVAHI_SERVER_REGISTERING:
        // Until the first Running, registering is just part of starting and is not signalled.
        // Later it becomes Registering, which tells users of the stack to re-create their
        // publishers.
        next = m_state == State::Starting ? State::Starting : State::Registering;
        break;
    // The section call drops the last dash and what follows, so a label "a-b-c" passes "a-b" on as
    // the base for the new one.
    case AVAHI_SERVER_COLLISION:
        // Someone else uses our random host name: take another one.
        m_hostLabel = uniqueHostLabel(m_hostLabel.section(u'-', 0, -2));
        avahi_server_set_host_name(m_server, m_hostLabel.toUtf8().constData());
        next = State::Registering;
        break;
    case AVAHI_SERVER_FAILURE: {
        next = State::Failed;
        const QString detail = QString::fromUtf8(avahi_strerror(avahi_server_errno(m_server)));
        m_error = localizedFormat(QStringLiteral("dnssd_embedded_failed_format"), detail);
        break;
    }
    case AVAHI_SERVER_INVALID:
        break;
    }
    if (next == m_state)
        return;
    // Stored before the signal, so that a handler calling state() sees the new value.
    m_state = next;
    Q_EMIT stateChanged();
}

std::unique_ptr<ServiceBrowserBackend> EmbeddedAvahiStack::createBrowser(const QString &type,
                                                                         const QList<LocalInterface> &interfaces,
                                                                         QString *error)
{
    // The server itself runs only on these interfaces; they also tell over
    // which protocol to browse on each.
    auto browser = std::make_unique<EmbeddedServiceBrowser>(m_server, interfaces);
    if (!browser->start(type, error))
        return nullptr;
    return browser;
}

std::unique_ptr<ServicePublisherBackend> EmbeddedAvahiStack::createPublisher(const PublishRequest &request,
                                                                             QString *error)
{
    auto publisher = std::make_unique<EmbeddedServicePublisher>(m_server);
    if (!publisher->start(request, error))
        return nullptr;
    return publisher;
}

} // namespace quillora
