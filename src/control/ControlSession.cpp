/*
 * Serves one client from request line to result line. Incoming bytes gather in a line buffer, the
 * first full line is decoded and dispatched by type, and the chosen handler writes event lines and
 * ends in finishWith(), at once or when an engine signal arrives. Only a verification reads
 * further lines, as replies to the running check. Output goes through write(), which falls silent
 * once m_closing is set, so nothing can follow the result. The session owns its socket, job and
 * verification, and ends by deleting itself.
 */
#include "control/ControlSession.h"

#include "strings/LocalizedStrings.h"

#include "control/ControlVerification.h"
#include "control/SendJob.h"
#include "engine/TransferManager.h"
#include "security/DeviceKey.h"

#include <QDir>

namespace quillora {
namespace {

// A client must say what it wants promptly; a silent one is dropped.
constexpr std::chrono::seconds requestLimit{10};
// A client that stops reading is dropped rather than buffered for.
constexpr qint64 maxUnsentBytes = qint64{8} * 1024 * 1024;
// A long listing is written a part at a time, as the client reads.
constexpr qint64 listingChunkBytes = qint64{256} * 1024;

} // namespace

ControlSession::ControlSession(QLocalSocket *socket, TransferManager &manager,
                               std::chrono::milliseconds peersUnchangedFor, PanelActions panel, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_manager(&manager)
    , m_peersUnchangedFor(peersUnchangedFor)
    , m_panel(std::move(panel))
{
    // Owning the socket ties its life to the session; otherwise it would stay a child of the
    // QLocalServer that accepted it.
    socket->setParent(this);
    connect(socket, &QLocalSocket::readyRead, this, &ControlSession::readRequest);
    connect(socket, &QLocalSocket::disconnected, this, &ControlSession::close);
    m_requestTimeout.setSingleShot(true);
    connect(&m_requestTimeout, &QTimer::timeout, this, [this] {
        finishWith({SendOutcome::badRequest, {localizedFormat(QStringLiteral("control_no_request_format"), QString::number(requestLimit.count()))}});
    });
    m_requestTimeout.start(requestLimit);
    // Bytes that came before readyRead was connected raise no new signal, so the buffer is read
    // once by hand.
    readRequest();
}

void ControlSession::readRequest()
{
    // Data that arrives while a job runs or after the result is left unread.
    if (!m_socket || m_job || m_closing)
        return;
    if (m_verification) {
        readVerificationReplies();
        return;
    }
    // append() fails when the input outgrows the limit given to m_buffer, which keeps a client
    // that never ends its line from filling memory.
    if (!m_buffer.append(m_socket->readAll())) {
        finishWith({SendOutcome::badRequest, {localized(QStringLiteral("control_request_too_long"))}});
        return;
    }
    // Without a full line the session waits for more data. The timer is not restarted: a client
    // that sends half a line after 9 seconds has 1 second left for the rest.
    const auto line = m_buffer.takeLine();
    if (!line)
        return;
    m_requestTimeout.stop();
    QString error;
    const auto request = ControlProtocol::decodeAnyRequest(*line, &error);
    if (!request) {
        finishWith({SendOutcome::badRequest, {error}});
        return;
    }
    // m_manager turns null when the engine is destroyed. The handlers below use it without asking
    // again, so this test has to come before the dispatch.
    if (!m_manager) {
        finishWith({SendOutcome::failed, {localized(QStringLiteral("control_service_stopped"))}});
        return;
    }
    if (const auto *send = std::get_if<ControlProtocol::SendRequest>(&*request)) {
        if (!handOverToPanel(*send))
            startJob(*send);
    } else if (const auto *dial = std::get_if<ControlProtocol::ConnectRequest>(&*request)) {
        startDial(*dial);
    } else if (const auto *devices = std::get_if<ControlProtocol::DevicesRequest>(&*request)) {
        answerDevices(*devices);
    } else if (std::holds_alternative<ControlProtocol::OffersRequest>(*request)) {
        listOffers();
    } else if (const auto *answer = std::get_if<ControlProtocol::AnswerOffersRequest>(&*request)) {
        answerOffers(*answer);
    } else if (const auto *verify = std::get_if<ControlProtocol::VerifyRequest>(&*request)) {
        startVerification(*verify);
    } else if (const auto *identity = std::get_if<ControlProtocol::IdentityRequest>(&*request)) {
        answerIdentity(*identity);
    } else if (std::holds_alternative<ControlProtocol::VerifyReplyRequest>(*request)) {
        // A reply makes sense only after a verify request, and those replies are read by
        // readVerificationReplies(), so one that comes first has no check to go to.
        finishWith({SendOutcome::badRequest, {localized(QStringLiteral("control_verify_reply_out_of_place"))}});
    } else if (std::holds_alternative<ControlProtocol::StatusRequest>(*request)) {
        write(ControlProtocol::encodeStatus(m_manager->listeningPort()));
        finishWith({SendOutcome::succeeded, {}});
    } else {
        // The last branch takes whatever type is left, so a new request type needs its own branch
        // above or it would open the panel.
        showPanel();
    }
}

void ControlSession::showPanel()
{
    if (!m_panel.show) {
        finishWith({SendOutcome::failed, {localized(QStringLiteral("control_no_panel"))}});
        return;
    }
    m_panel.show();
    finishWith({SendOutcome::succeeded, {}});
}

// Returns false without writing anything, so that readRequest() can start an ordinary job instead.
// For example, files with chooseDevice set but also a named device in `to` go to startJob(), as
// does every send when the instance has no panel.
bool ControlSession::handOverToPanel(const ControlProtocol::SendRequest &request)
{
    // A text or a named device needs no choice: those are sent as asked.
    if (!request.chooseDevice || !m_panel.sendAskingForDevice || request.files.isEmpty() || request.text
        || request.to)
        return false;
    m_panel.sendAskingForDevice(request.files);
    // The panel follows the transfers from here; the client is done.
    finishWith({SendOutcome::succeeded, {}});
    return true;
}

// The job receives how long the devices had been unchanged when the client connected. Its signals
// are connected before start(), so an outcome reported during that call still reaches
// finishWith(). Once m_job is set, readRequest() ignores further input.
void ControlSession::startJob(const ControlProtocol::SendRequest &request)
{
    SendJob::Options options;
    options.alreadyQuietFor = m_peersUnchangedFor;
    m_job = new SendJob(*m_manager, request, options, this);
    connect(m_job, &SendJob::transferChanged, this,
            [this](const TransferUpdate &update) { write(ControlProtocol::encodeTransfer(update)); });
    connect(m_job, &SendJob::textFinished, this,
            [this](const QString &peerName, const QString &error) { write(ControlProtocol::encodeText(peerName, error)); });
    connect(m_job, &SendJob::finished, this, &ControlSession::finishWith);
    m_job->start();
}

void ControlSession::startDial(const ControlProtocol::ConnectRequest &request)
{
    // The engine bounds the attempt (resolution, connection and hello) and
    // reports it exactly once; a client that leaves meanwhile ends nothing.
    auto attempt = std::make_shared<QString>();
    // addressDialFinished is raised for every dial of the engine, so the handler compares ids. The
    // id exists only once connectToAddress() returns, after the connection is made, hence the
    // shared string that is filled in last and read when the signal comes.
    connect(m_manager, &TransferManager::addressDialFinished, this,
            [this, attempt](const QString &attemptId, const QString &peerId, const QString &error) {
                if (attemptId != *attempt)
                    return;
                if (!error.isEmpty()) {
                    finishWith({SendOutcome::failed, {error}});
                    return;
                }
                // A device without a remembered entry is reported with its id in place of a name.
                const KnownDevice *device = m_manager ? m_manager->knownDevices().find(peerId) : nullptr;
                write(ControlProtocol::encodePeer(peerId, device ? device->name : peerId));
                finishWith({SendOutcome::succeeded, {}});
            });
    *attempt = m_manager->connectToAddress(request.host, request.port);
}

void ControlSession::answerDevices(const ControlProtocol::DevicesRequest &request)
{
    // A forget request is answered by its result alone; the list is written only when nothing is
    // to be forgotten.
    if (request.forget) {
        if (m_manager->forgetKnownDevice(*request.forget))
            finishWith({SendOutcome::succeeded, {}});
        else
            finishWith({SendOutcome::failed, {localizedFormat(QStringLiteral("cli_no_remembered_device_format"), *request.forget)}});
        return;
    }
    for (const KnownDevice &device : m_manager->knownDevices().devices())
        write(ControlProtocol::encodeDevice(device));
    finishWith({SendOutcome::succeeded, {}});
}

void ControlSession::listOffers()
{
    // Thousands of offers may wait: they go out as the client reads them,
    // so the session never holds more than a little unsent.
    m_listing = m_manager->incomingFileOffers();
    connect(m_socket, &QLocalSocket::bytesWritten, this, &ControlSession::writeListing);
    writeListing();
}

void ControlSession::writeListing()
{
    if (!m_socket || m_closing)
        return;
    // Writes until 256 KiB are unsent, then returns; bytesWritten calls back here and m_listed
    // tells where to go on. With an empty list the loop is skipped and the result follows at once.
    while (m_listed < m_listing.size() && m_socket->bytesToWrite() < listingChunkBytes) {
        const IncomingFileOffer &offer = m_listing.at(m_listed++);
        write(ControlProtocol::encodeOffer({offer.id, offer.batchId, offer.name, offer.size, offer.mimeType,
                                            offer.peerName}));
    }
    if (m_listed < m_listing.size())
        return;
    m_listing.clear();
    finishWith({SendOutcome::succeeded, {}});
}

void ControlSession::answerOffers(const ControlProtocol::AnswerOffersRequest &request)
{
    // Each id names a batch (every offer of one drop) or one offer.
    QStringList unknown;
    // An unknown id does not stop the others: with three ids of which the second is unknown, the
    // first and third are still answered, and the result is failed with one message. An id is
    // tried as a batch first, so one that matches both answers the whole batch.
    for (const QString &id : request.ids) {
        if (!m_manager->offerBatch(id).isEmpty()) {
            if (request.accept)
                m_manager->acceptOfferBatch(id);
            else
                m_manager->rejectOfferBatch(id);
        } else if (const IncomingFileOffer *offer = m_manager->findOffer(id)) {
            if (request.accept)
                m_manager->acceptOffer(*offer);
            else
                m_manager->rejectOffer(*offer);
        } else {
            unknown.append(localizedFormat(QStringLiteral("control_no_offer_format"), id));
        }
    }
    finishWith({unknown.isEmpty() ? SendOutcome::succeeded : SendOutcome::failed, unknown});
}

void ControlSession::startVerification(const ControlProtocol::VerifyRequest &request)
{
    // One check per client: its later lines are the replies to it.
    m_verification = new ControlVerification(*m_manager, request, this);
    // Connected before start(), which can already report a step or the final result when a
    // matching check is waiting.
    connect(m_verification, &ControlVerification::changed, this,
            [this](const ControlProtocol::VerificationUpdate &update) {
                write(ControlProtocol::encodeVerification(update));
            });
    connect(m_verification, &ControlVerification::finished, this, &ControlSession::finishWith);
    m_verification->start();
    // Lines that came with the request already sit in m_buffer and would raise no further
    // readyRead. If start() has finished the check, m_closing makes this call return.
    readVerificationReplies(); // sent along with the request
}

void ControlSession::answerIdentity(const ControlProtocol::IdentityRequest &request)
{
    // The running engine holds the key: replacing it here closes its
    // encrypted links, which then show the new key.
    QString error;
    // Without reset this request only reads, and resetIdentity() is not called.
    if (request.reset && !m_manager->resetIdentity(&error)) {
        finishWith({SendOutcome::failed, {error}});
        return;
    }
    const QString keyFile = QDir(m_manager->config().identityFolderPath()).filePath(DeviceKey::fileName);
    // The identity line goes out even when the fingerprint is empty, so the client learns the key
    // file's path along with the error.
    write(ControlProtocol::encodeIdentity({m_manager->localFingerprint(), keyFile}));
    if (m_manager->localFingerprint().isEmpty())
        finishWith({SendOutcome::failed, {m_manager->identityError()}});
    else
        finishWith({SendOutcome::succeeded, {}});
}

void ControlSession::readVerificationReplies()
{
    if (!m_socket || m_closing)
        return;
    if (!m_buffer.append(m_socket->readAll())) {
        finishWith({SendOutcome::badRequest, {localized(QStringLiteral("control_request_too_long"))}});
        return;
    }
    // One read can hold several replies, so lines are taken until none is complete. The condition
    // is tested each time because a reply such as an early cancel can finish the session from
    // within the loop.
    while (!m_closing) {
        const auto line = m_buffer.takeLine();
        if (!line)
            return;
        QString error;
        const auto request = ControlProtocol::decodeAnyRequest(*line, &error);
        const auto *reply = request ? std::get_if<ControlProtocol::VerifyReplyRequest>(&*request) : nullptr;
        // Two cases meet here: a line that does not decode carries its own error, while a valid
        // request of another type leaves error empty and gets the out-of-place text.
        if (!reply) {
            finishWith({SendOutcome::badRequest,
                        {error.isEmpty() ? localized(QStringLiteral("control_verify_reply_out_of_place")) : error}});
            return;
        }
        // A refused reply ends the whole session. Deleting the session destroys m_verification,
        // whose destructor cancels a check that is still running.
        if (const QString refused = m_verification->reply(*reply); !refused.isEmpty()) {
            finishWith({SendOutcome::badRequest, {refused}});
            return;
        }
    }
}

void ControlSession::write(const QByteArray &line)
{
    if (!m_socket || m_closing)
        return;
    // The limit is tested before the line is added, so the backlog may pass 8 MiB by one line; the
    // next write then drops the client.
    if (m_socket->bytesToWrite() > maxUnsentBytes) {
        close();
        return;
    }
    m_socket->write(line);
}

void ControlSession::finishWith(const SendOutcome &outcome)
{
    if (m_closing)
        return;
    // The result has to be written before m_closing is set, because write() discards everything
    // after that.
    write(ControlProtocol::encodeResult(outcome));
    m_closing = true;
    // A client that never reads its result would keep the socket open, so close() cuts it off
    // after the same 10 seconds.
    QTimer::singleShot(requestLimit, this, &ControlSession::close);
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState) {
        // Close once the result is out; disconnected() then ends the session.
        m_socket->disconnectFromServer();
        // With nothing left to send, the disconnect can complete within the call. Asking for
        // deletion more than once is harmless, as Qt deletes the object a single time.
        if (m_socket->state() == QLocalSocket::UnconnectedState)
            deleteLater();
    } else {
        deleteLater();
    }
}

void ControlSession::close()
{
    // Reached from the disconnected signal, the final timer and an overfull write(), possibly more
    // than once. Unlike finishWith(), it aborts, so unsent data is lost and no result is written.
    if (m_closing && !m_socket)
        return;
    m_closing = true;
    if (m_socket)
        m_socket->abort();
    deleteLater();
}

} // namespace quillora
