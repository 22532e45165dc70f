/*
 * Lets engines in one process discover each other without multicast, while their connections run
 * over real loopback sockets. The services share one network object: starting, updating or
 * cancelling a listener edits its list and emits a change, and each browsing service then
 * announces the whole list again and reports the names that are gone. With all objects in one
 * thread, this happens before the call that caused it returns.
 */
#pragma once

#include "protocol/dnssd/DnssdService.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace quillora::test {

// An in-process DNS-SD "network": every listener started on it is a real TCP
// server on 127.0.0.1, and every browser sees all advertised services (its
// own included, as a real browser does). Tests can add services by hand.
class FakeDnssdNetwork : public QObject
{
    Q_OBJECT

public:
    // Returns a copy, so a slot that changes the network while a browser walks the list doesn't
    // disturb the walk. Advertised services come before the extra ones.
    QList<DnssdBrowseResult> results() const
    {
        QList<DnssdBrowseResult> all = m_advertised;
        all.append(extra);
        return all;
    }

    // Services that no FakeDnssdService advertises, e.g. a scripted peer.
    QList<DnssdBrowseResult> extra;

    void advertise(const DnssdBrowseResult &result)
    {
        // Keeps one advertised entry per service name. The withdrawal emits a change of its own,
        // so browsers see a replaced service removed and then found again.
        withdraw(result.endpoint.serviceName);
        m_advertised.append(result);
        Q_EMIT changed();
    }

    // Leaves `extra` alone: an entry there stays until the test takes it out.
    void withdraw(const QString &serviceName)
    {
        m_advertised.removeIf([&](const DnssdBrowseResult &r) { return r.endpoint.serviceName == serviceName; });
        Q_EMIT changed();
    }

    // Call this after editing `extra`, since changing that list emits nothing.
    void announce() { Q_EMIT changed(); }

    static DnssdBrowseResult result(const QString &serviceName, quint16 port, std::optional<TxtMap> txt)
    {
        PeerEndpoint endpoint;
        endpoint.serviceName = serviceName;
        endpoint.serviceType = QStringLiteral("_quillora._tcp");
        endpoint.domain = QStringLiteral("local");
        endpoint.hostName = QStringLiteral("localhost");
        endpoint.addresses = {QHostAddress(QHostAddress::LocalHost)};
        endpoint.port = port;
        return {endpoint, std::move(txt)};
    }

Q_SIGNALS:
    void changed();

private:
    QList<DnssdBrowseResult> m_advertised;
};

class FakeDnssdService : public DnssdService
{
    Q_OBJECT

public:
    explicit FakeDnssdService(FakeDnssdNetwork &network)
        : m_network(&network)
    {
        // Changes are ignored while not browsing; startBrowser() catches up by reporting the whole
        // list.
        connect(&network, &FakeDnssdNetwork::changed, this, [this] {
            if (browsing)
                reportNetwork();
        });
    }

    ~FakeDnssdService() override { cancelListener(); }

    bool browsing = false;
    int browserStarts = 0;
    int listenerStarts = 0;
    QString advertisedName;
    QSet<QString> servicesInUse; // as the engine last marked them

    void setServiceInUse(const QString &serviceName, bool inUse) override
    {
        if (inUse)
            servicesInUse.insert(serviceName);
        else
            servicesInUse.remove(serviceName);
    }

    LookupDeferral lookupDeferral; // as the engine last told

    void deferLookups(const LookupDeferral &deferral) override { lookupDeferral = deferral; }

    void startBrowser() override
    {
        browsing = true;
        ++browserStarts;
        // Ready goes out before the first results, and both before this call returns.
        Q_EMIT browserStateChanged({DnssdState::Ready, {}});
        reportNetwork();
    }

    void cancelBrowser() override
    {
        browsing = false;
        // With the names forgotten, a service that vanishes while browsing is stopped is never
        // reported as removed, not even after a restart.
        m_reported.clear();
    }

    void startListener(const QString &instanceName, const TxtMap &txt) override
    {
        // Counts attempts, including those where listening fails.
        ++listenerStarts;
        cancelListener();
        m_server = std::make_unique<QTcpServer>();
        // No port is given, so the system picks a free one and several engines can listen side by
        // side.
        if (!m_server->listen(QHostAddress::LocalHost)) {
            Q_EMIT listenerStateChanged({DnssdState::Failed, m_server->errorString()});
            return;
        }
        connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                // The server is the socket's parent and would delete it when reset; without a
                // parent, an accepted connection outlives the listener.
                socket->setParent(nullptr);
                Q_EMIT incomingConnection(socket);
            }
        });
        advertisedName = instanceName;
        m_network->advertise(FakeDnssdNetwork::result(instanceName, m_server->serverPort(), txt));
        Q_EMIT listenerStateChanged({DnssdState::Ready, {}});
    }

    void cancelListener() override
    {
        if (!m_server)
            return;
        // The port closes before the withdrawal is announced, so a browser that hears of it can no
        // longer connect there.
        m_server.reset();
        // The network may have been destroyed before this service; the QPointer is null then.
        if (m_network)
            m_network->withdraw(advertisedName);
    }

    void updateAdvertisement(const QString &instanceName, const TxtMap &txt) override
    {
        if (!m_server)
            return;
        // Removes the old name first, as the new one may differ. The server keeps running, so the
        // port stays the same.
        m_network->withdraw(advertisedName);
        advertisedName = instanceName;
        m_network->advertise(FakeDnssdNetwork::result(instanceName, m_server->serverPort(), txt));
    }

    quint16 listenerPort() const override { return m_server ? m_server->serverPort() : 0; }

    // Lets a test play the responder's part.
    void reportBrowserState(DnssdState state, const QString &error = {}) { Q_EMIT browserStateChanged({state, error}); }
    // Only emits the signal; the server and the advertisement are left as they are.
    void reportListenerState(DnssdState state, const QString &error = {}) { Q_EMIT listenerStateChanged({state, error}); }

private:
    // Every service on the network is announced (again), as a responder
    // re-announces; a service gone since the last report is removed.
    void reportNetwork()
    {
        QSet<QString> now;
        for (const DnssdBrowseResult &result : m_network->results()) {
            now.insert(result.endpoint.serviceName);
            Q_EMIT browseResultChanged(result);
        }
        // If the last report held A and B and the network now holds B and C, then B and C were
        // announced above and A is removed here.
        for (const QString &name : std::as_const(m_reported)) {
            if (!now.contains(name))
                Q_EMIT browseResultRemoved(name);
        }
        m_reported = now;
    }

    QSet<QString> m_reported;
    QPointer<FakeDnssdNetwork> m_network;
    std::unique_ptr<QTcpServer> m_server;
};

} // namespace quillora::test
