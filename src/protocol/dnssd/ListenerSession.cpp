#include "protocol/dnssd/ListenerSession.h"

#include "strings/LocalizedStrings.h"

#include "protocol/dnssd/ServiceInstanceName.h"
#include "protocol/dnssd/TxtRecord.h"

#include <algorithm>

namespace quillora {

namespace {
bool anyAddress(const QList<LocalInterface> &interfaces)
{
    return std::any_of(interfaces.cbegin(), interfaces.cend(),
                       [](const LocalInterface &interface) { return !interface.addresses.isEmpty(); });
}

// Probing and announcing take about a second, more on a crowded network;
// Avahi also holds a group back after repeated registrations.
constexpr int establishLimitMs = 20000;
constexpr int firstRetryMs = 1000;
constexpr int maxRetryMs = 60000;
} // namespace

ListenerSession::ListenerSession(AvahiStack &stack, QList<LocalInterface> interfaces, bool restricted, quint16 port,
                                 quint16 preferredPort, QObject *parent)
    : QObject(parent)
    , m_stack(stack)
    , m_interfaces(std::move(interfaces))
    , m_restricted(restricted)
    , m_fixedPort(port)
    , m_preferredPort(port == 0 ? preferredPort : 0)
{
    connect(&m_tcp, &TCPListener::newConnection, this, &ListenerSession::incomingConnection);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (m_active)
            followStack();
    });
    m_establishLimit.setSingleShot(true);
    m_establishLimit.setInterval(establishLimitMs);
    connect(&m_establishLimit, &QTimer::timeout, this, [this] {
        readvertiseLater(localized(QStringLiteral("dnssd_not_established")));
    });
    connect(&m_stack, &AvahiStack::stateChanged, this, [this] {
        if (m_active)
            followStack();
    });
}

void ListenerSession::start(const QString &instanceName, const TxtMap &txt)
{
    cancel();
    m_active = true;
    setStatus(DnssdState::Setup);

    QString error;
    if (!fitsServiceInstanceName(instanceName))
        error = localizedFormat(QStringLiteral("dnssd_service_name_invalid_format"), instanceName,
                                QString::number(maxServiceInstanceNameBytes));
    else
        error = txtRecordError(txt);
    // Restricted to interfaces without addresses yet: listen once they have some.
    if (error.isEmpty() && (!m_restricted || anyAddress(m_interfaces)))
        listen(&error);

    m_request = PublishRequest{instanceName, QString::fromLatin1(dnssdServiceType), m_tcp.port(), txt, m_interfaces,
                               m_restricted};
    // Report from the event loop, like every later change.
    QMetaObject::invokeMethod(this, [this, error] {
        if (!m_active)
            return;
        if (!error.isEmpty())
            fail(error);
        else
            advertiseOrWait();
    }, Qt::QueuedConnection);
}

void ListenerSession::updateAdvertisement(const QString &instanceName, const TxtMap &txt)
{
    if (!m_active)
        return;
    QString error;
    if (!fitsServiceInstanceName(instanceName))
        error = localizedFormat(QStringLiteral("dnssd_service_name_invalid_format"), instanceName,
                                QString::number(maxServiceInstanceNameBytes));
    else
        error = txtRecordError(txt);
    if (!error.isEmpty()) {
        // The old advertisement stays: better the old name than none.
        return;
    }
    m_request.instanceName = instanceName;
    m_request.txt = txt;
    if (m_status.state == DnssdState::Failed)
        return;
    dropPublisher();
    m_retry.stop();
    m_retryMs = 0;
    advertiseOrWait();
}

void ListenerSession::updateInterfaces(const QList<LocalInterface> &interfaces, const QString &whyNone)
{
    m_whyNoInterfaces = whyNone;
    if (interfaces == m_interfaces)
        return;
    m_interfaces = interfaces;
    if (!m_active || m_status.state == DnssdState::Failed)
        return;
    dropPublisher();
    if (m_restricted) {
        // Keep the port: peers that resolved us earlier still use it.
        const quint16 port = m_tcp.port();
        m_tcp.close();
        QString error;
        if (anyAddress(m_interfaces) && !(port ? m_tcp.listen(m_interfaces, port, &error) : listen(&error))) {
            fail(error);
            return;
        }
    }
    m_request.interfaces = m_interfaces;
    m_request.port = m_tcp.port();
    advertiseOrWait();
}

