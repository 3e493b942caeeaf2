#pragma once

// Owners for OpenSSL objects: each pointer type paired with its free function.

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace korvelin::platform::ossl {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const noexcept { Free(object); }
};

inline void freeX509Stack(STACK_OF(X509) * stack)
{
    sk_X509_free(stack);
}

using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsMessage = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using X509Stack = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeX509Stack>>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

}  // namespace korvelin::platform::ossl
