/*
 * Keeps one service browse going on a stack that may come and go, and turns what it finds into
 * status and result signals. One function maps the stack's state to creating or dropping the
 * browser. Browser signals arrive queued and pass through the merged result set, which yields the
 * changes to emit. That set outlives a browser, so replacing one does not empty the list. A
 * generation counter and the active flag discard what arrives too late.
 */
#include "protocol/dnssd/BrowserSession.h"

#include "protocol/dnssd/BrowseScopes.h"
#include "protocol/dnssd/DnssdTypes.h"

namespace quillora {

namespace {
// After the responder comes back, services still out there answer within a
// few seconds; what has not reappeared by then is gone.
constexpr int staleGraceMs = 5000;
} // namespace

BrowserSession::BrowserSession(AvahiStack &stack, QList<LocalInterface> interfaces, QObject *parent)
    : QObject(parent)
    , m_stack(stack)
    , m_interfaces(std::move(interfaces))
{
    m_staleTimer.setSingleShot(true);
    m_staleTimer.setInterval(staleGraceMs);
    connect(&m_staleTimer, &QTimer::timeout, this, [this] { report(m_results.dropStale()); });
    connect(&m_stack, &AvahiStack::stateChanged, this, [this] {
        if (m_active)
            followStack();
    });
}

void BrowserSession::start()
{
    // Ends an earlier run and empties its results, so the first browser of this run has nothing to
    // mark stale and m_everBrowsed can go back to false.
    cancel();
    m_active = true;
    m_everBrowsed = false;
    setStatus(DnssdState::Setup);
    // Report from the event loop, like every later change.
    QMetaObject::invokeMethod(this, [this] {
        if (m_active)
            followStack();
    }, Qt::QueuedConnection);
}

void BrowserSession::cancel()
{
    if (!m_active)
        return;
    // Goes first: the queued call from start() and the stack handler check this flag and then do
    // nothing.
    m_active = false;
    dropBrowser();
    m_staleTimer.stop();
    m_results.clear(); // a cancelled browser reports nothing more
    setStatus(DnssdState::Cancelled);
}

void BrowserSession::setServiceInUse(const QString &serviceName, bool inUse)
{
    if (m_servicesInUse.set(serviceName, inUse) && m_browser)
        m_browser->setServiceInUse(serviceName, inUse);
}

void BrowserSession::setLookupDeferral(const LookupDeferral &deferral)
{
    m_lookupDeferral = deferral;
    if (m_browser)
        m_browser->setLookupDeferral(deferral);
}

void BrowserSession::updateInterfaces(const QList<LocalInterface> &interfaces)
{
    // Compared before m_interfaces is overwritten. A second IPv4 address on an interface leaves
    // its scope equal and the browser running; a first IPv6 address beside IPv4 flips
    // resolveOverIPv6Too and replaces the browser.
    const bool scopesChanged = browseScopes(interfaces) != browseScopes(m_interfaces);
    m_interfaces = interfaces;
    // Results found so far stay listed while the new browser confirms them.
    if (scopesChanged && m_browser) {
        dropBrowser();
        createBrowser();
    }
}

void BrowserSession::followStack()
{
    switch (m_stack.state()) {
    case AvahiStack::State::Starting:
        return;
    case AvahiStack::State::Running:
    case AvahiStack::State::Registering:
        if (!m_browser)
            createBrowser();
        return;
    case AvahiStack::State::Unavailable:
        // Keep the results: the peers are most likely still there.
        dropBrowser();
        setStatus(DnssdState::Waiting, m_stack.errorText());
        return;
    case AvahiStack::State::Failed:
        dropBrowser();
        report(m_results.clear());
        setStatus(DnssdState::Failed, m_stack.errorText());
        return;
    }
}

void BrowserSession::createBrowser()
{
    QString error;
    m_browser = m_stack.createBrowser(QString::fromLatin1(dnssdServiceType), m_interfaces, &error);
    if (!m_browser) {
        report(m_results.clear());
        setStatus(DnssdState::Failed, error);
        return;
    }
    // Queued, and ignored once this browser was replaced: a handler may
    // delete the browser, which must not happen while it emits.
    const quint64 generation = ++m_browserGeneration;
    connect(m_browser.get(), &ServiceBrowserBackend::resolved, this,
            [this, generation](const ServiceResolution &resolution) {
                if (generation == m_browserGeneration)
                    report(m_results.add(resolution));
            }, Qt::QueuedConnection);
    connect(m_browser.get(), &ServiceBrowserBackend::removed, this,
            [this, generation](const ServiceSighting &sighting) {
                if (generation == m_browserGeneration)
                    report(m_results.remove(sighting));
            }, Qt::QueuedConnection);
    connect(m_browser.get(), &ServiceBrowserBackend::failed, this, [this, generation](const QString &failure) {
        if (generation != m_browserGeneration)
            return;
        // Also advances the generation, so anything else this browser has queued is ignored. The
        // session stays active: a later stack change to Running creates a browser again.
        dropBrowser();
        report(m_results.clear());
        setStatus(DnssdState::Failed, failure);
    }, Qt::QueuedConnection);
    for (const QString &serviceName : m_servicesInUse.names())
        m_browser->setServiceInUse(serviceName, true);
    m_browser->setLookupDeferral(m_lookupDeferral);
    if (m_everBrowsed) {
        // Marked before any find of the new browser can arrive, as those are queued. With 5000 ms
        // of grace, a service confirmed after 3 s stays, and one still unconfirmed at 5 s is
        // reported removed.
        m_results.markAllStale();
        m_staleTimer.start();
    }
    m_everBrowsed = true;
    setStatus(DnssdState::Ready);
}

void BrowserSession::dropBrowser()
{
    // Signals already queued outlive the browser; the new number makes their handlers skip them.
    ++m_browserGeneration;
    m_browser.reset();
}

void BrowserSession::setStatus(DnssdState state, const QString &error)
{
    const DnssdStatus next{state, error};
    if (next == m_status)
        return;
    m_status = next;
    Q_EMIT statusChanged(m_status);
}

void BrowserSession::report(const std::optional<BrowseChange> &change)
{
    if (!m_active || !change)
        return;
    if (change->result)
        Q_EMIT resultChanged(*change->result);
    else
        Q_EMIT resultRemoved(change->serviceName);
}

// Each change passes the m_active check again, so a directly connected slot that calls cancel()
// silences the rest of the list.
void BrowserSession::report(const QList<BrowseChange> &changes)
{
    for (const BrowseChange &change : changes)
        report(change);
}

} // namespace quillora
