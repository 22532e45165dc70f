#include "security/TlsContext.h"

#include "security/DeviceCertificate.h"
#include "security/DeviceKey.h"
#include "strings/LocalizedStrings.h"

#include <openssl/err.h>

namespace quillora {
namespace {

// Any certificate is taken as it comes: it is self-signed, and the key in
// it is checked against the pin once the handshake is done. The TLS
// handshake itself proves that the peer holds that key.
int acceptAnyCertificate(int, X509_STORE_CTX *)
{
    return 1;
}

} // namespace

TlsContext::TlsContext(std::shared_ptr<DeviceKey> key, SslCtxPtr context)
    : m_key(std::move(key))
    , m_context(std::move(context))
{
}

const QByteArray &TlsContext::localFingerprint() const
{
    return m_key->fingerprint();
}

std::shared_ptr<TlsContext> TlsContext::make(std::shared_ptr<DeviceKey> key, QString *error)
{
    const auto fail = [error] {
        ERR_clear_error();
        if (error)
            *error = localized(QStringLiteral("tls_setup_failed"));
        return nullptr;
    };
    if (!key)
        return fail();
    SslCtxPtr context(SSL_CTX_new(TLS_method()));
    X509Ptr certificate = DeviceCertificate::make(key->key());
    if (!context || !certificate)
        return fail();
    SSL_CTX *ctx = context.get();
    const bool ok =
        SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 && SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1
        && SSL_CTX_set_ciphersuites(ctx, cipherSuites) == 1 && SSL_CTX_set1_groups_list(ctx, "X25519") == 1
        && SSL_CTX_set1_sigalgs_list(ctx, "ed25519") == 1 && SSL_CTX_use_certificate(ctx, certificate.get()) == 1
        && SSL_CTX_use_PrivateKey(ctx, key->key()) == 1 && SSL_CTX_check_private_key(ctx) == 1
        && SSL_CTX_set_num_tickets(ctx, 0) == 1 && SSL_CTX_set_max_early_data(ctx, 0) == 1;
    if (!ok)
        return fail();
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE
                                 | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // Writes go out a record at a time from the connection's own queue,
    // which keeps the bytes until OpenSSL took them; idle links give their
    // buffers back.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAnyCertificate);
    return std::shared_ptr<TlsContext>(new TlsContext(std::move(key), std::move(context)));
}

} // namespace quillora
