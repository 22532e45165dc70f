#include "protocol/OutgoingFrameQueue.h"

#include "protocol/Frame.h"
#include "security/TlsChannel.h"
#include "strings/LocalizedStrings.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <coroutine>
#include <cstring>
#include <optional>
#include <utility>

namespace quillora {

// One send() waiting for its bytes to reach the kernel.
struct OutgoingFrameQueue::Waiter
{
    qint64 endOffset = 0; // the frame is out once this many bytes were written
    bool finished = false;
    SendResult result;
    std::coroutine_handle<> handle;
};

class OutgoingFrameQueue::Awaiter
{
public:
    explicit Awaiter(std::shared_ptr<Waiter> waiter)
        : m_waiter(std::move(waiter))
    {
    }

    bool await_ready() const noexcept { return m_waiter->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { m_waiter->handle = handle; }
    SendResult await_resume() const { return m_waiter->result; }

private:
    std::shared_ptr<Waiter> m_waiter;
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

OutgoingFrameQueue::OutgoingFrameQueue(QObject *parent)
    : QObject(parent)
{
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(defaultStallTimeout);
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        fail({Failure::Kind::Stalled, localized(QStringLiteral("connection_send_stalled"))});
    });
}

OutgoingFrameQueue::~OutgoingFrameQueue()
{
    close(released());
}

void OutgoingFrameQueue::start(int descriptor, FailureHandler onFailure)
{
    if (m_closed || m_descriptor >= 0 || descriptor < 0)
        return;
    m_descriptor = descriptor;
    m_onFailure = std::move(onFailure);
    scheduleWrite();
    updateStallTimer(false);
}

void OutgoingFrameQueue::close(const SendError &error)
{
    if (m_closed)
        return;
    m_closed = true;
    m_closeError = error;
    stopWriting();
    failWaiters(error);
}

void OutgoingFrameQueue::stopWriting()
{
    m_descriptor = -1;
    m_onFailure = nullptr;
    m_stallTimer.stop();
    if (m_writable) {
        // This may run inside the notifier's own signal, so it goes later
        // and on its own.
        m_writable->setEnabled(false);
        m_writable->setParent(nullptr);
        std::exchange(m_writable, nullptr)->deleteLater();
    }
}

// The frame is queued in a statement of its own: GCC 12 destroys a
// temporary made inside a co_await expression twice.
QCoro::Task<SendResult> OutgoingFrameQueue::send(QByteArray frame)
{
    return sendQueued(Frame{std::move(frame), {}});
}

QCoro::Task<SendResult> OutgoingFrameQueue::send(QByteArray frameStart, FileSpan fileBytes)
{
    return sendQueued(Frame{std::move(frameStart), std::move(fileBytes)});
}

QCoro::Task<SendResult> OutgoingFrameQueue::sendQueued(Frame frame)
{
    std::shared_ptr<Waiter> waiter = enqueue(std::move(frame));
    // Nothing after this await touches the queue: it may be gone.
    Awaiter awaiter(std::move(waiter));
    SendResult result = co_await awaiter;
    co_return result;
}

std::shared_ptr<OutgoingFrameQueue::Waiter> OutgoingFrameQueue::enqueue(Frame frame)
{
    auto waiter = std::make_shared<Waiter>();
    if (m_closed) {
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
    m_frames.push_back(std::move(frame));
    scheduleWrite();
    updateStallTimer(false);
    return waiter;
}

// Writing happens from the event loop, never inside send(), whose caller is
// not ready for callbacks; everything queued meanwhile goes out together.
void OutgoingFrameQueue::scheduleWrite()
{
    const bool nothingQueued = m_frames.empty() && m_stagedOffset >= m_staged.size();
    if (m_writeScheduled || m_descriptor < 0 || isWaitingForSocket() || nothingQueued)
        return;
    m_writeScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_writeScheduled = false;
            writeQueued();
        },
        Qt::QueuedConnection);
}

bool OutgoingFrameQueue::writePlainNow()
{
    if (m_descriptor < 0 || m_tls)
        return false;
    if (!isWaitingForSocket())
        writeQueued();
    return !m_closed && m_frames.empty();
}

void OutgoingFrameQueue::useTls(TlsChannel *channel)
{
    m_tls = channel;
}

