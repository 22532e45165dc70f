#include "protocol/TCPPeerConnection.h"

#include "protocol/Frame.h"
#include "protocol/ReceiveBudget.h"
#include "security/TlsChannel.h"
#include "security/TlsContext.h"
#include "strings/LocalizedStrings.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quillora {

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
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(defaultConnectTimeout);
    m_partialFrameTimer.setSingleShot(true);
}

TCPPeerConnection::TCPPeerConnection(QString key, QTcpSocket *acceptedSocket, QObject *parent)
    : QObject(parent)
    , m_key(std::move(key))
    , m_socket(acceptedSocket)
{
    m_partialFrameTimer.setSingleShot(true);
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
    m_outgoing.close(released()); // before the socket's descriptor closes
    releaseSocket();
    if (m_budget)
        m_budget->remove(this);
}

void TCPPeerConnection::setReceiveBudget(std::shared_ptr<ReceiveBudget> budget)
{
    if (m_budget)
        m_budget->remove(this);
    m_budget = std::move(budget);
}

void TCPPeerConnection::resumeReading()
{
    // From the event loop: the budget calls this from another
    // connection's read.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_didClose || !m_didBecomeReady || !m_socket)
                return;
            runSocketHandler([this] {
                // Qt stops watching the socket once its own buffer is full;
                // setting the buffer's size again makes it look anew.
                m_socket->setReadBufferSize(0);
                m_socket->setReadBufferSize(socketReadBufferSize);
                if (readAvailable() && m_streamEnded)
                    handlePeerClosed();
            });
        },
        Qt::QueuedConnection);
}

void TCPPeerConnection::setTimeouts(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds stallTimeout)
{
    m_connectTimer.setInterval(connectTimeout);
    m_outgoing.setStallTimeout(stallTimeout);
}

void TCPPeerConnection::start(ReadyHandler onReady, FrameHandler onFrame, ClosedHandler onClosed)
{
    if (m_started)
        return;
    m_started = true;
    m_callbacks = std::make_shared<Callbacks>(Callbacks{std::move(onReady), std::move(onFrame), std::move(onClosed)});

    connect(&m_connectTimer, &QTimer::timeout, this,
            [this] { handleConnectAttemptFailed(localized(QStringLiteral("connection_timeout"))); });
    connect(&m_partialFrameTimer, &QTimer::timeout, this, &TCPPeerConnection::checkPartialFrame);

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
    m_connectTimer.stop();
    m_partialFrameTimer.stop();
    if (m_budget)
        m_budget->remove(this);
    m_outgoing.close(networkError(description));
    releaseSocket();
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
    m_outgoing.start(int(m_socket->socketDescriptor()),
                     [this](const OutgoingFrameQueue::Failure &failure) { handleWriteFailure(failure); });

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
    if (m_tls) {
        if (!readTls())
            return false;
        if (m_budget)
            m_budget->update(this, m_decoder.bufferedBytes());
        if (m_decoder.bufferedBytes() > 0 && !m_partialFrameTimer.isActive())
            m_partialFrameTimer.start(compactDelay);
        return true;
    }
    // A hello among these frames may switch the link to TLS: from then on
    // TLS reads, and these loops stop.
    while (!m_didClose && !m_tls && m_socket && m_socket->bytesAvailable() > 0 && mayRead()) {
        if (m_decoder.appendFrom(*m_socket, maxReceiveLength) <= 0)
            break;
        noteRead();
        if (!cutFrames())
            return false;
    }
    for (int pass = 0;
         pass < maxDirectReadsPerWakeUp && !m_didClose && !m_tls && !m_streamEnded && m_socket && mayRead(); ++pass) {
        const qintptr descriptor = m_socket->socketDescriptor();
        if (descriptor < 0 || m_socket->state() != QAbstractSocket::ConnectedState)
            break;
        const qint64 count = m_decoder.appendFromDescriptor(int(descriptor), maxReceiveLength);
        if (count == 0)
            m_streamEnded = true;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing more for now: a quiet connection holds no buffer (a
            // stream in full flow nearly always leaves part of a frame).
            m_decoder.releaseIfEmpty();
            break;
        }
        if (count <= 0)
            break;
        noteRead();
        if (!cutFrames())
            return false;
    }
    if (m_didClose)
        return false;
    // What is left is part of a frame: the budget counts it, and a peer
    // that goes quiet inside it is watched.
    if (m_budget)
        m_budget->update(this, m_decoder.bufferedBytes());
    if (m_decoder.bufferedBytes() > 0 && !m_partialFrameTimer.isActive())
        m_partialFrameTimer.start(compactDelay);
    return true;
}

