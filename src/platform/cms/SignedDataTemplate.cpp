// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/SignedDataTemplate.h"

#include "platform/cms/OpenSslErrors.h"
#include "platform/openssl/OpenSslPointers.h"
#include "platform/system/SystemError.h"

#include <openssl/cms.h>
#include <openssl/err.h>

#include <cstdint>
#include <vector>

namespace korvelin::platform::cms {

namespace {

std::optional<std::vector<std::uint8_t>> encode(CMS_ContentInfo* message)
{
    const int length = i2d_CMS_ContentInfo(message, nullptr);
    if (length <= 0) {
        failWith(error::badEncode);
        return std::nullopt;
    }
    std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
    unsigned char* cursor = der.data();
    i2d_CMS_ContentInfo(message, &cursor);
    return der;
}

// The tags on the way to the content of a signed message: ContentInfo, its [0], SignedData,
// encapContentInfo, its [0], the OCTET STRING.
constexpr std::uint8_t signedContentPath[] = {0x30, 0xA0, 0x30, 0x30, 0xA0, 0x04};

}  // namespace

std::optional<der::Splice> signedDataTemplate(X509* signerCertificate, EVP_PKEY* signerKey, const EVP_MD* digest,
                                              std::span<X509* const> messageCertificates, std::size_t contentLength,
                                              std::span<const std::uint8_t> signedContent)
{
    ERR_clear_error();
    // An empty content still needs a buffer address: OpenSSL refuses a null one.
    static const std::uint8_t nothing = 0;
    const void* start = signedContent.empty() ? &nothing : signedContent.data();
    BioPtr content(BIO_new_mem_buf(start, static_cast<int>(signedContent.size())));
    CmsContentInfoPtr message(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_BINARY | CMS_PARTIAL | CMS_DETACHED));
    if (!content || !message
        || CMS_add1_signer(message.get(), signerCertificate, signerKey, digest,
                           CMS_NOATTR | CMS_NOCERTS | CMS_BINARY)
            == nullptr) {
        failWith(error::noKeyProperty);
        return std::nullopt;
    }
    for (X509* certificate : messageCertificates) {
        if (CMS_add1_cert(message.get(), certificate) != 1) {
            failWith(error::badEncode);
            return std::nullopt;
        }
    }
    if (CMS_final(message.get(), content.get(), nullptr, CMS_BINARY | CMS_DETACHED) != 1) {
        failWith(error::noKeyProperty);
        return std::nullopt;
    }
    ASN1_OCTET_STRING** slot = CMS_get0_content(message.get());
    if (slot == nullptr || (*slot = ASN1_OCTET_STRING_new()) == nullptr) {
        failWith(error::badEncode);
        return std::nullopt;
    }
    const auto withEmptyContent = encode(message.get());
    if (!withEmptyContent)
        return std::nullopt;
    auto around = der::splice(*withEmptyContent, signedContentPath, contentLength);
    if (!around)
        setLastError(error::badEncode);
    return around;
}

}  // namespace korvelin::platform::cms
