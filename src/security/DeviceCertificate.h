#pragma once

#include "security/OpenSslHandles.h"

namespace quillora {

// A self-signed certificate for this device's key, made anew at every
// start: TLS wants a certificate, but what identifies the device is its
// key (see Fingerprint), so nothing about it is kept.
namespace DeviceCertificate {

// Null when OpenSSL fails.
X509Ptr make(EVP_PKEY *key);

} // namespace DeviceCertificate
} // namespace quillora
