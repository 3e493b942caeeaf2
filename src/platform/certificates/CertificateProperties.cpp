// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/certificates/CertificateProperties.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <array>

namespace korvelin::platform {

// Answers single questions about a certificate by asking OpenSSL about its X509 or by hashing its
// DER encoding. The functions keep no state and do not depend on each other. Where a fact cannot
// be had, the result is an empty container or nullopt, so callers must check for that before using
// it.
std::vector<std::uint8_t> certificateThumbprint(const CertificateContext& certificate, ThumbprintAlgorithm algorithm)
{
    const std::vector<std::uint8_t> encoded = certificate.encoded();
    if (encoded.empty())
        return {};
    const EVP_MD* digest = algorithm == ThumbprintAlgorithm::sha1 ? EVP_sha1() : EVP_sha256();
    std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
    unsigned int length = 0;
    if (EVP_Digest(encoded.data(), encoded.size(), value.data(), &length, digest, nullptr) != 1)
        return {};
    // Only the first bytes of the buffer are the digest: 20 for SHA-1, 32 for SHA-256.
    return std::vector<std::uint8_t>(value.begin(), value.begin() + length);
}

std::string sha1ThumbprintText(std::span<const std::uint8_t> der)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (der.empty() || EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1)
        return {};
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // Two digits for each byte, high half first, so the 20 bytes of SHA-1 give 40 characters.
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

std::optional<std::string> publicKeyAlgorithm(const CertificateContext& certificate)
{
    const X509_PUBKEY* publicKey = X509_get_X509_PUBKEY(certificate.x509());
    ASN1_OBJECT* algorithm = nullptr;
    // The algorithm object is borrowed from the certificate's key and must not be freed here.
    if (publicKey == nullptr || X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, publicKey) != 1
        || algorithm == nullptr)
        return std::nullopt;
    std::array<char, 128> text{};
    const int length = OBJ_obj2txt(text.data(), static_cast<int>(text.size()), algorithm, 1);
    // The returned length is that of the full text even if it was cut, so 128 or more means it did
    // not fit; no identifier is better than a shortened, different one.
    if (length <= 0 || length >= static_cast<int>(text.size()))
        return std::nullopt;
    return std::string(text.data(), static_cast<std::size_t>(length));
}

std::optional<std::uint32_t> keyUsageBits(const CertificateContext& certificate)
{
    // Reading the usage first fills in the extension flags.
    const std::uint32_t bits = X509_get_key_usage(certificate.x509());
    // Without the extension OpenSSL reports all bits set, which would read as every usage allowed;
    // the flag tells the two cases apart.
    if ((X509_get_extension_flags(certificate.x509()) & EXFLAG_KUSAGE) == 0)
        return std::nullopt;
    return bits;
}

int certificateVersion(const CertificateContext& certificate)
{
    // The encoding counts from zero: a stored 2 is version 3.
    return static_cast<int>(X509_get_version(certificate.x509())) + 1;
}

bool isSelfSigned(const CertificateContext& certificate)
{
    // The 1 asks for the signature to be verified as well, not just the names compared. Both 0 and
    // a negative error result count as not self-signed.
    const bool selfSigned = X509_self_signed(certificate.x509(), 1) == 1;
    ERR_clear_error();
    return selfSigned;
}

bool sameIssuerAndSerial(const CertificateContext& first, const CertificateContext& second)
{
    // Serial numbers are unique only within one issuer, so neither comparison is enough alone.
    return X509_NAME_cmp(X509_get_issuer_name(first.x509()), X509_get_issuer_name(second.x509())) == 0
           && ASN1_INTEGER_cmp(X509_get0_serialNumber(first.x509()), X509_get0_serialNumber(second.x509())) == 0;
}

}  // namespace korvelin::platform
