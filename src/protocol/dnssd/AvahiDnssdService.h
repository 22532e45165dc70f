#pragma once

#include "protocol/dnssd/DnssdOptions.h"
#include "protocol/dnssd/DnssdService.h"
#include "protocol/dnssd/NetworkInterfaces.h"
#include "protocol/dnssd/ServicesInUse.h"

#include <QPointer>
#include <QSet>

#include <memory>

namespace quillora {

class AvahiStack;
class BrowserSession;
class InterfaceWatcher;
class ListenerSession;

// DnssdService over Avahi. The responder is picked when the browser or the
// listener first starts (see DnssdOptions::Mode) and kept until both are
// cancelled.
class AvahiDnssdService : public DnssdService
{
    Q_OBJECT

public:
    explicit AvahiDnssdService(DnssdOptions options, QObject *parent = nullptr);
    // Follows the process's interface watcher instead of opening one of its own.
    AvahiDnssdService(DnssdOptions options, InterfaceWatcher &interfaces, QObject *parent = nullptr);
    ~AvahiDnssdService() override;

    void startBrowser() override;
    void cancelBrowser() override;
    void setServiceInUse(const QString &serviceName, bool inUse) override;
    void deferLookups(const LookupDeferral &deferral) override;
    void startListener(const QString &instanceName, const TxtMap &txt) override;
    void cancelListener() override;
    void updateAdvertisement(const QString &instanceName, const TxtMap &txt) override;

    // "system" or "embedded" once a responder was picked, else empty.
    QString backendName() const;
    // Why auto mode did not take the system daemon (empty otherwise).
    QString fallbackReason() const { return m_fallbackReason; }
    quint16 listenerPort() const override;

private:
    // False with an error text when no responder can be set up at all.
    bool ensureStack(QString *error);
    void releaseStackIfIdle();
    void interfacesChanged();
    void reportStartFailure(void (DnssdService::*signal)(const DnssdStatus &), const QString &error);

    DnssdOptions m_options;
    QString m_fallbackReason;
    // Declared before the sessions: their browsers and publishers must go
    // before the stack they live on.
    std::unique_ptr<AvahiStack> m_stack;
    std::unique_ptr<BrowserSession> m_browser;
    ServicesInUse m_servicesInUse; // kept for the next browser session too
    LookupDeferral m_lookupDeferral; // the same
    std::unique_ptr<ListenerSession> m_listener;
    QPointer<InterfaceWatcher> m_sharedInterfaceWatcher;
    std::unique_ptr<InterfaceWatcher> m_interfaceWatcher; // own, while the stack lives, without a shared one
};

} // namespace quillora
