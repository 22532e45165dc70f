#pragma once

#include "security/OpenSslHandles.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace quillora {

class TlsContext;

// TLS over a connected non-blocking stream socket. The socket's bytes that
// were already read before the channel took over (they followed the
// plaintext hello in the same read) are handed in with addReceived() and
// come first; every later byte is read from the socket by OpenSSL. Writes
// go straight to the socket, never raising SIGPIPE.
//
// Nothing here blocks: each call does what the socket allows and says what
// it waits for. It never closes the descriptor.
class TlsChannel
{
public:
    enum class Role { Client, Server };
    enum class Status {
        Done,      // the call did its work
        WantRead,  // call again once the socket is readable
        WantWrite, // call again (with the same bytes) once it is writable
        Closed,    // the peer ended the stream
        Failed,    // the link is broken: errorText() says why
    };
    struct Result
    {
        qint64 count = 0; // bytes read or written
        Status status = Status::Done;
    };

    TlsChannel(std::shared_ptr<TlsContext> context, int descriptor, Role role);
    ~TlsChannel();
    TlsChannel(const TlsChannel &) = delete;
    TlsChannel &operator=(const TlsChannel &) = delete;

    // Stream bytes that arrived before the channel existed; they are read
    // before the socket. At most a read's worth: the caller bounds it.
    void addReceived(QByteArrayView bytes);

    // Drives the handshake; Done once both sides are authenticated by
    // their keys (who they are is for the caller to check).
    Status handshake();
    bool isEstablished() const { return m_established; }

    // The socket's descriptor was closed under the channel (the peer left):
    // what was handed in is still read, then the stream ends; nothing is
    // written, and the number, which may be reused, is never touched again.
    void descriptorClosed();

    // Plaintext out of the link: Done with count > 0, or what it waits for.
    Result read(char *to, qint64 maxLength);
    // Whether plaintext is ready without reading the socket.
    bool hasPendingInput() const;
    // Plaintext into the link; Done with the count taken (at least one
    // record's worth unless it is less), or what it waits for. After
    // WantWrite, the same bytes go again.
    Result write(const char *from, qint64 length);

    // SHA-256 of the peer key's SubjectPublicKeyInfo; empty before the handshake ends.
    QByteArray peerKeyFingerprint() const;
    // The TLS 1.3 exporter (RFC 8446 section 7.5); empty before the handshake ends.
    QByteArray exportKeyingMaterial(const QByteArray &label, const QByteArray &context, int length) const;
    // The suite in use, e.g. "TLS_AES_128_GCM_SHA256".
    QString cipherSuite() const;
    QString errorText() const { return m_error; }

private:
    struct Transport;
    Status statusOf(int result);

    std::shared_ptr<TlsContext> m_context;
    std::unique_ptr<Transport> m_transport;
    SslPtr m_ssl;
    bool m_established = false;
    QString m_error;
};

} // namespace quillora