bool OutgoingFrameQueue::stageQueued()
{
    if (m_stagedOffset > 0) {
        m_staged.resize(0); // keeps the allocation for the next round
        m_stagedOffset = 0;
    }
    while (!m_frames.empty() && m_staged.size() < stageCapacity) {
        const Frame &front = m_frames.front();
        const qsizetype room = stageCapacity - m_staged.size();
        if (m_frontOffset < front.bytes.size()) {
            const qsizetype count = qMin<qsizetype>(room, front.bytes.size() - qsizetype(m_frontOffset));
            m_staged.append(front.bytes.constData() + m_frontOffset, count);
            consume(count);
            continue;
        }
        // Inside the first frame's file bytes.
        const qint64 done = m_frontOffset - front.bytes.size();
        const qsizetype count = qsizetype(qMin<qint64>(room, front.fileBytes.length - done));
        const qsizetype oldSize = m_staged.size();
        m_staged.resize(oldSize + count);
        ssize_t result;
        do {
            result = ::pread(front.fileBytes.file->handle(), m_staged.data() + oldSize, size_t(count),
                             off_t(front.fileBytes.offset + done));
        } while (result < 0 && errno == EINTR);
        m_staged.resize(oldSize + qMax<qsizetype>(result, 0));
        if (result <= 0)
            return false; // the file ended before the bytes its frame promised (or cannot be read)
        consume(result);
    }
    return true;
}

// The encrypted write path: queued bytes, file bytes read with pread, are
// staged and handed to TLS a few records at a time. The kernel's TLS
// (sendfile of encrypted file bytes) would save the copy; this machine's
// kernels do not have it, so it is left for later.
void OutgoingFrameQueue::writeQueuedTls()
{
    if (!m_tls->isEstablished())
        return; // the handshake is not done: written when it is
    qint64 written = 0;
    bool full = false;
    bool fileEndedEarly = false;
    std::optional<Failure> failure;
    for (;;) {
        if (m_stagedOffset >= m_staged.size()) {
            if (m_frames.empty())
                break;
            if (!stageQueued()) {
                fileEndedEarly = true;
                if (m_staged.isEmpty())
                    break;
            }
        }
        const TlsChannel::Result result = m_tls->write(m_staged.constData() + m_stagedOffset,
                                                       m_staged.size() - m_stagedOffset);
        if (result.status == TlsChannel::Status::Done) {
            m_stagedOffset += qsizetype(result.count);
            written += result.count;
            if (fileEndedEarly && m_stagedOffset >= m_staged.size())
                break;
            continue;
        }
        if (result.status == TlsChannel::Status::WantWrite || result.status == TlsChannel::Status::WantRead)
            full = true;
        else if (result.status == TlsChannel::Status::Closed)
            failure = Failure{Failure::Kind::PeerClosed, localized(QStringLiteral("connection_disconnected"))};
        else
            failure = Failure{Failure::Kind::Error, m_tls->errorText()};
        break;
    }
    if (m_stagedOffset >= m_staged.size() && m_frames.empty()) {
        // An idle link holds no staging buffer.
        m_staged = QByteArray();
        m_stagedOffset = 0;
    }
    if (written > 0)
        handleBytesWritten(written);
    if (failure) {
        fail(*failure);
        return;
    }
    if (fileEndedEarly && m_stagedOffset >= m_staged.size()) {
        fail({Failure::Kind::FileEnded, localized(QStringLiteral("file_changed_while_sending"))});
        return;
    }
    if (full)
        waitUntilWritable();
}

