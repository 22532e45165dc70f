/*
 * Computes SHA-256 fingerprints of bytes or of a public key, compares them and formats them for
 * display. Hash failures give an empty array, which same never accepts as a match. For display,
 * toHex comes first and grouped then splits its output.
 */
#include "security/Fingerprint.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace quillora::Fingerprint {

QByteArray sha256(QByteArrayView bytes)
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int digestLength = 0;
    if (EVP_Digest(bytes.data(), size_t(bytes.size()), reinterpret_cast<unsigned char *>(digest.data()), &digestLength,
                   EVP_sha256(), nullptr)
            != 1
        || digestLength != unsigned(length))
        return {};
    // The buffer was sized for the largest digest OpenSSL supports, so it is cut down to the bytes
    // really written.
    digest.resize(length);
    return digest;
}

QByteArray ofKey(const EVP_PKEY *key)
{
    if (!key)
        return {};
    unsigned char *encoded = nullptr;
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, hence the OPENSSL_free below.
    // Only the public half is encoded, so the peer's copy of the key gives the same fingerprint.
    const int encodedLength = i2d_PUBKEY(key, &encoded);
    if (encodedLength <= 0)
        return {};
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int digestLength = 0;
    const bool ok = EVP_Digest(encoded, size_t(encodedLength), reinterpret_cast<unsigned char *>(digest.data()),
                               &digestLength, EVP_sha256(), nullptr)
                    == 1;
    OPENSSL_free(encoded);
    if (!ok || digestLength != unsigned(length))
        return {};
    digest.resize(length);
    return digest;
}

QString toHex(const QByteArray &fingerprint)
{
    return QString::fromLatin1(fingerprint.toHex());
}

bool same(QByteArrayView a, QByteArrayView b)
{
    // The sizes are checked first because CRYPTO_memcmp reads length bytes from both sides. Its
    // running time does not depend on where they differ.
    return a.size() == length && b.size() == length && CRYPTO_memcmp(a.data(), b.data(), size_t(length)) == 0;
}

QString grouped(const QString &hex)
{
    QString text;
    for (qsizetype i = 0; i < hex.size(); i += 4) {
        if (i > 0)
            text += QLatin1Char(' ');
        // The last group may be shorter: "abcdef0123" becomes "abcd ef01 23".
        text += QStringView(hex).sliced(i, qMin<qsizetype>(4, hex.size() - i));
    }
    return text;
}

} // namespace quillora::Fingerprint