bool ListenerSession::listen(QString *error)
{
    const QList<LocalInterface> where = m_restricted ? m_interfaces : QList<LocalInterface>{};
    if (m_fixedPort != 0 || m_preferredPort == 0)
        return m_tcp.listen(where, m_fixedPort, error);
    if (m_tcp.listen(where, m_preferredPort, error))
        return true;
    // Another program (or a second instance) holds it: any free port serves,
    // only a firewall that opens just the preferred one keeps peers out.
    const QString why = *error;
    error->clear();
    if (!m_tcp.listen(where, 0, error))
        return false;
    qInfo("Port %u is not free (%s); listening on port %u instead", unsigned(m_preferredPort), qUtf8Printable(why),
          unsigned(m_tcp.port()));
    return true;
}

void ListenerSession::advertiseOrWait()
{
    if (!anyAddress(m_interfaces)) {
        // E.g. a laptop that starts before its network is up.
        dropPublisher();
        setStatus(DnssdState::Waiting, m_whyNoInterfaces.isEmpty()
                                           ? localized(QStringLiteral("dnssd_no_usable_interface"))
                                           : m_whyNoInterfaces);
        return;
    }
    followStack();
}

void ListenerSession::cancel()
{
    if (!m_active)
        return;
    m_active = false;
    dropPublisher();
    m_retry.stop();
    m_retryMs = 0;
    m_tcp.close();
    setStatus(DnssdState::Cancelled);
}

void ListenerSession::followStack()
{
    switch (m_stack.state()) {
    case AvahiStack::State::Starting:
        return;
    case AvahiStack::State::Running:
        if (!anyAddress(m_interfaces))
            advertiseOrWait();
        else if (!m_publisher && !m_retry.isActive())
            createPublisher();
        return;
    case AvahiStack::State::Registering:
        // The responder re-registers (e.g. after a host name collision) and
        // has withdrawn our records: advertise anew once it runs again.
        if (m_publisher || m_status.state == DnssdState::Ready) {
            dropPublisher();
            setStatus(DnssdState::Waiting,
                      localized(QStringLiteral("dnssd_responder_reregistering")));
        }
        return;
    case AvahiStack::State::Unavailable:
        dropPublisher();
        setStatus(DnssdState::Waiting, m_stack.errorText());
        return;
    case AvahiStack::State::Failed:
        fail(m_stack.errorText());
        return;
    }
}

void ListenerSession::createPublisher()
{
    QString error;
    m_publisher = m_stack.createPublisher(m_request, &error);
    if (!m_publisher) {
        fail(error);
        return;
    }
    // Queued, and ignored once this publisher was replaced: a handler may
    // delete the publisher, which must not happen while it emits.
    const quint64 generation = ++m_publisherGeneration;
    m_establishLimit.start();
    connect(m_publisher.get(), &ServicePublisherBackend::established, this, [this, generation] {
        if (generation != m_publisherGeneration)
            return;
        m_establishLimit.stop();
        m_retryMs = 0;
        setStatus(DnssdState::Ready);
    }, Qt::QueuedConnection);
    connect(m_publisher.get(), &ServicePublisherBackend::nameInUse, this, [this, generation] {
        // Never renamed: peers know this machine by exactly this name. The
        // other claim is most likely our own, still cached from a moment
        // ago, or gone soon; so try the same name again.
        if (generation == m_publisherGeneration)
            readvertiseLater(
                localizedFormat(QStringLiteral("dnssd_service_name_in_use_format"), m_request.instanceName));
    }, Qt::QueuedConnection);
    connect(m_publisher.get(), &ServicePublisherBackend::failed, this, [this, generation](const QString &failure) {
        if (generation == m_publisherGeneration)
            readvertiseLater(failure);
    }, Qt::QueuedConnection);
}

void ListenerSession::dropPublisher()
{
    ++m_publisherGeneration;
    m_establishLimit.stop();
    m_publisher.reset();
}

void ListenerSession::readvertiseLater(const QString &reason)
{
    dropPublisher();
    m_retryMs = m_retryMs == 0 ? firstRetryMs : std::min(2 * m_retryMs, maxRetryMs);
    m_retry.start(m_retryMs);
    setStatus(DnssdState::Waiting,
              localizedFormat(QStringLiteral("dnssd_advertising_again_format"), reason,
                              QString::number((m_retryMs + 999) / 1000)));
}

void ListenerSession::fail(const QString &error)
{
    dropPublisher();
    m_retry.stop();
    m_tcp.close();
    setStatus(DnssdState::Failed, error);
}

void ListenerSession::setStatus(DnssdState state, const QString &error)
{
    const DnssdStatus next{state, error};
    if (next == m_status)
        return;
    m_status = next;
    Q_EMIT statusChanged(m_status);
}

} // namespace quillora
