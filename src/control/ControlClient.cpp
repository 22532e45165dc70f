/*
 * Talks to a running instance over its Unix socket, one JSON-free concern at a time: requests go
 * out as encoded bytes, replies come back as lines and leave as signals.
 */
#include "control/ControlClient.h"

#include "strings/LocalizedStrings.h"

#include "control/ControlSocketPath.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillora {

// Creates an idle client; until connectToInstance succeeds, a request passed to send() is dropped.
ControlClient::ControlClient(QObject *parent)
    : QObject(parent)
{
}

ControlClient::~ControlClient()
{
    // Closes the connection without emitting finished, so destroying a client early tells its
    // listeners nothing.
    closeSocket();
}

bool ControlClient::connectToInstance(const QString &path)
{
    // Besides a path that is empty or not this user's own socket, a client that already has a
    // connection is refused.
    if (path.isEmpty() || !isOwnSocketFile(path) || m_socket >= 0)
        return false;
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The name must leave a byte for the terminating zero, which the zeroed address supplies. On
    // Linux sun_path has 108 bytes, so 107 is the longest name that fits.
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Connecting waits only while the instance's backlog is full; the send
    // timeout bounds that wait.
    const timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int connected = -1;
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    // The order matters: the socket stays blocking during connect so that the send timeout
    // applies, the server's user is checked before a request is written, and only then does it
    // become non-blocking, which readAvailable() and writePending() rely on to stop instead of
    // hanging.
    if (connected != 0 || !peerIsSameUser(fd) || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    m_socket = fd;
    m_readable = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Read);
    connect(m_readable.get(), &QSocketNotifier::activated, this, &ControlClient::readEvents);
    m_writable = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Write);
    // Off until a write would block. A socket with room is writable nearly always, so the notifier
    // would otherwise fire on every turn of the event loop.
    m_writable->setEnabled(false);
    connect(m_writable.get(), &QSocketNotifier::activated, this, &ControlClient::writePending);
    return true;
}

// This overload and those below differ only in the request type, which selects the encoder. None
// waits for an answer; that arrives through the signals.
void ControlClient::send(const ControlProtocol::SendRequest &request)
{
    sendBytes(ControlProtocol::encodeRequest(request));
}

void ControlClient::send(const ControlProtocol::ConnectRequest &request)
{
    sendBytes(ControlProtocol::encodeRequest(request));
}

void ControlClient::send(const ControlProtocol::DevicesRequest &request)
{
    sendBytes(ControlProtocol::encodeRequest(request));
}

void ControlClient::send(const ControlProtocol::ShowPanelRequest &request)
{
    sendBytes(ControlProtocol::encodeRequest(request));
}

void ControlClient::send(const ControlProtocol::OffersRequest &request)
{
    sendBytes(ControlProtocol::encodeRequest(request));
}

void ControlClient::send(const ControlProtocol::AnswerOffersRequest &request)
{
    sendBytes(ControlProtocol::encodeRequest(request));
}

void ControlClient::send(const ControlProtocol::VerifyRequest &request)
{
    sendBytes(ControlProtocol::encodeRequest(request));
}

void ControlClient::send(const ControlProtocol::VerifyReplyRequest &request)
{
    sendBytes(ControlProtocol::encodeRequest(request));
}

void ControlClient::send(const ControlProtocol::IdentityRequest &request)
{
    sendBytes(ControlProtocol::encodeRequest(request));
}

void ControlClient::send(const ControlProtocol::StatusRequest &request)
{
    sendBytes(ControlProtocol::encodeRequest(request));
}

void ControlClient::sendBytes(const QByteArray &bytes)
{
    if (m_socket < 0)
        return;
    // Queued behind bytes still unwritten, so requests keep their order, then written at once as
    // far as the socket takes them.
    m_unwritten.append(bytes);
    writePending();
}

