#pragma once

#include "protocol/dnssd/NetworkInterfaces.h"

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <memory>
#include <vector>

namespace quillora {

// Accepts TCP connections on one port: on every address when no interfaces
// are given, else only on the addresses of those interfaces (one server per
// address), so a restricted instance is not reachable from elsewhere.
class TCPListener : public QObject
{
    Q_OBJECT

public:
    explicit TCPListener(QObject *parent = nullptr);
    ~TCPListener() override;

    // port 0 picks a free port. False with an error text on failure.
    bool listen(const QList<LocalInterface> &interfaces, quint16 port, QString *error);
    void close();
    quint16 port() const { return m_port; }

    // Pauses after an accept error (a full descriptor table), the first and
    // the longest; the pause doubles while errors go on.
    static constexpr std::chrono::milliseconds minAcceptPause{100};
    static constexpr std::chrono::milliseconds maxAcceptPause{1000};

Q_SIGNALS:
    // A connected socket without parent; the receiver owns it.
    void newConnection(QTcpSocket *socket);

private:
    bool listenOnce(const QList<QHostAddress> &addresses, quint16 port, QString *error);
    void takePending(QTcpServer *server);
    void pauseAfterAcceptError(QTcpServer *server);

    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    quint16 m_port = 0;
    std::chrono::milliseconds m_acceptPause = minAcceptPause;
};

} // namespace quillora
