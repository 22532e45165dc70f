/*
 * Picks a responder on the first start of the browser or the listener and runs both sessions on
 * it. Both starts go through ensureStack(), which builds the stack, the two sessions and the
 * interface watching together; both cancels go through releaseStackIfIdle(), which takes them down
 * together. So while m_stack is set, both sessions exist too, and the code relies on that.
 * Services in use and the lookup deferral are stored outside the sessions and handed to each new
 * browser session.
 */
#include "protocol/dnssd/AvahiDnssdService.h"

#include "protocol/dnssd/BrowserSession.h"
#include "protocol/dnssd/EmbeddedAvahiStack.h"
#include "protocol/dnssd/InterfaceWatcher.h"
#include "protocol/dnssd/ListenerSession.h"
#include "protocol/dnssd/ServiceInstanceName.h"
#include "protocol/dnssd/SystemAvahiStack.h"
#include "protocol/dnssd/SystemDaemonProbe.h"

namespace quillora {

AvahiDnssdService::AvahiDnssdService(DnssdOptions options, QObject *parent)
    : DnssdService(parent)
    , m_options(std::move(options))
{
}

AvahiDnssdService::AvahiDnssdService(DnssdOptions options, InterfaceWatcher &interfaces, QObject *parent)
    : DnssdService(parent)
    , m_options(std::move(options))
    , m_sharedInterfaceWatcher(&interfaces)
{
}

// The watcher goes first so that it cannot call interfacesChanged() on sessions already gone; the
// stack goes last because both sessions hold a reference to it.
AvahiDnssdService::~AvahiDnssdService()
{
    m_interfaceWatcher.reset();
    m_browser.reset();
    m_listener.reset();
    m_stack.reset();
}

QString AvahiDnssdService::backendName() const
{
    return m_stack ? m_stack->backendName() : QString();
}

quint16 AvahiDnssdService::listenerPort() const
{
    return m_listener ? m_listener->port() : 0;
}

// Does nothing when a stack exists, so the second of browser and listener to start joins the first
// one's responder. The error text must be empty on entry: a non-empty one after selectInterfaces()
// is what counts as failure, and then nothing has been created.
bool AvahiDnssdService::ensureStack(QString *error)
{
    if (m_stack)
        return true;
    const QList<LocalInterface> interfaces = selectInterfaces(m_options.interfaces, error);
    if (!error->isEmpty())
        return false;
    const bool restricted = !m_options.interfaces.isEmpty();

    m_fallbackReason.clear();
    if (m_options.mode == DnssdOptions::Mode::Embedded) {
        m_stack = std::make_unique<EmbeddedAvahiStack>(interfaces, restricted, uniqueHostLabel(QStringLiteral("quillora")));
    } else if (m_options.mode == DnssdOptions::Mode::System) {
        // Checked on the daemon's thread: the checks wait for the daemon.
        m_stack = std::make_unique<SystemAvahiStack>(interfaces);
    } else if (const SystemDaemonProbe::Result probe = SystemDaemonProbe::check(interfaces);
               probe.verdict == SystemDaemonProbe::Verdict::Usable) {
        // The probe above has already checked these interfaces, so the stack is given none to
        // check.
        m_stack = std::make_unique<SystemAvahiStack>(std::nullopt);
    } else {
        // The probe declared in the condition above is still in scope in this branch.
        m_fallbackReason = probe.reason;
        m_stack = std::make_unique<EmbeddedAvahiStack>(interfaces, restricted, uniqueHostLabel(QStringLiteral("quillora")));
    }

    // Browsed on the usable interfaces, or the chosen ones (see BrowseScope).
    m_browser = std::make_unique<BrowserSession>(*m_stack, interfaces);
    connect(m_browser.get(), &BrowserSession::statusChanged, this, &DnssdService::browserStateChanged);
    connect(m_browser.get(), &BrowserSession::resultChanged, this, &DnssdService::browseResultChanged);
    connect(m_browser.get(), &BrowserSession::resultRemoved, this, &DnssdService::browseResultRemoved);
    // Names and deferral set while there was no browser session were only stored, so they are
    // replayed here.
    for (const QString &serviceName : m_servicesInUse.names())
        m_browser->setServiceInUse(serviceName, true);
    m_browser->setLookupDeferral(m_lookupDeferral);
    m_listener = std::make_unique<ListenerSession>(*m_stack, interfaces, restricted, m_options.port,
                                                   m_options.preferredPort);
    connect(m_listener.get(), &ListenerSession::statusChanged, this, &DnssdService::listenerStateChanged);
    connect(m_listener.get(), &ListenerSession::incomingConnection, this, &DnssdService::incomingConnection);
    // Null when no shared watcher was given or when it has since been destroyed; either way an own
    // one is opened.
    InterfaceWatcher *watcher = m_sharedInterfaceWatcher.data();
    if (!watcher) {
        m_interfaceWatcher = std::make_unique<InterfaceWatcher>();
        watcher = m_interfaceWatcher.get();
    }
    connect(watcher, &InterfaceWatcher::changed, this, &AvahiDnssdService::interfacesChanged);
    return true;
}

// With both sessions active, cancelling one leaves the stack to the other; the second cancel frees
// it, and the next start picks a responder afresh.
void AvahiDnssdService::releaseStackIfIdle()
{
    if (!m_stack || m_browser->isActive() || m_listener->isActive())
        return;
    // A shared watcher outlives the stack. Left connected, it would call interfacesChanged() with
    // null sessions, and the next ensureStack() would connect it a second time.
    if (m_sharedInterfaceWatcher)
        m_sharedInterfaceWatcher->disconnect(this);
    m_interfaceWatcher.reset();
    m_browser.reset();
    m_listener.reset();
    m_stack.reset();
}

// Uses both sessions without a null check, which holds because the watcher is connected only while
// they exist.
void AvahiDnssdService::interfacesChanged()
{
    // The responders follow interfaces themselves; the protocols we browse
    // over, our own address records and a restricted TCP server do not.
    QString error;
    const QList<LocalInterface> interfaces = selectInterfaces(m_options.interfaces, &error);
    m_browser->updateInterfaces(interfaces);
    m_listener->updateInterfaces(interfaces, error);
}

// The signal is passed as a member pointer so that browser and listener share this path. Receivers
// see Setup before Failed, and the queued call is dropped if the service is destroyed first.
void AvahiDnssdService::reportStartFailure(void (DnssdService::*signal)(const DnssdStatus &), const QString &error)
{
    // From the event loop, like every other state report.
    QMetaObject::invokeMethod(this, [this, signal, error] {
        emit(this->*signal)({DnssdState::Setup, {}});
        emit(this->*signal)({DnssdState::Failed, error});
    }, Qt::QueuedConnection);
}

void AvahiDnssdService::startBrowser()
{
    QString error;
    if (!ensureStack(&error)) {
        reportStartFailure(&DnssdService::browserStateChanged, error);
        return;
    }
    m_browser->start();
}

void AvahiDnssdService::cancelBrowser()
{
    if (!m_browser)
        return;
    m_browser->cancel();
    releaseStackIfIdle();
}

void AvahiDnssdService::setServiceInUse(const QString &serviceName, bool inUse)
{
    // The name is recorded first, even without a browser; the session hears of it only when set()
    // returns true.
    if (m_servicesInUse.set(serviceName, inUse) && m_browser)
        m_browser->setServiceInUse(serviceName, inUse);
}

void AvahiDnssdService::deferLookups(const LookupDeferral &deferral)
{
    m_lookupDeferral = deferral;
    if (m_browser)
        m_browser->setLookupDeferral(deferral);
}

void AvahiDnssdService::startListener(const QString &instanceName, const TxtMap &txt)
{
    QString error;
    if (!ensureStack(&error)) {
        reportStartFailure(&DnssdService::listenerStateChanged, error);
        return;
    }
    m_listener->start(instanceName, txt);
}

// Ignored without an active listener, and the values are not kept: a later startListener() uses
// its own arguments.
void AvahiDnssdService::updateAdvertisement(const QString &instanceName, const TxtMap &txt)
{
    if (m_listener && m_listener->isActive())
        m_listener->updateAdvertisement(instanceName, txt);
}

void AvahiDnssdService::cancelListener()
{
    if (!m_listener)
        return;
    m_listener->cancel();
    releaseStackIfIdle();
}

} // namespace quillora
