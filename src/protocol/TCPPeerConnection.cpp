#include "protocol/TCPPeerConnection.h"

#include "protocol/Frame.h"
#include "strings/LocalizedStrings.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QTcpSocket>

#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <coroutine>
#include <cstring>
#include <utility>

namespace quillora {

// One send() waiting for its bytes to reach the kernel.
struct TCPPeerConnection::SendWaiter
{
    qint64 endOffset = 0; // the frame is out once this many bytes were written
    bool finished = false;
    SendResult result;
    std::coroutine_handle<> handle;
};

class TCPPeerConnection::SendAwaiter
{
public:
    explicit SendAwaiter(std::shared_ptr<SendWaiter> waiter)
        : m_waiter(std::move(waiter))
    {
    }

    bool await_ready() const noexcept { return m_waiter->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { m_waiter->handle = handle; }
    SendResult await_resume() const { return m_waiter->result; }

private:
    std::shared_ptr<SendWaiter> m_waiter;
};

namespace {

SendError networkError(const QString &description)
{
    return SendError{SendError::Kind::Network, description};
}

SendError released()
{
    return SendError{SendError::Kind::Released, localized(QStringLiteral("connection_released"))};
}

} // namespace

TCPPeerConnection::TCPPeerConnection(QString key, PeerEndpoint endpoint, QObject *parent)
    : QObject(parent)
    , m_key(std::move(key))
    , m_endpoint(std::move(endpoint))
    , m_isOutgoing(true)
{
    remoteName = localized(QStringLiteral("nearby_device_fallback"));
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(defaultConnectTimeout);
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(defaultStallTimeout);
}

TCPPeerConnection::TCPPeerConnection(QString key, QTcpSocket *acceptedSocket, QObject *parent)
    : QObject(parent)
    , m_key(std::move(key))
    , m_socket(acceptedSocket)
{
    remoteName = localized(QStringLiteral("nearby_device_fallback"));
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(defaultStallTimeout);
    if (m_socket) {
        m_socket->setParent(this);
        // Bound Qt's buffering right away; data may already be arriving.
        m_socket->setReadBufferSize(socketReadBufferSize);
    }
}

TCPPeerConnection::~TCPPeerConnection()
{
    m_didClose = true;
    m_callbacks.reset();
    releaseSocket();
    failWaiters(released());
}

void TCPPeerConnection::setTimeouts(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds stallTimeout)
{
    m_connectTimer.setInterval(connectTimeout);
    m_stallTimer.setInterval(stallTimeout);
}

void TCPPeerConnection::start(ReadyHandler onReady, FrameHandler onFrame, ClosedHandler onClosed)
{
    if (m_started)
        return;
    m_started = true;
    m_callbacks = std::make_shared<Callbacks>(Callbacks{std::move(onReady), std::move(onFrame), std::move(onClosed)});

    connect(&m_connectTimer, &QTimer::timeout, this,
            [this] { handleConnectAttemptFailed(localized(QStringLiteral("connection_timeout"))); });
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        const QString reason = localized(QStringLiteral("connection_send_stalled"));
        closeWith(reason, networkError(reason));
    });

    // Callbacks never run inside start(): the owner may still be setting up.
    if (m_isOutgoing) {
        QMetaObject::invokeMethod(this, &TCPPeerConnection::connectToNextAddress, Qt::QueuedConnection);
        return;
    }
    if (!m_socket) {
        QMetaObject::invokeMethod(this, [this] { handleConnectAttemptFailed(QString()); }, Qt::QueuedConnection);
        return;
    }
    setUpSocket(m_socket);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_didClose)
                becomeReady();
        },
        Qt::QueuedConnection);
}

void TCPPeerConnection::cancel()
{
    if (m_didClose)
        return;
    m_didClose = true;
    const QString description = localized(QStringLiteral("connection_cancelled"));
    m_closeError = networkError(description);
    m_connectTimer.stop();
    m_stallTimer.stop();
    releaseSocket();
    failWaiters(*m_closeError);
    QMetaObject::invokeMethod(this, [this] { reportClosed(QString()); }, Qt::QueuedConnection);
}

// Socket signals go through here so that the owner may destroy this object
// from a callback: the socket is then deleted later, not under its own signal.
template<typename Handler>
void TCPPeerConnection::runSocketHandler(Handler handler)
{
    const QPointer<TCPPeerConnection> self(this);
    ++m_socketHandlerDepth;
    handler();
    if (self)
        --m_socketHandlerDepth;
}