bool TCPPeerConnection::mayRead()
{
    if (!m_budget)
        return true;
    // The budget counts what this connection holds as of now.
    m_budget->update(this, m_decoder.bufferedBytes());
    return m_budget->mayRead(this);
}

void TCPPeerConnection::noteRead()
{
    m_sinceLastRead.start();
}

void TCPPeerConnection::checkPartialFrame()
{
    if (m_didClose || m_decoder.bufferedBytes() == 0)
        return;
    const std::chrono::milliseconds quiet(m_sinceLastRead.isValid() ? m_sinceLastRead.elapsed() : 0);
    if (quiet >= m_frameStallTimeout) {
        const QString reason = localized(QStringLiteral("frame_stalled"));
        closeWith(reason, networkError(reason));
        return;
    }
    if (quiet >= compactDelay) {
        m_decoder.compact();
        m_partialFrameTimer.start(m_frameStallTimeout - quiet);
    } else {
        m_partialFrameTimer.start(std::min(compactDelay, m_frameStallTimeout) - quiet);
    }
}

// Returns false when the connection closed or was destroyed meanwhile.
bool TCPPeerConnection::cutFrames()
{
    const QPointer<TCPPeerConnection> self(this);
    const std::shared_ptr<Callbacks> callbacks = m_callbacks;
    const auto deliver = [&](std::span<const QByteArrayView> payloads) {
        if (callbacks && callbacks->onFrame)
            callbacks->onFrame(payloads);
        return self && !m_didClose;
    };
    // The frame handler asked for TLS: no later byte is a plaintext frame.
    const auto upgradeRequested = [&] {
        if (!m_tlsContext)
            return false;
        beginTls();
        return true;
    };
    // The current run of file-data frames of one transfer; its payloads stay
    // valid until the next append to the decoder.
    std::array<QByteArrayView, maxFramesPerRun> run;
    std::size_t runLength = 0;
    QByteArrayView runId;
    const auto deliverRun = [&] {
        const std::size_t length = std::exchange(runLength, 0);
        return length == 0 || deliver(std::span(run).first(length));
    };
    QByteArrayView payload;
    for (;;) {
        switch (m_decoder.next(&payload)) {
        case FrameDecoder::Result::NeedMoreData:
            return deliverRun();
        case FrameDecoder::Result::InvalidLength: {
            // The frames before the broken one count.
            if (!deliverRun())
                return false;
            const QString reason = localized(QStringLiteral("invalid_network_frame"));
            closeWith(reason, networkError(reason));
            return false;
        }
        case FrameDecoder::Result::Frame: {
            const bool isFileData = quint8(payload.front()) == quint8(FrameKind::FileData);
            const FileDataFrame fileData = isFileData ? parseFileDataFrame(payload) : FileDataFrame{};
            const bool joinsRun = isFileData && fileData.fault == FileDataFrame::Fault::None;
            if (runLength > 0 && (!joinsRun || fileData.transferId != runId || runLength == run.size())) {
                if (!deliverRun())
                    return false;
            }
            if (joinsRun) {
                runId = fileData.transferId;
                run[runLength++] = payload;
            } else if (!deliver(std::span(&payload, 1))) {
                return false;
            } else if (upgradeRequested()) {
                // Read on through TLS: what followed the hello may hold its first bytes.
                return !m_didClose && readTls();
            }
            break;
        }
        }
    }
}