void OutgoingFrameQueue::writeQueued()
{
    if (m_descriptor < 0 || isWaitingForSocket())
        return;
    if (m_tls)
        return writeQueuedTls();
    std::optional<ScopedSigpipeBlock> sigpipeBlock;
    qint64 written = 0;
    int failure = 0;
    bool fileEndedEarly = false;
    bool full = false;
    while (!m_frames.empty()) {
        const Frame &front = m_frames.front();
        qint64 offered = 0;
        ssize_t result = 0;
        if (m_frontOffset >= front.bytes.size()) {
            // Inside the first frame's file bytes.
            const qint64 done = m_frontOffset - front.bytes.size();
            off_t position = off_t(front.fileBytes.offset + done);
            offered = front.fileBytes.length - done;
            if (!sigpipeBlock)
                sigpipeBlock.emplace();
            result = ::sendfile(m_descriptor, front.fileBytes.file->handle(), &position, size_t(offered));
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
            for (auto frame = m_frames.begin(); frame != m_frames.end() && count < maxFramesPerWrite; ++frame) {
                const qsizetype skip = count == 0 ? qsizetype(m_frontOffset) : 0;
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
            result = ::sendmsg(m_descriptor, &message, MSG_NOSIGNAL | MSG_DONTWAIT | (fileBytesNext ? MSG_MORE : 0));
        }
        if (result < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                full = true;
            else
                failure = errno;
            break;
        }
        written += result;
        consume(result);
        if (result < offered) { // the kernel's buffer is full
            full = true;
            break;
        }
    }
    sigpipeBlock.reset();
    if (written > 0)
        handleBytesWritten(written);
    if (fileEndedEarly) {
        // The frame's length promised bytes the file no longer has; the
        // stream cannot go on.
        fail({Failure::Kind::FileEnded, localized(QStringLiteral("file_changed_while_sending"))});
        return;
    }
    if (failure == EPIPE || failure == ECONNRESET) {
        fail({Failure::Kind::PeerClosed, QString::fromLocal8Bit(std::strerror(failure))});
        return;
    }
    if (failure != 0) {
        fail({Failure::Kind::Error, QString::fromLocal8Bit(std::strerror(failure))});
        return;
    }
    if (full && !m_frames.empty())
        waitUntilWritable();
}

// Sleeps until the kernel takes more; a QSocketNotifier of its own, made
// once, as nothing else writes to the socket.
void OutgoingFrameQueue::waitUntilWritable()
{
    if (!m_writable) {
        m_writable = new QSocketNotifier(qintptr(m_descriptor), QSocketNotifier::Write, this);
        connect(m_writable, &QSocketNotifier::activated, this, [this] {
            if (!m_writable) // stopped meanwhile
                return;
            m_writable->setEnabled(false);
            writeQueued(); // last: a failure may destroy the queue
        });
    }
    m_writable->setEnabled(true);
}

bool OutgoingFrameQueue::isWaitingForSocket() const
{
    return m_writable && m_writable->isEnabled();
}

void OutgoingFrameQueue::consume(qint64 count)
{
    while (count > 0 && !m_frames.empty()) {
        const qint64 rest = m_frames.front().size() - m_frontOffset;
        if (count < rest) {
            m_frontOffset += count;
            return;
        }
        count -= rest;
        m_frames.pop_front();
        m_frontOffset = 0;
    }
}

void OutgoingFrameQueue::handleBytesWritten(qint64 count)
{
    m_bytesWritten += count;
    std::vector<std::shared_ptr<Waiter>> done;
    while (!m_waiters.empty() && m_waiters.front()->endOffset <= m_bytesWritten) {
        done.push_back(std::move(m_waiters.front()));
        m_waiters.pop_front();
    }
    if (!done.empty())
        finishWaiters(std::move(done), std::nullopt);
    updateStallTimer(true);
}

// The watchdog runs while written bytes wait for the kernel; progress
// restarts it, so only a peer that stops reading trips it.
void OutgoingFrameQueue::updateStallTimer(bool progressed)
{
    if (m_closed || m_descriptor < 0 || m_bytesWritten >= m_bytesQueued) {
        m_stallTimer.stop();
        return;
    }
    if (progressed || !m_stallTimer.isActive())
        m_stallTimer.start();
}

// Stops writing and reports why; the handler may close the queue with the
// error its sends should report, or destroy it. Otherwise the queue closes
// with the failure's reason.
void OutgoingFrameQueue::fail(const Failure &failure)
{
    if (m_closed || m_descriptor < 0)
        return;
    FailureHandler onFailure = std::move(m_onFailure);
    stopWriting();
    const QPointer<OutgoingFrameQueue> self(this);
    if (onFailure)
        onFailure(failure);
    if (self)
        close(networkError(failure.reason));
}

void OutgoingFrameQueue::failWaiters(const SendError &error)
{
    m_frames.clear();
    m_frontOffset = 0;
    m_staged = QByteArray();
    m_stagedOffset = 0;
    std::vector<std::shared_ptr<Waiter>> waiters(std::make_move_iterator(m_waiters.begin()),
                                                 std::make_move_iterator(m_waiters.end()));
    m_waiters.clear();
    if (!waiters.empty())
        finishWaiters(std::move(waiters), error);
}

// Waiting senders always resume from the event loop: never inside a write
// or the queue's destructor, and also after it is gone. Sends finished
// together resume in order from one event.
void OutgoingFrameQueue::finishWaiters(std::vector<std::shared_ptr<Waiter>> waiters, const SendResult &result)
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