void TCPPeerConnection::setUpSocket(QTcpSocket *socket)
{
    socket->setReadBufferSize(socketReadBufferSize);
    connect(socket, &QAbstractSocket::connected, this, [this] { runSocketHandler([this] { handleConnected(); }); });
    connect(socket, &QIODevice::readyRead, this, [this] {
        runSocketHandler([this] {
            if (m_didBecomeReady && readAvailable() && m_streamEnded)
                handlePeerClosed();
        });
    });
    connect(socket, &QIODevice::bytesWritten, this,
            [this](qint64 count) { runSocketHandler([this, count] { handleSocketBytesWritten(count); }); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this] { runSocketHandler([this] { handleSocketError(); }); });
    connect(socket, &QAbstractSocket::disconnected, this, [this] {
        runSocketHandler([this] {
            if (m_didBecomeReady)
                handlePeerClosed();
        });
    });
}

QHostAddress TCPPeerConnection::peerAddress() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState ? m_socket->peerAddress() : QHostAddress();
}

void TCPPeerConnection::connectToNextAddress()
{
    if (m_didClose)
        return;
    // Without resolved addresses the host name is the one thing to try.
    const bool byHostName = m_endpoint.addresses.isEmpty() && !m_endpoint.hostName.isEmpty();
    const qsizetype attempts = byHostName ? 1 : m_endpoint.addresses.size();
    if (m_nextAddress >= attempts || m_endpoint.port == 0) {
        const QString reason = m_lastConnectError.isEmpty() ? localized(QStringLiteral("connection_no_address"))
                                                            : m_lastConnectError;
        closeWith(reason, networkError(reason));
        return;
    }

    auto *socket = new QTcpSocket(this);
    setUpSocket(socket);
    m_socket = socket;
    m_connectTimer.start();
    if (byHostName) {
        ++m_nextAddress;
        socket->connectToHost(m_endpoint.hostName, m_endpoint.port);
        return;
    }
    QHostAddress address = m_endpoint.addresses.at(m_nextAddress++);
    // A link-local IPv6 address means nothing without its interface.
    if (address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal() && address.scopeId().isEmpty()
        && m_endpoint.interfaceIndex > 0)
        address.setScopeId(QNetworkInterface::interfaceNameFromIndex(m_endpoint.interfaceIndex));
    socket->connectToHost(address, m_endpoint.port);
}

void TCPPeerConnection::handleConnectAttemptFailed(const QString &error)
{
    if (m_didClose || m_didBecomeReady)
        return;
    m_connectTimer.stop();
    if (!error.isEmpty())
        m_lastConnectError = error;
    releaseSocket();
    // A failed socket is not reused; the next attempt starts from the event loop.
    QMetaObject::invokeMethod(this, &TCPPeerConnection::connectToNextAddress, Qt::QueuedConnection);
}

void TCPPeerConnection::handleConnected()
{
    m_connectTimer.stop();
    becomeReady();
}

void TCPPeerConnection::becomeReady()
{
    if (m_didBecomeReady || m_didClose || !m_socket)
        return;
    m_didBecomeReady = true;
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    scheduleWrite();
    updateStallTimer(false);

    const QPointer<TCPPeerConnection> self(this);
    if (const std::shared_ptr<Callbacks> callbacks = m_callbacks; callbacks && callbacks->onReady)
        callbacks->onReady();
    if (!self || m_didClose)
        return;
    // An accepted socket may have received data, or even seen the peer
    // leave, before start() connected to its signals.
    if (!readAvailable())
        return;
    if (m_streamEnded || m_socket->state() != QAbstractSocket::ConnectedState)
        handlePeerClosed();
}

