#pragma once

#include "security/OpenSslHandles.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace quillora {

class DeviceKey;

// The TLS settings every encrypted link uses, with this device's key and
// certificate: TLS 1.3 only, X25519, two AEAD suites, Ed25519 signatures,
// both sides present a certificate. No session tickets, no resumption, no
// early data: every connection makes a fresh handshake. A peer's
// certificate is self-signed and accepted as such; who the peer is comes
// from its key, which the application checks against what it pinned.
class TlsContext
{
public:
    // The suites, most preferred first (the server's order decides).
    static inline const char *cipherSuites = "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";

    // Null, with a text in *error, when OpenSSL cannot set it up.
    static std::shared_ptr<TlsContext> make(std::shared_ptr<DeviceKey> key, QString *error);

    SSL_CTX *context() const { return m_context.get(); }
    const QByteArray &localFingerprint() const;

private:
    TlsContext(std::shared_ptr<DeviceKey> key, SslCtxPtr context);

    std::shared_ptr<DeviceKey> m_key;
    SslCtxPtr m_context;
};

} // namespace quillora
