#pragma once

#include "protocol/dnssd/DnssdTypes.h"

#include <QObject>

#include <QTcpSocket>

namespace quillora {

// The DNS-SD browser and listener that the engine talks to. One
// implementation runs over Avahi; tests use a fake.
//
// Browser: browses the default domain for dnssdServiceType. State changes
// come as browserStateChanged; after every change of the visible services
// browseResultsChanged carries the complete current set.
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

    // Starting again replaces a previous listener.
    virtual void startListener(const QString &instanceName, const TxtMap &txt) = 0;
    virtual void cancelListener() = 0;

signals:
    void browserStateChanged(const quillora::DnssdStatus &status);
    void browseResultsChanged(const QList<quillora::DnssdBrowseResult> &results);
    void listenerStateChanged(const quillora::DnssdStatus &status);
    void incomingConnection(QTcpSocket *socket);
};

} // namespace quillora
