#pragma once

#include "protocol/dnssd/NetworkInterfaces.h"

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace quillora {

// Accepts TCP connections on one port: on every address when no interfaces
// are given, else only on the addresses of those interfaces (one server per
// address), so a restricted instance is not reachable from elsewhere.
class TcpListener : public QObject
{
    Q_OBJECT

public:
    explicit TcpListener(QObject *parent = nullptr);
    ~TcpListener() override;

    // port 0 picks a free port. False with an error text on failure.
    bool listen(const QList<LocalInterface> &interfaces, quint16 port, QString *error);
    void close();
    quint16 port() const { return m_port; }

signals:
    // A connected socket without parent; the receiver owns it.
    void newConnection(QTcpSocket *socket);

private:
    bool listenOnce(const QList<QHostAddress> &addresses, quint16 port, QString *error);
    void takePending(QTcpServer *server);

    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    quint16 m_port = 0;
};

} // namespace quillora
