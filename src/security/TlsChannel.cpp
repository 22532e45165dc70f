/*
 * Runs TLS over a socket the caller owns, by giving OpenSSL a BIO whose callbacks do the recv and
 * send. A handshake(), read() or write() enters OpenSSL, which calls back into Transport for
 * encrypted bytes; a result other than success goes through statusOf(), which combines OpenSSL's
 * error with the errno that Transport kept. Those three clear the error queue and lastError before
 * entering OpenSSL, or an old failure could be taken for a new one. Plaintext, the peer's
 * fingerprint and exported keys are given out only after handshake() has set m_established.
 */
#include "security/TlsChannel.h"

#include "security/Fingerprint.h"
#include "security/TlsContext.h"
#include "strings/LocalizedStrings.h"

#include <openssl/err.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace quillora {

// What OpenSSL reads from and writes to: first the bytes handed in, then
// the socket. A BIO of our own rather than a socket BIO, which reads
// nothing handed in and writes with write(), raising SIGPIPE.
struct TlsChannel::Transport
{
    int descriptor = -1;
    QByteArray received; // handed in, not yet read
    qsizetype receivedOffset = 0;
    int lastError = 0; // errno of the last failed socket call

    static BIO_METHOD *method();
    static int read(BIO *bio, char *to, int length);
    static int write(BIO *bio, const char *from, int length);
    static long control(BIO *bio, int command, long number, void *pointer);
};

BIO_METHOD *TlsChannel::Transport::method()
{
    // Built on first use and shared by all channels; C++ makes the initialization of a local
    // static thread-safe.
    static BIO_METHOD *const made = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quillora stream");
        BIO_meth_set_read(m, &Transport::read);
        BIO_meth_set_write(m, &Transport::write);
        BIO_meth_set_ctrl(m, &Transport::control);
        return m;
    }();
    return made;
}

