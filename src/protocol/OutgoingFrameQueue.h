#pragma once

#include "protocol/FileSpan.h"
#include "protocol/SendError.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace quillora {

class TlsChannel;

// The write side of a connection: frames queued by send() are written, in
// call order, to a connected non-blocking stream socket. Everything queued
// since the last pass of the event loop goes out in one sendmsg(), file
// bytes straight from their file with sendfile(); what the kernel does not
// take waits for the socket to become writable. A peer that stops reading
// for the stall timeout fails the queue, and a peer that went away never
// raises SIGPIPE.
//
// Works on any stream socket descriptor (a socketpair() in tests); it never
// closes the descriptor.
class OutgoingFrameQueue : public QObject
{
    Q_OBJECT

public:
    // Why writing stopped for good.
    struct Failure
    {
        enum class Kind {
            PeerClosed, // the peer reset or closed its end
            FileEnded,  // a file ended before the bytes its frame promised
            Stalled,    // queued bytes made no progress for the stall timeout
            Error,      // any other write error
        };
        Kind kind = Kind::Error;
        QString reason; // for the user
    };
    using FailureHandler = std::function<void(const Failure &failure)>;

    // Most queued frames handed to the kernel in one system call.
    static constexpr int maxFramesPerWrite = 64;
    // Bound on queued bytes making no progress towards the kernel.
    static constexpr std::chrono::milliseconds defaultStallTimeout{60000};

    explicit OutgoingFrameQueue(QObject *parent = nullptr);
    // Waiting sends fail with kind Released.
    ~OutgoingFrameQueue() override;

    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimer.setInterval(timeout); }

    // Starts writing queued and later frames to the descriptor. On a
    // failure the queue stops writing and calls the handler, which may close
    // the queue with the error its sends should report, or destroy it;
    // otherwise the queue closes with the failure's reason.
    void start(int descriptor, FailureHandler onFailure);
    // Stops for good: leaves the descriptor alone from now on (call it
    // before the descriptor closes) and fails every waiting and later send
    // with `error`.
    void close(const SendError &error);
    bool isClosed() const { return m_closed; }

    // --- An encrypted link ---
    // Writes what is queued now in plain, at once (this side's hello,
    // before the TLS handshake starts on the socket). False when the
    // kernel did not take it all, which a new connection never sees.
    bool writePlainNow();
    // From now on frames go through the channel (not owned; it outlives
    // the queue's use of it: close the queue first). Nothing is written
    // until resumeWriting() says the handshake is done.
    void useTls(TlsChannel *channel);
    void resumeWriting() { scheduleWrite(); }

    // Queues the frame. Completes when all of its bytes are handed to the
    // kernel, with an error when the queue fails or closes first, or is
    // destroyed (kind Released), and for a frame above the size cap without
    // sending it. Resumes the caller from the event loop.
    QCoro::Task<SendResult> send(QByteArray frame);
    // The same for a frame that ends in file bytes: frameStart (its length
    // counting them) is followed on the wire by fileBytes, read from the
    // file as they are written.
    QCoro::Task<SendResult> send(QByteArray frameStart, FileSpan fileBytes);

    // Bytes given to send() and not yet handed to the kernel.
    qint64 bytesPending() const { return m_bytesQueued - m_bytesWritten; }

private:
    struct Waiter;
    class Awaiter;
    struct Frame
    {
        QByteArray bytes; // the frame, or its start when file bytes follow
        FileSpan fileBytes;
        qint64 size() const { return bytes.size() + fileBytes.length; }
    };

    QCoro::Task<SendResult> sendQueued(Frame frame);
    std::shared_ptr<Waiter> enqueue(Frame frame);
    void scheduleWrite();
    void writeQueued();
    void writeQueuedTls();
    // Copies queued bytes (file bytes read from their file) into the
    // staging buffer, up to its capacity. False when a file ended early.
    bool stageQueued();
    void waitUntilWritable();
    bool isWaitingForSocket() const;
    void consume(qint64 count);
    void handleBytesWritten(qint64 count);
    void updateStallTimer(bool progressed);
    void stopWriting();
    void fail(const Failure &failure);
    void failWaiters(const SendError &error);
    static void finishWaiters(std::vector<std::shared_ptr<Waiter>> waiters, const SendResult &result);

    int m_descriptor = -1; // -1 until started and after closing
    bool m_closed = false;
    SendResult m_closeError; // what sends report once closed
    FailureHandler m_onFailure;

    // Bytes given to send() so far, and bytes handed to the kernel.
    qint64 m_bytesQueued = 0;
    qint64 m_bytesWritten = 0;
    // Frames not yet wholly handed to the kernel; the first may be partly out.
    std::deque<Frame> m_frames;
    qint64 m_frontOffset = 0;
    bool m_writeScheduled = false;
    std::deque<std::shared_ptr<Waiter>> m_waiters;
    QSocketNotifier *m_writable = nullptr; // enabled while the kernel's buffer is full

    // Plaintext taken from the queue for the TLS link, not yet taken by it:
    // after a partial write the same bytes go again.
    TlsChannel *m_tls = nullptr;
    QByteArray m_staged;
    qsizetype m_stagedOffset = 0;
    // Plaintext per SSL_write; a few records' worth.
    static constexpr qsizetype stageCapacity = qsizetype{256} * 1024;
    QTimer m_stallTimer;
};

} // namespace quillora
