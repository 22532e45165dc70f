#pragma once

#include "control/ControlProtocol.h"
#include "engine/TransferTypes.h"

#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>

namespace quillora {

class ControlVerification;
class SendJob;
class TransferManager;

// What only an instance with a panel (the desktop app) does for a client;
// a headless instance has none of it.
struct PanelActions
{
    std::function<void()> show;
    // Sends the files to the device the user picks (directly when one is
    // connected).
    std::function<void(const QStringList &files)> sendAskingForDevice;
};

// One client of the control socket: reads its request (one line, size
// capped, within a time limit), runs a SendJob for it (or dials an address,
// lists or forgets remembered devices, tells its listening port, lists or
// answers waiting offers, runs one check of a verification code with the
// client's replies, or hands over to the panel), writes the events and
// the result, then closes. Deletes itself when done. A client
// that goes away does not stop transfers already offered.
class ControlSession : public QObject
{
    Q_OBJECT

public:
    ControlSession(QLocalSocket *socket, TransferManager &manager, std::chrono::milliseconds peersUnchangedFor,
                   PanelActions panel = {}, QObject *parent = nullptr);

private:
    void readRequest();
    void startJob(const ControlProtocol::SendRequest &request);
    void startDial(const ControlProtocol::ConnectRequest &request);
    void answerDevices(const ControlProtocol::DevicesRequest &request);
    void listOffers();
    void writeListing();
    void answerOffers(const ControlProtocol::AnswerOffersRequest &request);
    void startVerification(const ControlProtocol::VerifyRequest &request);
    void answerIdentity(const ControlProtocol::IdentityRequest &request);
    // The client's lines while its check runs: its replies.
    void readVerificationReplies();
    void showPanel();
    // True when the panel took the request's files.
    bool handOverToPanel(const ControlProtocol::SendRequest &request);
    void write(const QByteArray &line);
    void finishWith(const SendOutcome &outcome);
    void close();

    QPointer<QLocalSocket> m_socket;
    QPointer<TransferManager> m_manager;
    std::chrono::milliseconds m_peersUnchangedFor;
    PanelActions m_panel;
    LineBuffer m_buffer{ControlProtocol::maxLineBytes};
    QTimer m_requestTimeout;
    SendJob *m_job = nullptr;
    ControlVerification *m_verification = nullptr;
    QList<IncomingFileOffer> m_listing; // offers still to list, from m_listed on
    qsizetype m_listed = 0;
    bool m_closing = false;
};

} // namespace quillora
