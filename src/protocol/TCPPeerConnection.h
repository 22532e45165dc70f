#pragma once

#include "FrameDecoder.h"
#include "PeerEndpoint.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>

class QTcpSocket;

namespace quillora {

// One TCP connection to a peer: starts it, cuts the byte stream into frames,
// sends frames, and reports ready and closed at most once each. It knows
// nothing of what frames mean; its owner decides that.
//
// Lives on the thread that created it (the main thread); all callbacks run
// there from the event loop.
class TCPPeerConnection : public QObject
{
    Q_OBJECT

public:
    using ReadyHandler = std::function<void()>;
    using FrameHandler = std::function<void(const QByteArray &payload)>;
    using ClosedHandler = std::function<void(const QString &reason)>;

    // Largest read per receive, and the cap on what the socket buffers.
    static constexpr qint64 maxReceiveLength = 1024 * 1024;

    // Outgoing: connects to the endpoint's addresses in turn on start().
    TCPPeerConnection(QString key, PeerEndpoint endpoint, QObject *parent = nullptr);
    // Accepted by the listener: takes ownership of the connected socket.
    TCPPeerConnection(QString key, QTcpSocket *acceptedSocket, QObject *parent = nullptr);
    ~TCPPeerConnection() override;

    const QString &key() const { return m_key; }

    // Set by the owner once the peer said hello; empty until then.
    QString remotePeerID;
    QString remoteName;
    QString peerListID;

    bool didBecomeReady() const { return m_didBecomeReady; }
    bool didClose() const { return m_didClose; }

    void start(ReadyHandler onReady, FrameHandler onFrame, ClosedHandler onClosed);

    // Ends the connection. The closed callback follows from the event loop
    // with an empty reason, unless the connection had already closed.
    void cancel();

    // Completes when the socket has handed all of the frame's bytes to the
    // kernel. Sends complete in call order. Throws QuilloraError when the
    // connection fails or closes first.
    QCoro::Task<> send(QByteArray frame);

private:
    struct SendWaiter;

    void setUpSocket();
    void connectToNextAddress();
    void handleConnected();
    void handleReadyRead();
    void handleDisconnected();
    void handleSocketError();
    void readAvailable();
    void cutFrames();
    void closeWith(const QString &reason);
    void handleBytesWritten(qint64 count);
    void failWaiters(const QString &description);
    void resumeWaiter(const std::shared_ptr<SendWaiter> &waiter);

    QString m_key;
    PeerEndpoint m_endpoint;
    int m_nextAddress = 0;
    QPointer<QTcpSocket> m_socket;
    FrameDecoder m_decoder;
    bool m_started = false;
    bool m_didBecomeReady = false;
    bool m_didClose = false;
    QString m_lastConnectError;

    ReadyHandler m_onReady;
    FrameHandler m_onFrame;
    ClosedHandler m_onClosed;

    // Bytes handed to the socket so far, and bytes the socket has written.
    qint64 m_bytesQueued = 0;
    qint64 m_bytesWritten = 0;
    std::deque<std::shared_ptr<SendWaiter>> m_waiters;
    QTimer m_connectTimer;
    QTimer m_stallTimer;
};

} // namespace quillora
