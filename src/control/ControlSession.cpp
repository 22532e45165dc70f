#include "control/ControlSession.h"

#include "control/SendJob.h"
#include "engine/TransferManager.h"

namespace quillora {
namespace {

// A client must say what it wants promptly; a silent one is dropped.
constexpr std::chrono::seconds requestLimit{10};
// A client that stops reading is dropped rather than buffered for.
constexpr qint64 maxUnsentBytes = 8 * 1024 * 1024;

} // namespace

ControlSession::ControlSession(QLocalSocket *socket, TransferManager &manager,
                               std::chrono::milliseconds peersUnchangedFor, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_manager(&manager)
    , m_peersUnchangedFor(peersUnchangedFor)
{
    socket->setParent(this);
    connect(socket, &QLocalSocket::readyRead, this, &ControlSession::readRequest);
    connect(socket, &QLocalSocket::disconnected, this, &ControlSession::close);
    m_requestTimeout.setSingleShot(true);
    connect(&m_requestTimeout, &QTimer::timeout, this, [this] {
        finishWith({SendOutcome::badRequest, {QStringLiteral("no request within %1 s").arg(requestLimit.count())}});
    });
    m_requestTimeout.start(requestLimit);
    readRequest();
}

void ControlSession::readRequest()
{
    if (!m_socket || m_job || m_closing)
        return;
    if (!m_buffer.append(m_socket->readAll())) {
        finishWith({SendOutcome::badRequest, {QStringLiteral("request too long")}});
        return;
    }
    const auto line = m_buffer.takeLine();
    if (!line)
        return;
    m_requestTimeout.stop();
    QString error;
    const auto request = ControlProtocol::decodeRequest(*line, &error);
    if (!request) {
        finishWith({SendOutcome::badRequest, {error}});
        return;
    }
    startJob(*request);
}

void ControlSession::startJob(const ControlProtocol::SendRequest &request)
{
    if (!m_manager) {
        finishWith({SendOutcome::failed, {QStringLiteral("the transfer service stopped")}});
        return;
    }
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

void ControlSession::write(const QByteArray &line)
{
    if (!m_socket || m_closing)
        return;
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
    write(ControlProtocol::encodeResult(outcome));
    m_closing = true;
    QTimer::singleShot(requestLimit, this, &ControlSession::close);
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState) {
        // Close once the result is out; disconnected() then ends the session.
        m_socket->disconnectFromServer();
        if (m_socket->state() == QLocalSocket::UnconnectedState)
            deleteLater();
    } else {
        deleteLater();
    }
}

void ControlSession::close()
{
    if (m_closing && !m_socket)
        return;
    m_closing = true;
    if (m_socket)
        m_socket->abort();
    deleteLater();
}

} // namespace quillora