void ControlClient::writePending()
{
    while (m_socket >= 0 && !m_unwritten.isEmpty()) {
        // MSG_NOSIGNAL turns a vanished instance into an error return; otherwise SIGPIPE would by
        // default end the process.
        const ssize_t written = ::send(m_socket, m_unwritten.constData(), size_t(m_unwritten.size()), MSG_NOSIGNAL);
        if (written > 0) {
            // A write may take only part of the bytes; the remainder stays at the front for the
            // next round.
            m_unwritten.remove(0, qsizetype(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writable->setEnabled(true); // a long list of files: the rest when the instance has read
            return;
        }
        // The instance went away: reading finds the end, after the lines it
        // sent before, which still count.
        m_unwritten.clear();
        // Queued rather than called directly, so that finished can't be emitted from inside
        // send(). askToShowPanel() depends on this: a quit before its loop runs would be lost.
        QMetaObject::invokeMethod(this, &ControlClient::readEvents, Qt::QueuedConnection);
        break;
    }
    if (m_writable)
        m_writable->setEnabled(false);
}

// Blocks its caller in a local event loop, which goes on delivering the thread's other events
// meanwhile. It ends on the client's finished signal or the timer, whichever comes first; an
// outcome still unset then means the time ran out.
std::optional<SendOutcome> ControlClient::askToShowPanel(const QString &path, std::chrono::milliseconds limit)
{
    ControlClient client;
    if (!client.connectToInstance(path))
        return std::nullopt;
    std::optional<SendOutcome> outcome;
    QEventLoop loop;
    connect(&client, &ControlClient::finished, &loop, [&](const SendOutcome &result) {
        outcome = result;
        loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    client.send(ControlProtocol::ShowPanelRequest{});
    loop.exec();
    if (!outcome)
        return SendOutcome{SendOutcome::failed, {localized(QStringLiteral("control_instance_silent"))}};
    return outcome;
}

void ControlClient::readEvents()
{
    // The end of the connection is acted on only after the lines are handled, so a result sent
    // just before closing still counts. If it did, handleDisconnected() does nothing.
    const bool open = readAvailable();
    handleLines();
    if (!open)
        handleDisconnected();
}

bool ControlClient::readAvailable()
{
    char chunk[16384];
    while (m_socket >= 0 && !m_finished) {
        const ssize_t read = ::recv(m_socket, chunk, sizeof chunk, 0);
        if (read > 0) {
            if (!m_buffer.append(QByteArray(chunk, qsizetype(read))))
                return true; // handleLines() reports it
            continue;
        }
        if (read < 0 && errno == EINTR)
            continue;
        // Nothing more to read for now keeps the connection open; a return of 0, the orderly end,
        // or another error counts as closed.
        return read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

void ControlClient::handleLines()
{
    // A queued readEvents() can still arrive after the client has finished.
    if (m_finished)
        return;
    if (m_buffer.overflowed()) {
        finish({SendOutcome::failed, {localized(QStringLiteral("control_instance_overlong"))}});
        return;
    }
    while (const auto line = m_buffer.takeLine()) {
        QString error;
        const auto event = ControlProtocol::decodeEvent(*line, &error);
        // A line that can't be decoded ends the exchange; lines after it are not looked at.
        if (!event) {
            finish({SendOutcome::failed, {localizedFormat(QStringLiteral("control_instance_bad_message_format"), error)}});
            return;
        }
        switch (event->kind) {
        case ControlProtocol::Event::Kind::transfer:
            Q_EMIT transferChanged(event->transfer);
            break;
        case ControlProtocol::Event::Kind::text:
            Q_EMIT textFinished(event->peerName, event->error);
            break;
        case ControlProtocol::Event::Kind::peer:
            Q_EMIT peerConnected(event->peerId, event->peerName);
            break;
        case ControlProtocol::Event::Kind::device:
            Q_EMIT deviceListed(event->device);
            break;
        case ControlProtocol::Event::Kind::offer:
            Q_EMIT offerListed(event->offer);
            break;
        case ControlProtocol::Event::Kind::verification:
            Q_EMIT verificationChanged(event->verification);
            break;
        case ControlProtocol::Event::Kind::identity:
            Q_EMIT identityListed(event->identity);
            break;
        case ControlProtocol::Event::Kind::status:
            Q_EMIT statusListed(event->listeningPort);
            break;
        case ControlProtocol::Event::Kind::result:
            finish(event->outcome);
            return;
        }
        // A slot may run an event loop of its own, in which this client reads on and finishes.
        // Since members are read after each signal, a slot must not delete the client directly.
        if (m_finished)
            return;
    }
}

void ControlClient::handleDisconnected()
{
    if (m_finished)
        return;
    finish({SendOutcome::failed, {localized(QStringLiteral("control_instance_ended"))}});
}

// Every ending passes through here, and the first one wins. The flag is set and the socket closed
// before the signal, so listeners see a client that is already done. The flag is never reset:
// another exchange needs a new client.
void ControlClient::finish(const SendOutcome &outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    closeSocket();
    Q_EMIT finished(outcome);
}

void ControlClient::closeSocket()
{
    // This may run inside a notifier's own signal: they are only turned
    // off here, and go with the client.
    if (m_readable)
        m_readable->setEnabled(false);
    if (m_writable)
        m_writable->setEnabled(false);
    // Setting the member to -1 makes a second call harmless; closing the old number twice could
    // hit a descriptor opened since.
    if (m_socket >= 0)
        ::close(std::exchange(m_socket, -1));
}

} // namespace quillora
