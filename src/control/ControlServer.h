#pragma once

#include "control/ControlSession.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QObject>
#include <QSet>
#include <QString>

namespace quillora {

class TransferManager;

// The local control socket of a running instance (`quillora serve` or the
// desktop app): lets `quillora send` hand its work to this engine instead of
// starting a second one, and a later start of the desktop app opens this
// one's panel. Only processes of the same user get in (0600 socket
// in the user's runtime directory, checked peer credentials). Each accepted
// connection is a ControlSession that runs one send and then closes.
class ControlServer : public QObject
{
    Q_OBJECT

public:
    explicit ControlServer(TransferManager &manager, QObject *parent = nullptr);
    ~ControlServer() override;

    // Starts listening at path (default: defaultControlSocketPath()). Fails,
    // with *error set, when another instance already answers there or the
    // path cannot be used; a stale socket of this user is replaced.
    bool listen(QString *error, const QString &path = {});
    QString socketPath() const;
    bool isListening() const { return m_server.isListening(); }
    // The desktop app's panel, for "show-panel" and for sends that let the
    // user choose the device.
    void setPanelActions(PanelActions panel) { m_panel = std::move(panel); }

private:
    void acceptConnections();
    void notePeerChange();

    TransferManager &m_manager;
    QLocalServer m_server;
    QString m_path;
    PanelActions m_panel;
    // When the set of connected devices last changed, so a send need not
    // wait for devices when the instance has been settled for a while.
    QElapsedTimer m_peersUnchanged;
    QSet<QString> m_readyPeerIds;
};

} // namespace quillora