void TCPPeerConnection::closeWith(const QString &reason, const SendError &sendError)
{
    if (m_didClose)
        return;
    m_didClose = true;
    m_connectTimer.stop();
    m_partialFrameTimer.stop();
    if (m_budget)
        m_budget->remove(this);
    m_outgoing.close(sendError); // before the socket's descriptor closes
    releaseSocket();
    reportClosed(reason); // last: the owner may destroy this object
}

void TCPPeerConnection::releaseSocket()
{
    if (m_handshakeWritable) {
        m_handshakeWritable->setEnabled(false);
        m_handshakeWritable->setParent(nullptr);
        std::exchange(m_handshakeWritable, nullptr)->deleteLater();
    }
    // The queue was closed first: nothing writes through TLS any more.
    m_tls.reset();
    m_tlsContext.reset();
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

QCoro::Task<SendResult> TCPPeerConnection::send(QByteArray frame)
{
    return m_outgoing.send(std::move(frame));
}

QCoro::Task<SendResult> TCPPeerConnection::send(QByteArray frameStart, FileSpan fileBytes)
{
    return m_outgoing.send(std::move(frameStart), std::move(fileBytes));
}

bool TCPPeerConnection::isEncrypted() const
{
    return m_tls && m_tls->isEstablished();
}

QByteArray TCPPeerConnection::exportKeyingMaterial(const QByteArray &label, const QByteArray &context, int length) const
{
    return isEncrypted() ? m_tls->exportKeyingMaterial(label, context, length) : QByteArray();
}

QByteArray TCPPeerConnection::peerKeyFingerprint() const
{
    return isEncrypted() ? m_tls->peerKeyFingerprint() : QByteArray();
}

QString TCPPeerConnection::cipherSuite() const
{
    return isEncrypted() ? m_tls->cipherSuite() : QString();
}

void TCPPeerConnection::startEncryption(std::shared_ptr<TlsContext> context)
{
    if (m_didClose || m_tls || m_tlsContext)
        return;
    if (!context || !m_socket) {
        const QString reason = localized(QStringLiteral("tls_setup_failed"));
        closeWith(reason, networkError(reason));
        return;
    }
    // Taken up by cutFrames() right after the frame being handled: the
    // bytes after it are TLS's.
    m_tlsContext = std::move(context);
}

// The switch, right after the peer's hello: what was read after it, and
// what Qt read ahead, goes to TLS first; this side's hello leaves in plain
// before the first TLS byte.
void TCPPeerConnection::beginTls()
{
    const QString failed = localized(QStringLiteral("tls_setup_failed"));
    const qintptr descriptor = m_socket ? m_socket->socketDescriptor() : -1;
    if (descriptor < 0 || !m_outgoing.writePlainNow()) {
        closeWith(failed, networkError(failed));
        return;
    }
    m_tls = std::make_unique<TlsChannel>(std::move(m_tlsContext), int(descriptor),
                                         m_isOutgoing ? TlsChannel::Role::Client : TlsChannel::Role::Server);
    m_tls->addReceived(m_decoder.takeUnconsumed());
    m_outgoing.useTls(m_tls.get());
}

// Returns false when the connection closed or was destroyed meanwhile.
bool TCPPeerConnection::driveHandshake()
{
    const TlsChannel::Status status = m_tls->handshake();
    switch (status) {
    case TlsChannel::Status::Done: {
        if (m_handshakeWritable)
            m_handshakeWritable->setEnabled(false);
        m_outgoing.resumeWriting();
        const QPointer<TCPPeerConnection> self(this);
        if (m_onEncrypted)
            m_onEncrypted();
        return self && !m_didClose;
    }
    case TlsChannel::Status::WantRead:
        return true;
    case TlsChannel::Status::WantWrite:
        // Rare: the kernel's buffer is full of nothing else yet.
        if (!m_handshakeWritable) {
            m_handshakeWritable = new QSocketNotifier(m_socket->socketDescriptor(), QSocketNotifier::Write, this);
            connect(m_handshakeWritable, &QSocketNotifier::activated, this, [this] {
                m_handshakeWritable->setEnabled(false);
                runSocketHandler([this] {
                    if (!m_didClose && m_tls && !m_tls->isEstablished() && driveHandshake())
                        readTls();
                });
            });
        }
        m_handshakeWritable->setEnabled(true);
        return true;
    case TlsChannel::Status::Closed:
    case TlsChannel::Status::Failed:
        break;
    }
    const QString reason = m_tls->errorText().isEmpty() ? localized(QStringLiteral("tls_setup_failed"))
                                                        : m_tls->errorText();
    closeWith(reason, networkError(reason));
    return false;
}

// Reading an encrypted link: Qt's read-ahead goes to TLS first, then TLS
// reads the socket itself; plaintext goes straight into the decoder.
// Returns false when the connection closed or was destroyed meanwhile.
bool TCPPeerConnection::readTls()
{
    if (m_socket && m_socket->bytesAvailable() > 0)
        m_tls->addReceived(m_socket->read(m_socket->bytesAvailable()));
    // Qt closes the descriptor once it saw the peer leave: TLS reads what
    // it was handed, then meets the end of the stream.
    if (!m_socket || m_socket->socketDescriptor() < 0 || m_socket->state() != QAbstractSocket::ConnectedState)
        m_tls->descriptorClosed();
    if (!m_tls->isEstablished()) {
        if (!driveHandshake())
            return false;
        if (!m_tls->isEstablished())
            return true;
    }
    bool more = false;
    for (int pass = 0; !m_didClose && !m_streamEnded && mayRead(); ++pass) {
        if (pass == maxDirectReadsPerWakeUp) {
            // Let other connections have the loop; what TLS or the socket
            // still holds is read from the next pass.
            more = true;
            break;
        }
        TlsChannel::Status status = TlsChannel::Status::Done;
        const qint64 count = m_decoder.appendWith(maxReceiveLength, [&](char *to, qint64 room) {
            qint64 total = 0;
            while (total < room) {
                const TlsChannel::Result result = m_tls->read(to + total, room - total);
                status = result.status;
                if (result.status != TlsChannel::Status::Done)
                    break;
                total += result.count;
            }
            return total;
        });
        if (count > 0) {
            noteRead();
            if (!cutFrames())
                return false;
        }
        if (status == TlsChannel::Status::Done)
            continue;
        if (status == TlsChannel::Status::Closed) {
            m_streamEnded = true;
        } else if (status == TlsChannel::Status::Failed) {
            const QString reason = m_tls->errorText();
            closeWith(reason, networkError(reason));
            return false;
        } else if (count == 0) {
            m_decoder.releaseIfEmpty();
        }
        break;
    }
    if (more && !m_didClose) {
        QMetaObject::invokeMethod(
            this,
            [self = QPointer<TCPPeerConnection>(this)] {
                if (!self || self->m_didClose || !self->m_socket)
                    return;
                self->runSocketHandler([&] {
                    if (self->readAvailable() && self->m_streamEnded)
                        self->handlePeerClosed();
                });
            },
            Qt::QueuedConnection);
    }
    return !m_didClose;
}

void TCPPeerConnection::handleWriteFailure(const OutgoingFrameQueue::Failure &failure)
{
    // A peer that went away may have sent frames before it did; they count.
    if (failure.kind == OutgoingFrameQueue::Failure::Kind::PeerClosed)
        return handlePeerClosed();
    closeWith(failure.reason, networkError(failure.reason));
}

} // namespace quillora
