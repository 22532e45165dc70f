/*
 * Builds an X.509 certificate in memory whose subject and issuer are the same name and which is
 * signed with the key it carries. Every step must succeed, otherwise the result is null and the
 * partly built certificate is freed.
 */
#include "security/DeviceCertificate.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace quillora::DeviceCertificate {

X509Ptr make(EVP_PKEY *key)
{
    X509Ptr certificate(X509_new());
    if (!certificate || !key)
        return {};
    // A random serial: two certificates of one key never look the same.
    unsigned char serialBytes[16];
    if (RAND_bytes(serialBytes, sizeof serialBytes) != 1)
        return {};
    // With the top bit clear, the DER form needs no extra zero byte in front, so the serial stays
    // within 16 bytes.
    serialBytes[0] &= 0x7f; // positive
    BIGNUM *serialNumber = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
    const bool serialSet = serialNumber && BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(certificate.get()));
    BN_free(serialNumber);

    constexpr long day = long{24} * 60 * 60;
    constexpr int validDays = 100 * 365;
    X509_NAME *name = X509_get_subject_name(certificate.get());
    // The start lies one day back so that a peer whose clock is somewhat behind still accepts it.
    // The end is given in days because 36500 days are 3,153,600,000 seconds, too many for a 32-bit
    // long. Signing comes last, since the signature covers all the fields set before it.
    const bool ok = serialSet && X509_set_version(certificate.get(), X509_VERSION_3) == 1
                    && X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -day)
                    && X509_time_adj_ex(X509_getm_notAfter(certificate.get()), validDays, 0, nullptr)
                    && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                                  reinterpret_cast<const unsigned char *>("Quillora device"), -1, -1, 0)
                           == 1
                    && X509_set_issuer_name(certificate.get(), name) == 1
                    && X509_set_pubkey(certificate.get(), key) == 1
                    // Ed25519 signs without a separate digest.
                    && X509_sign(certificate.get(), key, nullptr) > 0;
    if (!ok) {
        // Errors left in OpenSSL's per-thread queue could be mistaken for those of a later,
        // unrelated call.
        ERR_clear_error();
        return {};
    }
    return certificate;
}

} // namespace quillora::DeviceCertificate
