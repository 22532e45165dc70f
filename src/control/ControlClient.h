#pragma once

#include "control/ControlProtocol.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <memory>
#include <optional>

namespace quillora {

// The `send` side of the control socket: hands one request to a running
// instance and reports what that instance says about it. A plain Unix
// socket with notifiers, so a client needs nothing beyond Qt Core: `send`
// starts faster without the network library.
class ControlClient : public QObject
{
    Q_OBJECT

public:
    explicit ControlClient(QObject *parent = nullptr);
    ~ControlClient() override;
    ControlClient(const ControlClient &) = delete;
    ControlClient &operator=(const ControlClient &) = delete;

    // Connects (bounded wait) to the instance at path, if a socket of this
    // user is there and its server runs as this user. False: none running.
    bool connectToInstance(const QString &path);
    void send(const ControlProtocol::SendRequest &request);
    void send(const ControlProtocol::ConnectRequest &request);
    void send(const ControlProtocol::DevicesRequest &request);
    void send(const ControlProtocol::ShowPanelRequest &request);
    void send(const ControlProtocol::OffersRequest &request);
    void send(const ControlProtocol::AnswerOffersRequest &request);
    // A check is interactive: replies follow on the same connection.
    void send(const ControlProtocol::VerifyRequest &request);
    void send(const ControlProtocol::VerifyReplyRequest &request);
    void send(const ControlProtocol::IdentityRequest &request);
    void send(const ControlProtocol::StatusRequest &request);

    // Asks the instance at path to show its panel and waits, at most limit,
    // for its answer: nothing when no instance runs there, else its outcome
    // (failed for one without a panel, or one that did not answer in time).
    static std::optional<SendOutcome> askToShowPanel(const QString &path, std::chrono::milliseconds limit);

Q_SIGNALS:
    void transferChanged(const quillora::TransferUpdate &update);
    void textFinished(const QString &peerName, const QString &error);
    // After a connect request: the device that answered.
    void peerConnected(const QString &peerId, const QString &peerName);
    // After a devices request: one remembered device.
    void deviceListed(const quillora::KnownDevice &device);
    // After an offers request: one offer waiting for an answer.
    void offerListed(const quillora::ControlProtocol::OfferListing &offer);
    // After a verify request: each step of the check.
    void verificationChanged(const quillora::ControlProtocol::VerificationUpdate &update);
    // After an identity request: this device's identity.
    void identityListed(const quillora::ControlProtocol::IdentityListing &identity);
    // After a status request: the port the instance listens on (0: none).
    void statusListed(quint16 listeningPort);
    // Exactly once: the instance's result, or a failure when it went away
    // or spoke nonsense.
    void finished(const quillora::SendOutcome &outcome);

private:
    void sendBytes(const QByteArray &bytes);
    void writePending();
    void readEvents();
    // Reads what the socket holds; false once the instance closed it.
    bool readAvailable();
    void handleLines();
    void handleDisconnected();
    void finish(const SendOutcome &outcome);
    void closeSocket();

    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    QByteArray m_unwritten;
    LineBuffer m_buffer{ControlProtocol::maxLineBytes};
    bool m_finished = false;
};

} // namespace quillora
