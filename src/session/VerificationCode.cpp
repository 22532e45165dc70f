/*
 * Derives and checks the values behind the six digits two devices compare. The initiator's nonce
 * is hashed into a commitment, the responder checks the revealed nonce against it, and both sides
 * then run the exporter value and the two nonces through an HMAC to reach the same digits. No
 * state is kept between calls. A failure comes back as an empty value or false, so callers must
 * test for that before using a result.
 */
#include "session/VerificationCode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

namespace quillora::VerificationCode {
namespace {

// Each use of a hash has its own label, so no value can stand for another.
constexpr char commitmentLabel[] = "quillora verification commitment v1";
constexpr char codeLabel[] = "quillora verification code v1";

QByteArray sha256(const QByteArray &data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest.data()), qsizetype(length));
}

// CRYPTO_memcmp reads the same number of bytes from both arrays, so the size test has to come
// first.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    // The lengths are public (fixed by the exchange); the contents are not.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace

QByteArray exporterLabel()
{
    return QByteArrayLiteral("EXPORTER-quillora-verify");
}

QByteArray newNonce()
{
    QByteArray nonce(nonceBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), nonceBytes) != 1)
        return {};
    return nonce;
}

QByteArray commitment(const QByteArray &initiatorNonce)
{
    return sha256(QByteArray(commitmentLabel) + initiatorNonce);
}

bool commitmentMatches(const QByteArray &committed, const QByteArray &revealedNonce)
{
    // If hashing fails below, the empty result cannot equal the full-length commitment required
    // here, so it counts as no match.
    if (committed.size() != commitmentBytes || revealedNonce.size() != nonceBytes)
        return false;
    return constantTimeEqual(committed, commitment(revealedNonce));
}

QString code(const QByteArray &exporterValue, const QByteArray &initiatorNonce, const QByteArray &responderNonce)
{
    if (exporterValue.size() != exporterBytes || initiatorNonce.size() != nonceBytes
        || responderNonce.size() != nonceBytes)
        return {};
    // Both sides must join the nonces in this order, initiator first, or their codes differ.
    const QByteArray data = QByteArray(codeLabel) + initiatorNonce + responderNonce;
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    size_t macLength = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, exporterValue.constData(), size_t(exporterValue.size()),
                   reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()), mac.data(),
                   mac.size(), &macLength)
        || macLength < 8)
        return {};
    // The first eight bytes are read big-endian, so the number does not depend on the machine's
    // byte order. A value of 7000042917 leaves 42917, padded to 042917.
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | mac[size_t(i)];
    return QStringLiteral("%1").arg(value % 1000000U, digits, 10, QLatin1Char('0'));
}

QString displayed(const QString &code)
{
    if (code.size() != digits)
        return code;
    return code.first(3) + QLatin1Char(' ') + code.sliced(3);
}

QString normalizedTyped(const QString &typed)
{
    QString digitsOnly;
    for (const QChar c : typed) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QChar(0x00a0))
            continue;
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return {};
        digitsOnly += c;
        if (digitsOnly.size() > digits)
            return {};
    }
    return digitsOnly.size() == digits ? digitsOnly : QString();
}

bool typedCodeMatches(const QString &expectedCode, const QString &typed)
{
    const QString normalized = normalizedTyped(typed);
    // An entry that is not six digits was normalized to an empty string and is refused here.
    if (expectedCode.size() != digits || normalized.isEmpty())
        return false;
    return constantTimeEqual(expectedCode.toLatin1(), normalized.toLatin1());
}

} // namespace quillora::VerificationCode
