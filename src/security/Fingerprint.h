#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <openssl/types.h>

namespace quillora {

// A device's fingerprint: SHA-256 of its public key's SubjectPublicKeyInfo.
// It names the key, not the certificate, so a certificate issued anew for
// the same key keeps it.
namespace Fingerprint {

inline constexpr int length = 32;

// SHA-256 of the bytes (32 bytes).
QByteArray sha256(QByteArrayView bytes);
// 32 bytes; empty when the key cannot be encoded.
QByteArray ofKey(const EVP_PKEY *key);
// 64 lowercase hex digits; empty for an empty fingerprint.
QString toHex(const QByteArray &fingerprint);
// Whether two fingerprints are the same, in time that does not depend on
// where they differ; fingerprints of another length never match.
bool same(QByteArrayView a, QByteArrayView b);
// Groups of four hex digits, for reading aloud and comparing by eye.
QString grouped(const QString &hex);

} // namespace Fingerprint
} // namespace quillora
