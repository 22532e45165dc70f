#pragma once

#include "protocol/dnssd/AvahiStack.h"
#include "protocol/dnssd/TCPListener.h"

#include <QTimer>

namespace quillora {

// One advertised TCP service on a stack: the TCP server, the advertisement
// under exactly the requested name, and the state both add up to. Whenever
// the advertisement is not established (the responder re-registers, the name
// collides, Avahi fails or takes too long) the status says so (Waiting, with
// the reason) and the service is advertised anew, with growing pauses.
class ListenerSession : public QObject
{
    Q_OBJECT

public:
    // interfaces: where to advertise; restricted: listen only there too.
    // port: the fixed port, or 0 for preferredPort when it is free (0: any).
    ListenerSession(AvahiStack &stack, QList<LocalInterface> interfaces, bool restricted, quint16 port,
                    quint16 preferredPort = 0, QObject *parent = nullptr);

    void start(const QString &instanceName, const TxtMap &txt);
    void cancel();
    // Advertises under another name and TXT record, on the same port.
    void updateAdvertisement(const QString &instanceName, const TxtMap &txt);
    // The interfaces or their addresses changed: listen and advertise anew
    // where needed. None left: wait, with whyNone as the reason.
    void updateInterfaces(const QList<LocalInterface> &interfaces, const QString &whyNone);
    bool isActive() const { return m_active; }
    quint16 port() const { return m_tcp.port(); }

Q_SIGNALS:
    void statusChanged(const quillora::DnssdStatus &status);
    void incomingConnection(QTcpSocket *socket);

private:
    void followStack();
    void advertiseOrWait();
    void createPublisher();
    void dropPublisher();
    // The advertisement is lost for the given reason: wait, then advertise anew.
    void readvertiseLater(const QString &reason);
    void fail(const QString &error);
    // Listens on the fixed port, else on the preferred one, else on any.
    bool listen(QString *error);
    void setStatus(DnssdState state, const QString &error = {});

    AvahiStack &m_stack;
    QList<LocalInterface> m_interfaces;
    QString m_whyNoInterfaces;
    bool m_restricted;
    quint16 m_fixedPort;
    quint16 m_preferredPort;
    bool m_active = false;
    PublishRequest m_request;
    TCPListener m_tcp;
    std::unique_ptr<ServicePublisherBackend> m_publisher;
    quint64 m_publisherGeneration = 0;
    QTimer m_retry;          // the next attempt after a lost advertisement
    QTimer m_establishLimit; // an advertisement not established by then is made anew
    int m_retryMs = 0;
    DnssdStatus m_status{DnssdState::Cancelled, {}};
};

} // namespace quillora
