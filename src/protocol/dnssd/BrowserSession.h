#pragma once

#include "protocol/dnssd/AvahiStack.h"
#include "protocol/dnssd/BrowseResultSet.h"
#include "protocol/dnssd/ServicesInUse.h"

#include <QSet>
#include <QTimer>

namespace quillora {

// One running browse on a stack: follows the stack's state (waiting while
// the responder is gone, browsing again when it returns) and keeps the
// merged result set.
class BrowserSession : public QObject
{
    Q_OBJECT

public:
    BrowserSession(AvahiStack &stack, QList<LocalInterface> interfaces, QObject *parent = nullptr);

    void start();
    void cancel();
    bool isActive() const { return m_active; }
    // See DnssdService::setServiceInUse; kept across responder restarts.
    void setServiceInUse(const QString &serviceName, bool inUse);
    // See DnssdService::deferLookups; kept across responder restarts.
    void setLookupDeferral(const LookupDeferral &deferral);
    // The interfaces or their addresses changed: browse again where the
    // protocols to browse over changed (see BrowseScope).
    void updateInterfaces(const QList<LocalInterface> &interfaces);

Q_SIGNALS:
    void statusChanged(const quillora::DnssdStatus &status);
    // A service appeared or its result changed (keyed by service name).
    void resultChanged(const quillora::DnssdBrowseResult &result);
    void resultRemoved(const QString &serviceName);

private:
    void followStack();
    void createBrowser();
    void dropBrowser();
    void setStatus(DnssdState state, const QString &error = {});
    void report(const std::optional<BrowseChange> &change);
    void report(const QList<BrowseChange> &changes);

    AvahiStack &m_stack;
    QList<LocalInterface> m_interfaces;
    bool m_active = false;
    bool m_everBrowsed = false;
    std::unique_ptr<ServiceBrowserBackend> m_browser;
    quint64 m_browserGeneration = 0;
    BrowseResultSet m_results;
    ServicesInUse m_servicesInUse;
    LookupDeferral m_lookupDeferral;
    DnssdStatus m_status{DnssdState::Cancelled, {}};
    QTimer m_staleTimer; // ends the grace period of results from before a responder restart
};

} // namespace quillora
