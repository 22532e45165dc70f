#include "protocol/dnssd/TCPListener.h"

#include "strings/LocalizedStrings.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace quillora {

namespace {
// A port picked on the first address can be taken on another one; a few
// fresh picks make that go away.
constexpr int maxPortAttempts = 5;
}

TCPListener::TCPListener(QObject *parent)
    : QObject(parent)
{
}

TCPListener::~TCPListener() = default;

bool TCPListener::listen(const QList<LocalInterface> &interfaces, quint16 port, QString *error)
{
    QList<QHostAddress> addresses;
    for (const LocalInterface &interface : interfaces)
        addresses.append(interface.addresses);
    if (addresses.isEmpty() && !interfaces.isEmpty()) {
        *error = localized(QStringLiteral("dnssd_interfaces_without_address"));
        return false;
    }
    if (addresses.isEmpty())
        addresses.append(QHostAddress(QHostAddress::Any));

    const int attempts = port == 0 && addresses.size() > 1 ? maxPortAttempts : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (listenOnce(addresses, port, error))
            return true;
        close();
    }
    return false;
}

bool TCPListener::listenOnce(const QList<QHostAddress> &addresses, quint16 port, QString *error)
{
    quint16 chosen = port;
    for (const QHostAddress &address : addresses) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(address, chosen)) {
            // A fresh IPv6 address is unusable until duplicate address
            // detection is done; the interface's other addresses still serve.
            if (server->serverError() == QAbstractSocket::SocketAddressNotAvailableError && addresses.size() > 1)
                continue;
            // host:port, with an IPv6 address in brackets
            const QString endpoint = (address.protocol() == QAbstractSocket::IPv6Protocol
                                          ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                                          : address.toString())
                                     + QLatin1Char(':') + QString::number(chosen);
            const QString reason = server->errorString();
            *error = localizedFormat(QStringLiteral("dnssd_listen_failed_format"), endpoint, reason);
            return false;
        }
        chosen = server->serverPort();
        QTcpServer *raw = server.get();
        connect(raw, &QTcpServer::newConnection, this, [this, raw] { takePending(raw); });
        connect(raw, &QTcpServer::acceptError, this, [this, raw] { pauseAfterAcceptError(raw); });
        m_servers.push_back(std::move(server));
    }
    if (m_servers.empty()) {
        *error = localized(QStringLiteral("dnssd_no_listenable_address"));
        return false;
    }
    m_port = chosen;
    return true;
}

void TCPListener::close()
{
    m_servers.clear();
    m_port = 0;
}

void TCPListener::takePending(QTcpServer *server)
{
    m_acceptPause = minAcceptPause;
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        socket->setParent(nullptr);
        Q_EMIT newConnection(socket);
    }
}

// Qt stops accepting after an error such as a full descriptor table
// (EMFILE, ENFILE) and never starts again by itself; retrying at once would
// only spin. Accepting resumes after a pause, so connections that wait in
// the backlog are taken once descriptors are free again.
void TCPListener::pauseAfterAcceptError(QTcpServer *server)
{
    server->pauseAccepting();
    QTimer::singleShot(m_acceptPause, server, [server] { server->resumeAccepting(); });
    m_acceptPause = std::min(m_acceptPause * 2, maxAcceptPause);
}

} // namespace quillora