int TlsChannel::Transport::read(BIO *bio, char *to, int length)
{
    auto *transport = static_cast<Transport *>(BIO_get_data(bio));
    // A retry flag left from an earlier call would make a real error look like a wait.
    BIO_clear_retry_flags(bio);
    if (length <= 0)
        return 0;
    const qsizetype handedIn = transport->received.size() - transport->receivedOffset;
    if (handedIn > 0) {
        // With 10 bytes handed in and a length of 5, this call gives 5 and the next gives the
        // other 5; only the call after that reaches the socket.
        const int count = int(qMin<qsizetype>(handedIn, length));
        std::memcpy(to, transport->received.constData() + transport->receivedOffset, size_t(count));
        transport->receivedOffset += count;
        // Array and offset are reset together: an old offset over an empty array would make
        // handedIn negative.
        if (transport->receivedOffset == transport->received.size()) {
            transport->received = QByteArray();
            transport->receivedOffset = 0;
        }
        return count;
    }
    if (transport->descriptor < 0)
        return 0; // closed under us: the end of the stream
    ssize_t count;
    do {
        // MSG_DONTWAIT keeps this one call from blocking whatever the descriptor's mode. A call
        // interrupted by a signal moved no bytes, so it is simply repeated.
        count = ::recv(transport->descriptor, to, size_t(length), MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        // Saved at once, because later calls may overwrite errno before statusOf() looks at it.
        transport->lastError = errno;
        // The retry flag is what turns -1 into SSL_ERROR_WANT_READ; without it OpenSSL would
        // report a broken link.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(bio);
        return -1;
    }
    return int(count); // 0: the end of the stream
}

int TlsChannel::Transport::write(BIO *bio, const char *from, int length)
{
    auto *transport = static_cast<Transport *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (transport->descriptor < 0) {
        // EPIPE makes statusOf() answer Closed, just as for a socket whose peer has gone.
        transport->lastError = EPIPE;
        return -1;
    }
    ssize_t count;
    do {
        // Without MSG_NOSIGNAL, a peer that has gone would raise SIGPIPE, which ends the process
        // by default. A short count is allowed: OpenSSL keeps the rest of the record and offers it
        // again.
        count = ::send(transport->descriptor, from, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        transport->lastError = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(bio);
        return -1;
    }
    return int(count);
}

// OpenSSL flushes during the handshake and takes a result of 0 as failure, so the flush must
// answer 1. Other commands get 0, for not supported.
long TlsChannel::Transport::control(BIO *, int command, long, void *)
{
    // Writes go straight to the socket: there is nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// When setup fails, m_ssl stays null and m_error holds the text; handshake() then returns Failed,
// so m_established can never become true.
TlsChannel::TlsChannel(std::shared_ptr<TlsContext> context, int descriptor, Role role)
    : m_context(std::move(context))
    , m_transport(std::make_unique<Transport>())
{
    m_transport->descriptor = descriptor;
    if (!m_context) {
        m_error = localized(QStringLiteral("tls_setup_failed"));
        return;
    }
    m_ssl.reset(SSL_new(m_context->context()));
    BIO *bio = BIO_new(Transport::method());
    if (!m_ssl || !bio) {
        // The SSL object does not own the BIO yet, so it is freed here; BIO_free accepts null,
        // whichever of the two is missing.
        BIO_free(bio);
        m_ssl.reset();
        ERR_clear_error();
        m_error = localized(QStringLiteral("tls_setup_failed"));
        return;
    }
    // The BIO holds a plain pointer to the Transport. m_transport is declared before m_ssl and so
    // destroyed after it, which keeps the pointer valid for as long as the BIO lives.
    BIO_set_data(bio, m_transport.get());
    BIO_set_init(bio, 1);
    SSL_set_bio(m_ssl.get(), bio, bio); // the one reference goes to the SSL object
    if (role == Role::Client)
        SSL_set_connect_state(m_ssl.get());
    else
        SSL_set_accept_state(m_ssl.get());
}

// Defined here because destroying the unique_ptr needs the complete Transport type, which the
// header only declares.
TlsChannel::~TlsChannel() = default;

void TlsChannel::descriptorClosed()
{
    m_transport->descriptor = -1;
}

void TlsChannel::addReceived(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // The part already read is cut off first: with 30 of 100 bytes read, 70 remain and the new
    // bytes follow them.
    if (m_transport->receivedOffset > 0) {
        m_transport->received.remove(0, m_transport->receivedOffset);
        m_transport->receivedOffset = 0;
    }
    m_transport->received.append(bytes);
}

// Must directly follow the OpenSSL call on the same thread, as SSL_get_error also looks at that
// thread's error queue.
TlsChannel::Status TlsChannel::statusOf(int result)
{
    const int error = SSL_get_error(m_ssl.get(), result);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        return Status::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Status::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return Status::Closed;
    case SSL_ERROR_SYSCALL:
        // These errors mean that the peer left, and 0 that no socket call failed; both count as an
        // end of the stream, without an error text.
        if (m_transport->lastError == EPIPE || m_transport->lastError == ECONNRESET || m_transport->lastError == 0) {
            ERR_clear_error();
            return Status::Closed;
        }
        m_error = QString::fromLocal8Bit(std::strerror(m_transport->lastError));
        ERR_clear_error();
        return Status::Failed;
    default: {
        // The reason, never the bytes: nothing secret goes into the text.
        const unsigned long code = ERR_peek_last_error();
        // The reason may be null for a code without a registered text; the plain word "TLS" then
        // fills the format.
        const char *reason = code ? ERR_reason_error_string(code) : nullptr;
        m_error = localizedFormat(QStringLiteral("tls_failed_format"),
                                  reason ? QString::fromLatin1(reason) : QStringLiteral("TLS"));
        ERR_clear_error();
        return Status::Failed;
    }
    }
}

TlsChannel::Status TlsChannel::handshake()
{
    if (!m_ssl)
        return Status::Failed;
    if (m_established)
        return Status::Done;
    ERR_clear_error();
    m_transport->lastError = 0;
    const int result = SSL_do_handshake(m_ssl.get());
    if (result == 1) {
        // Both sides showed a certificate (the server asks for one and
        // refuses to go on without it).
        if (!SSL_get0_peer_certificate(m_ssl.get())) {
            m_error = localized(QStringLiteral("tls_no_peer_key"));
            return Status::Failed;
        }
        m_established = true;
        return Status::Done;
    }
    const Status status = statusOf(result);
    // A stream that ends inside the handshake is a failed handshake.
    if (status == Status::Closed && m_error.isEmpty())
        m_error = localized(QStringLiteral("connection_disconnected"));
    // Callers never see Closed from a handshake, so they need only handle Done, the two waits and
    // Failed.
    return status == Status::Closed ? Status::Failed : status;
}

TlsChannel::Result TlsChannel::read(char *to, qint64 maxLength)
{
    if (!m_established)
        return {0, Status::Failed};
    ERR_clear_error();
    m_transport->lastError = 0;
    size_t count = 0;
    const size_t wanted = size_t(qMin<qint64>(maxLength, std::numeric_limits<int>::max()));
    const int result = SSL_read_ex(m_ssl.get(), to, wanted, &count);
    if (result == 1)
        return {qint64(count), Status::Done};
    return {0, statusOf(result)};
}

// Counts only what OpenSSL has already taken in; handed-in bytes still held by Transport are not
// included.
bool TlsChannel::hasPendingInput() const
{
    return m_ssl && SSL_has_pending(m_ssl.get()) == 1;
}

TlsChannel::Result TlsChannel::write(const char *from, qint64 length)
{
    if (!m_established)
        return {0, Status::Failed};
    if (length <= 0)
        return {0, Status::Done};
    ERR_clear_error();
    m_transport->lastError = 0;
    size_t count = 0;
    // The context enables partial writes, so success may cover just the first record: of 40000
    // bytes, count can be 16384, and the caller goes on from there.
    const int result = SSL_write_ex(m_ssl.get(), from, size_t(length), &count);
    if (result == 1)
        return {qint64(count), Status::Done};
    return {0, statusOf(result)};
}

QByteArray TlsChannel::peerKeyFingerprint() const
{
    if (!m_established)
        return {};
    // A get0 function lends its object: the certificate still belongs to the SSL object and must
    // not be freed here.
    X509 *certificate = SSL_get0_peer_certificate(m_ssl.get());
    return certificate ? Fingerprint::ofKey(X509_get0_pubkey(certificate)) : QByteArray();
}

QByteArray TlsChannel::exportKeyingMaterial(const QByteArray &label, const QByteArray &context, int length) const
{
    if (!m_established || length <= 0)
        return {};
    // Left uninitialized because a successful export fills the whole length, and a failed one
    // discards the array.
    QByteArray material(length, Qt::Uninitialized);
    if (SSL_export_keying_material(m_ssl.get(), reinterpret_cast<unsigned char *>(material.data()), size_t(length),
                                   label.constData(), size_t(label.size()),
                                   reinterpret_cast<const unsigned char *>(context.constData()), size_t(context.size()),
                                   1)
        != 1) {
        ERR_clear_error();
        return {};
    }
    return material;
}

QString TlsChannel::cipherSuite() const
{
    // Null until a suite has been negotiated, which gives an empty string.
    const SSL_CIPHER *cipher = m_ssl ? SSL_get_current_cipher(m_ssl.get()) : nullptr;
    return cipher ? QString::fromLatin1(SSL_CIPHER_standard_name(cipher)) : QString();
}

} // namespace quillora
