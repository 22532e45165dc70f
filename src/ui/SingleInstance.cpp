/*
 * Lets a later start hand over to the instance already running, by one line each way on a local
 * socket. Ask first and call listen() only when nobody answered, since listen() removes a socket
 * file that stands in its way. Once listening, each connection goes to serve(), which handles one
 * line and closes.
 */
#include "ui/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace quillora {
namespace {

// The newline belongs to both texts: readLine() keeps it, and the comparisons are exact.
const QByteArray request = "show-panel\n";
const QByteArray answer = "ok\n";
constexpr qint64 maxLine = 64;

} // namespace

SingleInstance::SingleInstance(QString socketName, QObject *parent)
    : QObject(parent)
    , m_socketName(std::move(socketName))
{
    // Has to be set before listen(), which creates the socket with these access rights.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

QString SingleInstance::defaultSocketName()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QStringLiteral("/quillora-desktop");
    return QDir::tempPath() + QStringLiteral("/quillora-desktop-%1").arg(getuid());
}

// The timeout holds for each wait, not for the whole exchange: with 2000 ms, connecting, writing
// and reading may take up to two seconds each.
bool SingleInstance::askRunningInstanceToShowPanel(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine(maxLine) == answer;
}

bool SingleInstance::listen()
{
    if (m_server.listen(m_socketName))
        return true;
    // A socket file left by an instance that crashed: nobody answered on it.
    QLocalServer::removeServer(m_socketName);
    return m_server.listen(m_socketName);
}

void SingleInstance::serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // Part of a line is left in the buffer until more arrives; over 64 bytes without a newline
        // end the connection.
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > maxLine)
                socket->abort(); // not our client
            return;
        }
        const QByteArray line = socket->readLine(maxLine);
        if (line == request) {
            socket->write(answer);
            // Sends the answer before the signal's handlers run, so the other process need not
            // wait for the panel to open.
            socket->flush();
            Q_EMIT showPanelRequested();
        }
        socket->disconnectFromServer();
    });
}

} // namespace quillora
