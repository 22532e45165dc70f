/*
 * One template takes the free function as its argument, so each alias below frees its object
 * without storing a function pointer in the handle.
 */
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace quillora {

// OpenSSL's objects, freed by their own free functions.
template<auto FreeFunction>
struct OpenSslDeleter
{
    // The object type is deduced at the call, so the free function alone defines the deleter.
    template<typename T>
    void operator()(T *object) const
    {
        FreeFunction(object);
    }
};

using EvpKeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpenSslDeleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OpenSslDeleter<SSL_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;

} // namespace quillora
