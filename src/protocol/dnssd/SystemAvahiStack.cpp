#include "protocol/dnssd/SystemAvahiStack.h"

#include "protocol/dnssd/SystemDaemonClient.h"

#include <QDeadlineTimer>
#include <QThread>

namespace quillora {

namespace {
// Freeing the client takes a few D-Bus round trips, milliseconds with a
// working daemon. One that hangs is not waited for longer than this.
constexpr int shutdownWaitMs = 1000;
} // namespace

// A browser on the daemon thread, seen from this one. Results arrive through
// the stack, which looks the handle up by id: a handle already deleted
// simply hears nothing more.
class SystemBrowserHandle final : public ServiceBrowserBackend
{
public:
    SystemBrowserHandle(SystemAvahiStack &stack, quint64 id)
        : m_stack(stack)
        , m_id(id)
    {
        m_stack.m_browsers.insert(m_id, this);
    }

    ~SystemBrowserHandle() override
    {
        m_stack.m_browsers.remove(m_id);
        m_stack.post([id = m_id](SystemDaemonClient *client) { client->closeBrowser(id); });
    }

private:
    SystemAvahiStack &m_stack;
    quint64 m_id;
};

class SystemPublisherHandle final : public ServicePublisherBackend
{
public:
    SystemPublisherHandle(SystemAvahiStack &stack, quint64 id)
        : m_stack(stack)
        , m_id(id)
    {
        m_stack.m_publishers.insert(m_id, this);
    }

    ~SystemPublisherHandle() override
    {
        m_stack.m_publishers.remove(m_id);
        m_stack.post([id = m_id](SystemDaemonClient *client) { client->closePublisher(id); });
    }

private:
    SystemAvahiStack &m_stack;
    quint64 m_id;
};

SystemAvahiStack::SystemAvahiStack(const std::optional<QList<LocalInterface>> &checkFirst, QObject *parent)
    : AvahiStack(parent)
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("avahi-client"));
    m_client = new SystemDaemonClient;
    m_client->moveToThread(m_thread);
    // The client is deleted on its own thread as that thread ends; the
    // thread object by the destructor, or (when the daemon hangs at that
    // moment) from the event loop once it has ended.
    connect(m_thread, &QThread::finished, m_client, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);

    // Queued (the client is on another thread), so every report arrives from
    // the event loop, never from inside an Avahi callback.
    connect(m_client, &SystemDaemonClient::stateChanged, this, &SystemAvahiStack::followClient);
    connect(m_client, &SystemDaemonClient::browserResolved, this,
            [this](quint64 id, const ServiceResolution &resolution) {
                if (ServiceBrowserBackend *browser = m_browsers.value(id))
                    Q_EMIT browser->resolved(resolution);
            });
    connect(m_client, &SystemDaemonClient::browserRemoved, this, [this](quint64 id, const ServiceSighting &sighting) {
        if (ServiceBrowserBackend *browser = m_browsers.value(id))
            Q_EMIT browser->removed(sighting);
    });
    connect(m_client, &SystemDaemonClient::browserFailed, this, [this](quint64 id, const QString &error) {
        if (ServiceBrowserBackend *browser = m_browsers.value(id))
            Q_EMIT browser->failed(error);
    });
    connect(m_client, &SystemDaemonClient::publisherEstablished, this, [this](quint64 id) {
        if (ServicePublisherBackend *publisher = m_publishers.value(id))
            Q_EMIT publisher->established();
    });
    connect(m_client, &SystemDaemonClient::publisherNameInUse, this, [this](quint64 id) {
        if (ServicePublisherBackend *publisher = m_publishers.value(id))
            Q_EMIT publisher->nameInUse();
    });
    connect(m_client, &SystemDaemonClient::publisherFailed, this, [this](quint64 id, const QString &error) {
        if (ServicePublisherBackend *publisher = m_publishers.value(id))
            Q_EMIT publisher->failed(error);
    });

    m_thread->start();
    post([checkFirst](SystemDaemonClient *client) { client->connectToDaemon(checkFirst); });
}

SystemAvahiStack::~SystemAvahiStack()
{
    // Handles were deleted before the stack (see AvahiStack), so only the
    // client remains. It is freed on its thread, after every request posted
    // before, and the thread then ends.
    disconnect(m_client, nullptr, this, nullptr);
    post([](SystemDaemonClient *client) {
        client->shutDown();
        QThread::currentThread()->quit();
    });
    if (m_thread->wait(QDeadlineTimer(shutdownWaitMs)))
        delete m_thread; // also drops its deleteLater, should that be queued already
    // Otherwise the daemon hangs in a call: the thread finishes once that
    // call times out, and deletes itself then.
}

template <typename Call>
void SystemAvahiStack::post(Call call)
{
    QMetaObject::invokeMethod(m_client, [client = m_client, call = std::move(call)] { call(client); },
                              Qt::QueuedConnection);
}

void SystemAvahiStack::followClient(State state, const QString &error)
{
    // Until the daemon first runs, its registering is still starting up.
    if (state == State::Registering && m_state == State::Starting)
        return;
    setState(state, error);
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
                                                                       QString *)
{
    // Failures come later, as the handle's failed signal.
    auto handle = std::make_unique<SystemBrowserHandle>(*this, ++m_lastHandleId);
    post([id = m_lastHandleId, type, interfaces](SystemDaemonClient *client) {
        client->openBrowser(id, type, interfaces);
    });
    return handle;
}

std::unique_ptr<ServicePublisherBackend> SystemAvahiStack::createPublisher(const PublishRequest &request, QString *)
{
    auto handle = std::make_unique<SystemPublisherHandle>(*this, ++m_lastHandleId);
    post([id = m_lastHandleId, request](SystemDaemonClient *client) { client->openPublisher(id, request); });
    return handle;
}

} // namespace quillora
