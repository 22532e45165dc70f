#pragma once

#include "protocol/dnssd/DnssdTypes.h"
#include "protocol/dnssd/LookupDeferral.h"

#include <QObject>

#include <QTcpSocket>

namespace quillora {

// The DNS-SD browser and listener that the engine talks to. One
// implementation runs over Avahi; tests use a fake.
//
// Browser: browses the default domain for dnssdServiceType. State changes
// come as browserStateChanged; the visible services come one change at a
// time: browseResultChanged when a service appears or its result changes
// (keyed by endpoint.serviceName), browseResultRemoved when it goes. After
// cancelBrowser nothing more is reported; a new startBrowser reports every
// service afresh.
//
// Listener: a TCP server that advertises one service instance under exactly
// the given name (never renamed: a name in use makes it fail). Accepted
// connections come as incomingConnection with a connected socket whose
// ownership passes to the receiver.
class DnssdService : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~DnssdService() override = default;

    virtual void startBrowser() = 0;
    virtual void cancelBrowser() = 0;
    // This machine holds a working connection to the service (or no longer
    // does). A service in use is not looked up again while idle: looking up
    // every service now and then costs every device on the link work that
    // grows with the square of their number. Released, it is looked up at
    // once, so that one that is gone is soon reported removed.
    virtual void setServiceInUse(const QString &serviceName, bool inUse) = 0;
    // Which lookups may wait for a connection, and how long (see
    // LookupDeferral); none until told. Kept across browses.
    virtual void deferLookups(const LookupDeferral &deferral) = 0;

    // Starting again replaces a previous listener.
    virtual void startListener(const QString &instanceName, const TxtMap &txt) = 0;
    virtual void cancelListener() = 0;
    // Advertises the running listener under another name and TXT record,
    // keeping its port and connections; without one, does nothing.
    virtual void updateAdvertisement(const QString &instanceName, const TxtMap &txt) = 0;
    // The listener's TCP port while it listens, else 0.
    virtual quint16 listenerPort() const = 0;

Q_SIGNALS:
    void browserStateChanged(const quillora::DnssdStatus &status);
    void browseResultChanged(const quillora::DnssdBrowseResult &result);
    void browseResultRemoved(const QString &serviceName);
    void listenerStateChanged(const quillora::DnssdStatus &status);
    void incomingConnection(QTcpSocket *socket);
};

} // namespace quillora
