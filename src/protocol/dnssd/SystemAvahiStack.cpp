#include "protocol/dnssd/SystemAvahiStack.h"

#include "protocol/dnssd/SystemDaemonClient.h"

#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace quillora {

namespace {
// Freeing the client takes a few D-Bus round trips, milliseconds with a
// working daemon. One that hangs is not waited for longer than this.
constexpr int shutdownWaitMs = 1000;

// A browser or publisher on the daemon thread, seen from this one. Results
// arrive through the stack, which looks the handle up by id: a handle
// already deleted simply hears nothing more.
template <typename Backend>
class DaemonHandle : public Backend
{
public:
    DaemonHandle(QHash<quint64, Backend *> &live, quint64 id, std::function<void()> close)
        : m_live(live)
        , m_id(id)
        , m_close(std::move(close))
    {
        m_live.insert(m_id, this);
    }

    ~DaemonHandle() override
    {
        m_live.remove(m_id);
        m_close();
    }

private:
    QHash<quint64, Backend *> &m_live;
    quint64 m_id;
    std::function<void()> m_close;
};

// Its settings reach the browser on the daemon thread as queued calls.
class DaemonBrowserHandle final : public DaemonHandle<ServiceBrowserBackend>
{
public:
    using BrowserCall = std::function<void(ServiceBrowserBackend &)>;
    DaemonBrowserHandle(QHash<quint64, ServiceBrowserBackend *> &live, quint64 id, std::function<void()> close,
                        std::function<void(BrowserCall)> forward)
        : DaemonHandle(live, id, std::move(close))
        , m_forward(std::move(forward))
    {
    }

    void setServiceInUse(const QString &serviceName, bool inUse) override
    {
        m_forward([serviceName, inUse](ServiceBrowserBackend &browser) { browser.setServiceInUse(serviceName, inUse); });
    }

    void setLookupDeferral(const LookupDeferral &deferral) override
    {
        m_forward([deferral](ServiceBrowserBackend &browser) { browser.setLookupDeferral(deferral); });
    }

private:
    std::function<void(BrowserCall)> m_forward;
};

} // namespace

template <typename Backend, typename... Args>
void SystemAvahiStack::forward(void (SystemDaemonClient::*report)(quint64, Args...), QHash<quint64, Backend *> &live,
                               void (Backend::*signal)(Args...))
{
    connect(m_client, report, this, [&live, signal](quint64 id, Args... args) {
        if (Backend *handle = live.value(id))
            Q_EMIT(handle->*signal)(args...);
    });
}

template <typename Call>
void SystemAvahiStack::post(Call call)
{
    QMetaObject::invokeMethod(m_client, [client = m_client, call = std::move(call)] { call(client); },
                              Qt::QueuedConnection);
}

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
    forward(&SystemDaemonClient::browserResolved, m_browsers, &ServiceBrowserBackend::resolved);
    forward(&SystemDaemonClient::browserRemoved, m_browsers, &ServiceBrowserBackend::removed);
    forward(&SystemDaemonClient::browserFailed, m_browsers, &ServiceBrowserBackend::failed);
    forward(&SystemDaemonClient::publisherEstablished, m_publishers, &ServicePublisherBackend::established);
    forward(&SystemDaemonClient::publisherNameInUse, m_publishers, &ServicePublisherBackend::nameInUse);
    forward(&SystemDaemonClient::publisherFailed, m_publishers, &ServicePublisherBackend::failed);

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
    const quint64 id = ++m_lastHandleId;
    auto handle = std::make_unique<DaemonBrowserHandle>(
        m_browsers, id, [this, id] { post([id](SystemDaemonClient *client) { client->closeBrowser(id); }); },
        [this, id](DaemonBrowserHandle::BrowserCall call) {
            post([id, call = std::move(call)](SystemDaemonClient *client) { client->callBrowser(id, call); });
        });
    post([id, type, interfaces](SystemDaemonClient *client) { client->openBrowser(id, type, interfaces); });
    return handle;
}

std::unique_ptr<ServicePublisherBackend> SystemAvahiStack::createPublisher(const PublishRequest &request, QString *)
{
    const quint64 id = ++m_lastHandleId;
    auto handle = std::make_unique<DaemonHandle<ServicePublisherBackend>>(m_publishers, id, [this, id] {
        post([id](SystemDaemonClient *client) { client->closePublisher(id); });
    });
    post([id, request](SystemDaemonClient *client) { client->openPublisher(id, request); });
    return handle;
}

} // namespace quillora
