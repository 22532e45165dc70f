#pragma once

#include "protocol/FileSpan.h"
#include "protocol/FrameDecoder.h"
#include "protocol/OutgoingFrameQueue.h"
#include "protocol/PeerEndpoint.h"
#include "protocol/SendError.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QSocketNotifier;
class QTcpSocket;

namespace quillora {

class ReceiveBudget;
class TlsChannel;
class TlsContext;

// One TCP connection to a peer: starts it, cuts the byte stream into frames,
// sends frames through its OutgoingFrameQueue, and reports ready and closed
// at most once each. It knows
// nothing of what frames mean; its owner decides that.
//
// Lives on the thread that created it (the main thread); all callbacks run
// there from the event loop. The owner may cancel or destroy the connection
// from inside any callback.
class TCPPeerConnection : public QObject
{
    Q_OBJECT

public:
    using ReadyHandler = std::function<void()>;
    // Frame payloads in arrival order: one frame, or a run of consecutive
    // file-data frames of one transfer id, which the owner can write to
    // their file in one system call. The payloads are only valid during the
    // call: they point into the connection's receive buffer, which saves a
    // copy of every frame.
    using FrameHandler = std::function<void(std::span<const QByteArrayView> payloads)>;
    using ClosedHandler = std::function<void(const QString &reason)>;

    // Largest read per receive.
    static constexpr qint64 maxReceiveLength = qint64{1024} * 1024;
    // Most file-data frames handed to the owner as one run.
    static constexpr int maxFramesPerRun = 64;
    // Cap on what Qt reads ahead into its own buffer; the rest is read
    // straight into ours, saving a copy of every byte.
    static constexpr qint64 socketReadBufferSize = qint64{64} * 1024;
    // Reads straight from the socket per wake-up, so that one busy
    // connection leaves the event loop to others now and then.
    static constexpr int maxDirectReadsPerWakeUp = 16;
    // Bound on queued bytes making no progress towards the kernel.
    static constexpr std::chrono::milliseconds defaultStallTimeout = OutgoingFrameQueue::defaultStallTimeout;
    // Bound on one connection attempt to one address.
    static constexpr std::chrono::milliseconds defaultConnectTimeout{5000};
    // A connection that sends nothing this long while inside a frame is
    // closed: it holds a partial frame for nothing.
    static constexpr std::chrono::milliseconds defaultFrameStallTimeout{60000};
    // A connection quiet this long inside a frame gives back the buffer
    // room it does not use.
    static constexpr std::chrono::milliseconds compactDelay{1000};

    // Outgoing: connects to the endpoint's addresses in turn on start().
    TCPPeerConnection(QString key, PeerEndpoint endpoint, QObject *parent = nullptr);
    // Accepted by the listener: takes ownership of the connected socket.
    TCPPeerConnection(QString key, QTcpSocket *acceptedSocket, QObject *parent = nullptr);
    ~TCPPeerConnection() override;

    const QString &key() const { return m_key; }

    bool didBecomeReady() const { return m_didBecomeReady; }
    // An outgoing connection that never became ready: whether a host
    // answered an attempt with a refusal, rather than not at all.
    bool wasRefused() const { return m_connectRefused; }
    // The remote address while connected (IPv6 link-local with its interface); null otherwise.
    QHostAddress peerAddress() const;
    bool didClose() const { return m_didClose; }
    // Whether this side opened the connection.
    bool isOutgoing() const { return m_isOutgoing; }

    // --- The encrypted link ---
    // Whether the link is encrypted: its TLS handshake is done.
    bool isEncrypted() const;
    // TLS 1.3 exporter (RFC 8446 section 7.5); empty when the link is not encrypted.
    QByteArray exportKeyingMaterial(const QByteArray &label, const QByteArray &context, int length) const;
    // SHA-256 of the peer key's SubjectPublicKeyInfo (32 bytes); empty when not encrypted.
    QByteArray peerKeyFingerprint() const;
    // The TLS suite in use; empty when not encrypted.
    QString cipherSuite() const;
    // Called once the TLS handshake is done (from inside the connection's
    // reading; the owner may queue frames there). Call before start().
    void setEncryptedHandler(std::function<void()> onEncrypted) { m_onEncrypted = std::move(onEncrypted); }
    // From the frame handler, right after the peer's plaintext hello:
    // every later byte of the stream belongs to TLS (the bytes already read
    // after the hello go to it first), whatever is queued now is written
    // first in plain (this side's hello), and everything after goes
    // through TLS. The opener of the connection is the TLS client. Without
    // a context, or when the handshake fails, the connection closes.
    void startEncryption(std::shared_ptr<TlsContext> context);