void TCPPeerConnection::handleSocketError()
{
    if (m_didClose || !m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    const QString description = m_socket->errorString();
    if (!m_didBecomeReady) {
        if (m_isOutgoing) {
            m_connectRefused = m_connectRefused || error == QAbstractSocket::ConnectionRefusedError;
            return handleConnectAttemptFailed(description);
        }
        // The queued ready step drains what arrived and then reports the close.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return;
    } else if (error == QAbstractSocket::RemoteHostClosedError) {
        return handlePeerClosed();
    }
    closeWith(description, networkError(description));
}

void TCPPeerConnection::handlePeerClosed()
{
    if (m_didClose)
        return;
    // Frames that arrived before the end of the stream still count.
    if (!readAvailable())
        return;
    const QString reason = localized(QStringLiteral("connection_disconnected"));
    closeWith(reason, networkError(reason));
}

// First what Qt read ahead, then straight from the socket until it has no
// more for now. The end of the stream met there sets m_streamEnded; errors
// are left for Qt to report. Returns false when the connection closed or
// was destroyed meanwhile.
bool TCPPeerConnection::readAvailable()
{
    while (!m_didClose && m_socket && m_socket->bytesAvailable() > 0) {
        if (m_decoder.appendFrom(*m_socket, maxReceiveLength) <= 0)
            break;
        if (!cutFrames())
            return false;
    }
    for (int pass = 0; pass < maxDirectReadsPerWakeUp && !m_didClose && !m_streamEnded && m_socket; ++pass) {
        const qintptr descriptor = m_socket->socketDescriptor();
        if (descriptor < 0 || m_socket->state() != QAbstractSocket::ConnectedState)
            break;
        const qint64 count = m_decoder.appendFromDescriptor(int(descriptor), maxReceiveLength);
        if (count == 0)
            m_streamEnded = true;
        if (count <= 0)
            break;
        if (!cutFrames())
            return false;
    }
    return !m_didClose;
}

// Returns false when the connection closed or was destroyed meanwhile.
bool TCPPeerConnection::cutFrames()
{
    const QPointer<TCPPeerConnection> self(this);
    const std::shared_ptr<Callbacks> callbacks = m_callbacks;
    QByteArrayView payload;
    for (;;) {
        switch (m_decoder.next(&payload)) {
        case FrameDecoder::Result::NeedMoreData:
            return true;
        case FrameDecoder::Result::InvalidLength: {
            const QString reason = localized(QStringLiteral("invalid_network_frame"));
            closeWith(reason, networkError(reason));
            return false;
        }
        case FrameDecoder::Result::Frame:
            if (callbacks && callbacks->onFrame)
                callbacks->onFrame(payload);
            if (!self || m_didClose)
                return false;
            break;
        }
    }
}

void TCPPeerConnection::closeWith(const QString &reason, SendError sendError)
{
    if (m_didClose)
        return;
    m_didClose = true;
    m_closeError = std::move(sendError);
    m_connectTimer.stop();
    m_stallTimer.stop();
    releaseSocket();
    failWaiters(*m_closeError);
    reportClosed(reason); // last: the owner may destroy this object
}

void TCPPeerConnection::releaseSocket()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    if (m_socketHandlerDepth > 0) {
        socket->setParent(nullptr);
        socket->deleteLater();
    } else {
        delete socket;
    }
}

void TCPPeerConnection::reportClosed(const QString &reason)
{
    // Dropping the callbacks releases whatever the owner captured in them.
    const std::shared_ptr<Callbacks> callbacks = std::move(m_callbacks);
    if (callbacks && callbacks->onClosed)
        callbacks->onClosed(reason);
}

// The frame is queued in a statement of its own: GCC 12 destroys a
// temporary made inside a co_await expression twice.
QCoro::Task<SendResult> TCPPeerConnection::send(QByteArray frame)
{
    std::shared_ptr<SendWaiter> waiter = enqueueSend(OutgoingFrame{std::move(frame), {}});
    // Nothing after this await touches the connection: it may be gone.
    SendAwaiter awaiter(std::move(waiter));
    SendResult result = co_await awaiter;
    co_return result;
}

QCoro::Task<SendResult> TCPPeerConnection::send(QByteArray frameStart, FileSpan fileBytes)
{
    std::shared_ptr<SendWaiter> waiter = enqueueSend(OutgoingFrame{std::move(frameStart), std::move(fileBytes)});
    SendAwaiter awaiter(std::move(waiter));
    SendResult result = co_await awaiter;
    co_return result;
}

std::shared_ptr<TCPPeerConnection::SendWaiter> TCPPeerConnection::enqueueSend(OutgoingFrame frame)
{
    auto waiter = std::make_shared<SendWaiter>();
    if (m_didClose) {
        finishWaiters({waiter}, m_closeError.value_or(released()));
        return waiter;
    }
    if (frame.fileBytes.length < 0 || (frame.fileBytes.length > 0 && !frame.fileBytes.file)) {
        finishWaiters({waiter}, networkError(localized(QStringLiteral("file_location_unavailable"))));
        return waiter;
    }
    // Every receiver closes the connection on a frame above the cap.
    if (frame.size() > frameHeaderLength + qint64(maxFramePayloadLength)) {
        finishWaiters({waiter}, networkError(localized(QStringLiteral("invalid_network_frame"))));
        return waiter;
    }
    if (frame.size() == 0) {
        finishWaiters({waiter}, std::nullopt);
        return waiter;
    }
    m_bytesQueued += frame.size();
    waiter->endOffset = m_bytesQueued;
    m_waiters.push_back(waiter);
    m_outgoing.push_back(std::move(frame));
    scheduleWrite();
    updateStallTimer(false);
    return waiter;
}

