#pragma once

#include "control/ControlProtocol.h"

#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace quillora {

class SendJob;
class TransferManager;

// One client of the control socket: reads its request (one line, size
// capped, within a time limit), runs a SendJob for it (or dials an address,
// or lists or forgets remembered devices), writes the events and the
// result, then closes. Deletes itself when done. A client
// that goes away does not stop transfers already offered.
class ControlSession : public QObject
{
    Q_OBJECT

public:
    ControlSession(QLocalSocket *socket, TransferManager &manager, std::chrono::milliseconds peersUnchangedFor,
                   QObject *parent = nullptr);

private:
    void readRequest();
    void startJob(const ControlProtocol::SendRequest &request);
    void startDial(const ControlProtocol::ConnectRequest &request);
    void answerDevices(const ControlProtocol::DevicesRequest &request);
    void write(const QByteArray &line);
    void finishWith(const SendOutcome &outcome);
    void close();

    QPointer<QLocalSocket> m_socket;
    QPointer<TransferManager> m_manager;
    std::chrono::milliseconds m_peersUnchangedFor;
    LineBuffer m_buffer{ControlProtocol::maxLineBytes};
    QTimer m_requestTimeout;
    SendJob *m_job = nullptr;
    bool m_closing = false;
};

} // namespace quillora
