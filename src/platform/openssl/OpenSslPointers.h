// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Owning pointers for the OpenSSL objects the platform holds.

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace korvelin::platform {

template <auto FreeFunction>
struct OpenSslFree {
    template <typename T>
    void operator()(T* object) const noexcept
    {
        FreeFunction(object);
    }
};

using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, OpenSslFree<X509_CRL_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree<EVP_PKEY_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free_all>>;
using Pkcs8InfoPtr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree<PKCS8_PRIV_KEY_INFO_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, OpenSslFree<X509_SIG_free>>;
using CmsContentInfoPtr = std::unique_ptr<CMS_ContentInfo, OpenSslFree<CMS_ContentInfo_free>>;

// A second owner of `certificate`.
inline X509Ptr shareX509(X509* certificate)
{
    X509_up_ref(certificate);
    return X509Ptr(certificate);
}

// The DER of an OpenSSL object by its i2d function; empty when it cannot be encoded.
template <typename T>
std::vector<std::uint8_t> derOf(const T* object, int (*encode)(const T*, unsigned char**))
{
    unsigned char* der = nullptr;
    const int length = object != nullptr ? encode(object, &der) : 0;
    std::vector<std::uint8_t> encoding;
    if (length > 0)
        encoding.assign(der, der + length);
    OPENSSL_free(der);
    return encoding;
}

}  // namespace korvelin::platform