// Queued frames are written by us, everything queued since the last pass of
// the event loop in one system call, and file bytes straight from the file.
// Qt's write buffer would copy every frame and hand the kernel one of them
// per wake-up. Writing happens from the event loop, never inside send(),
// whose caller is not ready for callbacks.
void TCPPeerConnection::scheduleWrite()
{
    if (m_writeScheduled || !m_didBecomeReady || m_outgoing.empty())
        return;
    m_writeScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_writeScheduled = false;
            writeQueuedFrames();
        },
        Qt::QueuedConnection);
}

namespace {

// sendfile() has no MSG_NOSIGNAL: a peer that reset the connection would
// raise SIGPIPE, which ends the process by default. Blocked for the scope,
// a SIGPIPE raised meanwhile is taken back before the mask is restored.
class ScopedSigpipeBlock
{
public:
    ScopedSigpipeBlock()
    {
        sigemptyset(&m_sigpipe);
        sigaddset(&m_sigpipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_sigpipe, &m_previousMask);
        sigset_t pending;
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~ScopedSigpipeBlock()
    {
        sigset_t pending;
        if (!m_wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec noWait{};
            while (sigtimedwait(&m_sigpipe, nullptr, &noWait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
    }
    ScopedSigpipeBlock(const ScopedSigpipeBlock &) = delete;
    ScopedSigpipeBlock &operator=(const ScopedSigpipeBlock &) = delete;

private:
    sigset_t m_sigpipe;
    sigset_t m_previousMask;
    bool m_wasPending = false;
};

} // namespace

void TCPPeerConnection::writeQueuedFrames()
{
    // While Qt holds the rest of a frame, its bytesWritten brings us back.
    if (m_didClose || !m_socket || !m_didBecomeReady || m_socket->bytesToWrite() > 0)
        return;
    const qintptr descriptor = m_socket->socketDescriptor();
    if (descriptor < 0)
        return;
    std::optional<ScopedSigpipeBlock> sigpipeBlock;
    qint64 written = 0;
    int failure = 0;
    bool fileEndedEarly = false;
    while (!m_outgoing.empty()) {
        const OutgoingFrame &front = m_outgoing.front();
        qint64 offered = 0;
        ssize_t result = 0;
        if (m_outgoingOffset >= front.bytes.size()) {
            // Inside the first frame's file bytes.
            const qint64 done = m_outgoingOffset - front.bytes.size();
            off_t position = off_t(front.fileBytes.offset + done);
            offered = front.fileBytes.length - done;
            if (!sigpipeBlock)
                sigpipeBlock.emplace();
            result = ::sendfile(int(descriptor), front.fileBytes.file->handle(), &position, size_t(offered));
            if (result == 0) {
                fileEndedEarly = true;
                break;
            }
        } else {
            // In-memory bytes of as many frames as possible, up to the next
            // file bytes, which then follow without a partial packet.
            iovec parts[maxFramesPerWrite];
            int count = 0;
            bool fileBytesNext = false;
            for (auto frame = m_outgoing.begin(); frame != m_outgoing.end() && count < maxFramesPerWrite; ++frame) {
                const qsizetype skip = count == 0 ? qsizetype(m_outgoingOffset) : 0;
                parts[count].iov_base = const_cast<char *>(frame->bytes.constData() + skip);
                parts[count].iov_len = size_t(frame->bytes.size() - skip);
                offered += qint64(parts[count].iov_len);
                ++count;
                if (frame->fileBytes.length > 0) {
                    fileBytesNext = true;
                    break;
                }
            }
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = size_t(count);
            result = ::sendmsg(int(descriptor), &message, MSG_NOSIGNAL | MSG_DONTWAIT | (fileBytesNext ? MSG_MORE : 0));
        }
        if (result < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                failure = errno;
            break;
        }
        written += result;
        consumeOutgoing(result);
        if (result < offered) // the kernel's buffer is full
            break;
    }
    if (failure == 0 && !fileEndedEarly && !m_outgoing.empty()) {
        // Qt waits for the socket to take more: it gets the rest of one
        // frame, and reports it written when it is.
        const std::optional<QByteArray> rest = restOfFirstFrame();
        if (!rest)
            fileEndedEarly = true;
        else if (m_socket->write(*rest) == rest->size())
            consumeOutgoing(rest->size());
        else
            failure = EIO;
    }
    sigpipeBlock.reset();
    if (written > 0)
        handleBytesWritten(written);
    if (fileEndedEarly) {
        // The frame's length promised bytes the file no longer has; the
        // stream cannot go on.
        const QString reason = localized(QStringLiteral("file_changed_while_sending"));
        closeWith(reason, networkError(reason));
        return;
    }
    if (failure == 0)
        return;
    // A peer that went away may have sent frames before it did; they count.
    if (failure == EPIPE || failure == ECONNRESET
        || (failure == EIO && m_socket->state() != QAbstractSocket::ConnectedState))
        return handlePeerClosed();
    const QString reason = failure == EIO ? m_socket->errorString() : QString::fromLocal8Bit(std::strerror(failure));
    closeWith(reason, networkError(reason));
}

void TCPPeerConnection::consumeOutgoing(qint64 count)
{
    while (count > 0 && !m_outgoing.empty()) {
        const qint64 rest = m_outgoing.front().size() - m_outgoingOffset;
        if (count < rest) {
            m_outgoingOffset += count;
            return;
        }
        count -= rest;
        m_outgoing.pop_front();
        m_outgoingOffset = 0;
    }
}

// The unwritten bytes of the first queued frame, its file bytes read in;
// nothing when the file ends before them.
std::optional<QByteArray> TCPPeerConnection::restOfFirstFrame() const
{
    const OutgoingFrame &front = m_outgoing.front();
    QByteArray rest;
    if (m_outgoingOffset < front.bytes.size())
        rest = front.bytes.sliced(qsizetype(m_outgoingOffset));
    const qint64 fileDone = qMax<qint64>(0, m_outgoingOffset - front.bytes.size());
    const qint64 fileWanted = front.fileBytes.length - fileDone;
    if (fileWanted <= 0)
        return rest;
    const qsizetype start = rest.size();
    rest.resize(start + qsizetype(fileWanted));
    qint64 got = 0;
    while (got < fileWanted) {
        const ssize_t result = ::pread(front.fileBytes.file->handle(), rest.data() + start + got,
                                       size_t(fileWanted - got), off_t(front.fileBytes.offset + fileDone + got));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return std::nullopt;
        got += result;
    }
    return rest;
}

void TCPPeerConnection::handleBytesWritten(qint64 count)
{
    m_bytesWritten += count;
    std::vector<std::shared_ptr<SendWaiter>> done;
    while (!m_waiters.empty() && m_waiters.front()->endOffset <= m_bytesWritten) {
        done.push_back(std::move(m_waiters.front()));
        m_waiters.pop_front();
    }
    if (!done.empty())
        finishWaiters(std::move(done), std::nullopt);
    updateStallTimer(true);
}

// Bytes Qt held were written; once it holds none, queued frames follow.
void TCPPeerConnection::handleSocketBytesWritten(qint64 count)
{
    handleBytesWritten(count);
    if (m_socket && m_socket->bytesToWrite() == 0)
        writeQueuedFrames();
}

// The watchdog runs while written bytes wait for the kernel; progress
// restarts it, so only a peer that stops reading trips it.
void TCPPeerConnection::updateStallTimer(bool progressed)
{
    if (m_didClose || !m_didBecomeReady || m_bytesWritten >= m_bytesQueued) {
        m_stallTimer.stop();
        return;
    }
    if (progressed || !m_stallTimer.isActive())
        m_stallTimer.start();
}

void TCPPeerConnection::failWaiters(const SendError &error)
{
    m_outgoing.clear();
    m_outgoingOffset = 0;
    std::vector<std::shared_ptr<SendWaiter>> waiters(std::make_move_iterator(m_waiters.begin()),
                                                     std::make_move_iterator(m_waiters.end()));
    m_waiters.clear();
    if (!waiters.empty())
        finishWaiters(std::move(waiters), error);
}

// Waiting senders always resume from the event loop: never inside a socket
// signal or this object's destructor, and also after it is gone. Sends
// finished together resume in order from one event.
void TCPPeerConnection::finishWaiters(std::vector<std::shared_ptr<SendWaiter>> waiters, SendResult result)
{
    for (const auto &waiter : waiters) {
        waiter->finished = true;
        waiter->result = result;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [waiters = std::move(waiters)] {
            for (const auto &waiter : waiters) {
                if (const std::coroutine_handle<> handle = std::exchange(waiter->handle, nullptr))
                    handle.resume();
            }
        },
        Qt::QueuedConnection);
}

} // namespace quillora