    // Largest frame payload accepted from the peer, from the next frame on;
    // a longer one closes the connection. The wire maximum by default.
    void setMaxReceivedPayloadLength(quint32 length) { m_decoder.setMaxPayloadLength(length); }

    // Call before start().
    void setTimeouts(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds stallTimeout);
    void setFrameStallTimeout(std::chrono::milliseconds timeout) { m_frameStallTimeout = timeout; }
    // Shares the memory for partial frames with the owner's other
    // connections; without one, a connection reads whenever it can.
    void setReceiveBudget(std::shared_ptr<ReceiveBudget> budget);
    // The budget has room again (called by the budget).
    void resumeReading();

    void start(ReadyHandler onReady, FrameHandler onFrame, ClosedHandler onClosed);

    // Ends the connection. The closed callback follows from the event loop
    // with an empty reason, unless the connection had already closed.
    void cancel();

    // Queues the frame; queued frames are written, in call order, from the
    // event loop as soon as the connection is ready and the socket takes
    // them. Completes when all of the frame's bytes are handed to the
    // kernel, with an error when the connection fails or closes first, or
    // is destroyed (kind Released), and for a frame above the size cap
    // without sending it. Resumes the caller from the event loop.
    QCoro::Task<SendResult> send(QByteArray frame);
    // The same for a frame that ends in file bytes: frameStart (its length
    // counting them) is followed on the wire by fileBytes, read from the
    // file as they are written. If the file turns out shorter, the
    // connection closes, as the frame can no longer be completed.
    QCoro::Task<SendResult> send(QByteArray frameStart, FileSpan fileBytes);

private:
    struct Callbacks
    {
        ReadyHandler onReady;
        FrameHandler onFrame;
        ClosedHandler onClosed;
    };
    void setUpSocket(QTcpSocket *socket);
    template<typename Handler>
    void runSocketHandler(Handler handler);
    void connectToNextAddress();
    void handleConnectAttemptFailed(const QString &error);
    void handleConnected();
    void becomeReady();
    void handleSocketError();
    void handlePeerClosed();
    bool readAvailable();
    bool readTls();
    void beginTls();
    bool driveHandshake();
    bool mayRead();
    void noteRead();
    void checkPartialFrame();
    bool cutFrames();
    void closeWith(const QString &reason, const SendError &sendError);
    void releaseSocket();
    void reportClosed(const QString &reason);

    void handleWriteFailure(const OutgoingFrameQueue::Failure &failure);

    QString m_key;
    PeerEndpoint m_endpoint;
    qsizetype m_nextAddress = 0;
    bool m_isOutgoing = false;
    QTcpSocket *m_socket = nullptr; // owned
    int m_socketHandlerDepth = 0;    // > 0 while a socket signal is being handled
    FrameDecoder m_decoder;
    bool m_started = false;
    bool m_didBecomeReady = false;
    bool m_connectRefused = false;
    bool m_didClose = false;
    bool m_streamEnded = false; // a read straight from the socket met its end
    QString m_lastConnectError;

    std::shared_ptr<Callbacks> m_callbacks;
    std::function<void()> m_onEncrypted;
    std::unique_ptr<TlsChannel> m_tls; // from the upgrade on
    std::shared_ptr<TlsContext> m_tlsContext; // set by the frame handler; taken up after the frame
    QSocketNotifier *m_handshakeWritable = nullptr; // while the handshake waits to write

    OutgoingFrameQueue m_outgoing; // closed before the socket
    QTimer m_connectTimer;
    std::shared_ptr<ReceiveBudget> m_budget;
    std::chrono::milliseconds m_frameStallTimeout = defaultFrameStallTimeout;
    QTimer m_partialFrameTimer;
    QElapsedTimer m_sinceLastRead; // since bytes last arrived
};

} // namespace quillora
