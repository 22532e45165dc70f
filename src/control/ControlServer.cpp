/*
 * Accepts local-socket clients and wraps each one that runs as the same user in a ControlSession.
 * listen() claims the path, newConnection then drives acceptConnections(), and each session gets
 * the engine, the panel actions and the time since the set of ready devices last changed.
 * notePeerChange() keeps that clock from the engine's signals.
 */
#include "control/ControlServer.h"

#include "strings/LocalizedStrings.h"

#include "control/ControlSession.h"
#include "control/ControlSocketPath.h"
#include "control/PeerSelection.h"
#include "engine/TransferManager.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

namespace quillora {

ControlServer::ControlServer(TransferManager &manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
    m_peersUnchanged.start();
    // Set before listen(), because the option takes effect when the socket file is created.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &ControlServer::acceptConnections);
    connect(&manager, &TransferManager::nearbyPeersChanged, this, &ControlServer::notePeerChange);
    connect(&manager, &TransferManager::connectedPeerNamesChanged, this, &ControlServer::notePeerChange);
}

ControlServer::~ControlServer()
{
    // QLocalServer removes its socket file when it closes.
    m_server.close();
}

bool ControlServer::listen(QString *error, const QString &path)
{
    m_path = path.isEmpty() ? defaultControlSocketPath() : path;
    if (m_path.isEmpty()) {
        *error = localized(QStringLiteral("control_no_runtime_dir"));
        return false;
    }
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too;
    // isOwnSocketFile() then refuses links, since lstat() sees the link itself.
    if (QFile::exists(m_path) || QFileInfo(m_path).isSymLink()) {
        if (!isOwnSocketFile(m_path)) {
            *error = localizedFormat(QStringLiteral("control_socket_not_ours_format"), m_path);
            return false;
        }
        // A socket that answers belongs to a running instance; one that
        // does not was left behind by an instance that died.
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(1000)) {
            *error = localizedFormat(QStringLiteral("control_socket_taken_format"), m_path);
            return false;
        }
        QLocalServer::removeServer(m_path);
    }
    if (!m_server.listen(m_path)) {
        *error = m_server.errorString();
        return false;
    }
    return true;
}

QString ControlServer::socketPath() const
{
    return m_server.isListening() ? m_server.fullServerName() : QString();
}

void ControlServer::acceptConnections()
{
    // One signal may stand for several waiting clients, so the queue is drained.
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new ControlSession(socket, m_manager, std::chrono::milliseconds(m_peersUnchanged.elapsed()), m_panel, this);
    }
}

void ControlServer::notePeerChange()
{
    QSet<QString> ids;
    for (const PeerInfo &peer : readyPeers(m_manager.nearbyPeers(), m_manager.connectedPeerNames()))
        ids.insert(peer.id);
    // Ids are compared as a set: going from {A, B} to {B, A}, or a renamed device, leaves the
    // clock running, while {A, B} to {A} restarts it.
    if (ids != m_readyPeerIds) {
        m_readyPeerIds = ids;
        m_peersUnchanged.restart();
    }
}

} // namespace quillora
